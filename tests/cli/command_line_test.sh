#!/usr/bin/env bash
# The command line: --help and --version print and exit 0 without touching the
# data directory or a display; an unknown option, or a file beside --help or
# --version, is an error on standard error with exit status 2. (Files alone open
# a window: tests/smoke covers them.) --patterns prints the patterns of a small
# file, or its lines' patterns, without a window.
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
  for word in Usage FILE --patterns --per-line KUBECONFIG TARNWICK_LOG TARNWICK_UPDATE_URL app.ron \
    logs/tarnwick.log \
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
--per-line somefile|--per-line without '--patterns'
--patterns|no file for '--patterns'
--patterns --version somefile|unexpected argument '--version'
CASES
[ ! -e "$XDG_DATA_HOME" ] || fail "a bad option created $XDG_DATA_HOME"

# --patterns: two files merged in time order as a tab merges them (the JSON
# line is mined by its message), largest pattern first.
printf '%s\n' '2024-01-15T10:00:01Z user alice logged in from 10.0.0.1' \
  '2024-01-15T10:00:02Z GET /api/items/17 200 in 12ms' \
  '2024-01-15T10:00:03Z user bob logged in from 10.0.0.2' \
  '2024-01-15T10:00:04Z GET /api/items/18 404 in 3ms' \
  '2024-01-15T10:00:05Z user carol logged in from 10.0.0.3' >"$work/app.log"
printf '%s\n' '{"ts":1705312802.5,"msg":"cache refreshed"}' >"$work/cache.log"
run --patterns "$work/app.log" "$work/cache.log"
[ "$status" -eq 0 ] || fail "--patterns: status $status ($err)"
expected=$(printf '3\tuser <*> logged in from <*>\n2\tGET /api/items/<*> <*> in <*>\n1\tcache refreshed')
[ "$out" = "$expected" ] || fail "--patterns printed '$out'"
[ -z "$err" ] || fail "--patterns wrote to stderr: $err"
run --patterns --per-line "$work/app.log" "$work/cache.log"
[ "$status" -eq 0 ] || fail "--patterns --per-line: status $status ($err)"
expected=$(printf '%s\n' $'1\tuser alice logged in from 10.0.0.1' $'2\tGET /api/items/17 200 in 12ms' \
  $'3\t{"ts":1705312802.5,"msg":"cache refreshed"}' $'1\tuser bob logged in from 10.0.0.2' \
  $'2\tGET /api/items/18 404 in 3ms' $'1\tuser carol logged in from 10.0.0.3')
[ "$out" = "$expected" ] || fail "--patterns --per-line printed '$out'"
# A file that cannot be read is named; the others are still mined.
run --patterns "$work/app.log" "$work/missing.log"
[ "$status" -eq 1 ] || fail "--patterns with a missing file: status $status"
grep -qF -- "$work/missing.log" "$work/err" || fail "--patterns did not name the missing file: $err"
grep -qF -- 'user <*> logged in from <*>' "$work/out" || fail "--patterns dropped the readable file"
[ ! -e "$XDG_DATA_HOME" ] || fail "--patterns created $XDG_DATA_HOME"

# Test hooks stay out of the program users run: the scripts under bench/ run a
# build of their own with them.
if grep -qaF TARNWICK_TEST_LOAD_PODS "$binary"; then
  fail "the binary reads the test hook TARNWICK_TEST_LOAD_PODS"
fi
echo "command line test passed"
