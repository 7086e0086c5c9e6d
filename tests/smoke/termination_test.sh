#!/usr/bin/env bash
# SIGTERM and SIGINT end the real binary as File -> Exit does: exit status 0,
# the exit save writes app.ron and the diagnostic log keeps its last lines.
# At start, a temporary storage file left by an ended writer is removed.
set -euo pipefail
binary=$1
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=window_lib.sh
source "$here/window_lib.sh"

start_xvfb
export HOME="$work/home"
export KUBECONFIG="$work/none"
export TARNWICK_LOG=info
mkdir -p "$HOME"

for sig in TERM INT; do
  export XDG_DATA_HOME="$work/data-$sig"
  data="$XDG_DATA_HOME/tarnwick"
  mkdir -p "$data"
  # A writer killed during a save: its process has ended.
  true &
  ended=$!
  wait "$ended"
  stale="$data/.app.ron.tmp-$ended-0badf00d"
  echo '{"config":"(the' >"$stale"

  # A background job of a script starts with SIGINT ignored, which the program
  # keeps; a terminal's foreground job has it at its default.
  env --default-signal=INT "$binary" >"$work/stdout.log" 2>"$work/stderr.log" &
  app_pid=$!
  pids+=("$app_pid")
  wait_for_window "$app_pid"
  sleep 1
  [ ! -e "$stale" ] || { echo "the stale temporary file is still there"; exit 1; }
  # The periodic save is 30 s away: a file now can only come from the exit save.
  [ ! -e "$data/app.ron" ] || { echo "app.ron written before the signal"; exit 1; }

  kill -"$sig" "$app_pid"
  for _ in $(seq 1 300); do
    kill -0 "$app_pid" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$app_pid" 2>/dev/null; then
    echo "SIG$sig: still running after 30 s"
    exit 1
  fi
  set +e
  wait "$app_pid"
  status=$?
  set -e
  kept=()
  for p in "${pids[@]}"; do [ "$p" = "$app_pid" ] || kept+=("$p"); done
  pids=("${kept[@]}")
  echo "SIG$sig: exit status $status"
  [ "$status" -eq 0 ] || { cat "$work/stderr.log"; exit 1; }

  grep -q '"config"' "$data/app.ron" || { echo "SIG$sig: the exit save did not run"; exit 1; }
  log=$(sed 's/\x1b\[[0-9;]*m//g' "$data"/logs/tarnwick.log.*)
  # Here-strings, not pipes: grep -q leaves at the first match, and under
  # pipefail the writer's SIGPIPE would fail the check.
  grep -q "SIG$sig: closing the window" <<<"$log" || { echo "SIG$sig: not in the log"; tail <<<"$log"; exit 1; }
  grep -q "Closing the window on a termination request" <<<"$log" ||
    { echo "SIG$sig: the log lost the shell's last line"; exit 1; }
  grep -q "Removed $stale" <<<"$log" || { echo "the removal is not in the log"; cat <<<"$log"; exit 1; }
  leftovers=$(find "$data" -maxdepth 1 -name '.app.ron.tmp-*')
  [ -z "$leftovers" ] || { echo "left behind: $leftovers"; exit 1; }
done
# Started with SIGINT ignored (as here, a background job): it stays ignored.
export XDG_DATA_HOME="$work/data-ignored"
"$binary" >"$work/stdout.log" 2>"$work/stderr.log" &
app_pid=$!
pids+=("$app_pid")
wait_for_window "$app_pid"
kill -INT "$app_pid"
sleep 2
kill -0 "$app_pid" 2>/dev/null || { echo "an ignored SIGINT ended the program"; exit 1; }
kill -TERM "$app_pid"
set +e
wait "$app_pid"
status=$?
set -e
pids=("${pids[@]/$app_pid}")
[ "$status" -eq 0 ] || { echo "SIGTERM after an ignored SIGINT: status $status"; exit 1; }
echo "termination test passed"
