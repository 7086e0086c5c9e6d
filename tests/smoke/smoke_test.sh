#!/usr/bin/env bash
# Starts the real binary in a real window under Xvfb, chooses File -> Exit and
# checks that it exits with status 0 and leaves its storage file and a log file;
# first, that without a display it fails with its reason and status 1.
set -euo pipefail
binary=$1
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=window_lib.sh
source "$here/window_lib.sh"

# Without a display there is no window: the reason goes to standard error and
# the exit status says it failed.
set +e
env -u DISPLAY -u WAYLAND_DISPLAY HOME="$work/nodisplay" XDG_DATA_HOME="$work/nodisplay" \
  timeout 60 "$binary" >/dev/null 2>"$work/nodisplay.err"
status=$?
set -e
echo "without a display: exit status $status, $(cat "$work/nodisplay.err")"
[ "$status" -eq 1 ] || { echo "expected exit status 1 without a display"; exit 1; }
grep -q '^Failed to run: ' "$work/nodisplay.err" || { echo "no reason on standard error"; exit 1; }

start_xvfb

export HOME="$work/home"
export XDG_DATA_HOME="$work/data"
mkdir -p "$HOME"
# Nothing to talk to: the kubeconfig names no reachable cluster.
export KUBECONFIG="$work/none"
export TARNWICK_LOG=info

"$binary" >"$work/stdout.log" 2>"$work/stderr.log" &
app_pid=$!
pids+=("$app_pid")
wait_for_window "${pids[-1]}"

geometry=$(xdotool getwindowgeometry "$window")
echo "$geometry"
grep -q 'Geometry: 1600x800' <<<"$geometry" || { echo "unexpected window size"; exit 1; }

# File -> Exit: the menu bar's first entry, then the last item of its menu. The
# first frames may still be building fonts, so try a few times.
for attempt in 1 2 3 4 5; do
  sleep 1
  xdotool mousemove --window "$window" 18 10
  sleep 0.2
  xdotool click 1
  sleep 0.5
  xdotool mousemove --window "$window" 30 57
  sleep 0.2
  xdotool click 1
  for _ in $(seq 1 30); do
    kill -0 "$app_pid" 2>/dev/null || break 2
    sleep 0.1
  done
  echo "attempt $attempt: still running"
done
if kill -0 "$app_pid" 2>/dev/null; then
  echo "still running after File -> Exit"
  exit 1
fi
set +e
wait "$app_pid"
status=$?
set -e
# Reaped: its number may be reused, so cleanup must not kill it.
kept=()
for p in "${pids[@]}"; do [ "$p" = "$app_pid" ] || kept+=("$p"); done
pids=("${kept[@]}")
echo "exit status $status"
[ "$status" -eq 0 ] || { cat "$work/stderr.log"; exit 1; }

ls -la "$XDG_DATA_HOME/tarnwick" "$XDG_DATA_HOME/tarnwick/logs" || true
[ -s "$XDG_DATA_HOME/tarnwick/app.ron" ] || { echo "no storage file"; exit 1; }
ls "$XDG_DATA_HOME"/tarnwick/logs/tarnwick.log.* >/dev/null 2>&1 || { echo "no log file"; exit 1; }
grep -q '"config"' "$XDG_DATA_HOME/tarnwick/app.ron" || { echo "storage holds no config"; exit 1; }
echo "smoke test passed"
