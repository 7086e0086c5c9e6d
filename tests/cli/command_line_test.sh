#!/usr/bin/env bash
# The command line: --help and --version print and exit 0 without touching the
# data directory or a display; an unknown option, or a file beside --help or
# --version, is an error on standard error with exit status 2. (Files alone open
# a window: tests/smoke covers them.)
set -euo pipefail
binary=$1
version=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_DATA_HOME="$work/data" HOME="$work/home"
unset DISPLAY WAYLAND_DISPLAY

fail() { echo "FAIL: $*"; exit 1; }

# run ARGS...: sets $status, $out and $err.
run() {
  set +e
  timeout 20 "$binary" "$@" >"$work/out" 2>"$work/err"
  status=$?
  set -e
  out=$(cat "$work/out")
  err=$(cat "$work/err")
}

run --version
[ "$status" -eq 0 ] || fail "--version: status $status ($err)"
[ "$out" = "tarnwick $version" ] || fail "--version printed '$out'"
[ -z "$err" ] || fail "--version wrote to stderr: $err"

for flag in --help -h; do
  run "$flag"
  [ "$status" -eq 0 ] || fail "$flag: status $status ($err)"
  for word in Usage FILE KUBECONFIG TARNWICK_LOG TARNWICK_UPDATE_URL app.ron logs/tarnwick.log \
    "$XDG_DATA_HOME/tarnwick"; do
    grep -qF -- "$word" "$work/out" || fail "$flag does not mention $word"
  done
  [ -z "$err" ] || fail "$flag wrote to stderr: $err"
done

# Printing help must not create the data directory or start the log.
[ ! -e "$XDG_DATA_HOME" ] || fail "--help created $XDG_DATA_HOME"

while IFS='|' read -r args expected; do
  # shellcheck disable=SC2086
  run $args
  [ "$status" -eq 2 ] || fail "'$args': status $status, expected 2"
  [ -z "$out" ] || fail "'$args' printed on stdout: $out"
  grep -qF -- "$expected" "$work/err" || fail "'$args': stderr '$err' lacks '$expected'"
  grep -qF -- "--help" "$work/err" || fail "'$args': stderr does not point at --help"
done <<'CASES'
--bogus|unknown option '--bogus'
-x|unknown option '-x'
--version --bogus|unknown option '--bogus'
--help extra|unexpected argument 'extra'
somefile --version|unexpected argument 'somefile'
somefile --bogus|unknown option '--bogus'
CASES
[ ! -e "$XDG_DATA_HOME" ] || fail "a bad option created $XDG_DATA_HOME"
echo "command line test passed"
