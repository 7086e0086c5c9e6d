#!/usr/bin/env bash
# Starts the real binary in a real window under Xvfb, chooses File -> Exit and
# checks that it exits with status 0 and leaves its storage file and a log file.
set -euo pipefail
# In a sanitizer build, the GL driver's own allocations (a module loaded at run
# time, without symbols) would read as leaks; memory errors are still reported.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
binary=$1

work=$(mktemp -d)
xvfb_pid=""
app_pid=""
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# A display number nobody uses.
display=""
for n in $(seq 90 140); do
  if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then display=":$n"; break; fi
done
[ -n "$display" ] || { echo "no free X display"; exit 1; }

Xvfb "$display" -screen 0 1920x1080x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 1 100); do [ -e "/tmp/.X11-unix/X${display#:}" ] && break; sleep 0.1; done
export DISPLAY=$display

export HOME="$work/home"
export XDG_DATA_HOME="$work/data"
mkdir -p "$HOME"
# Nothing to talk to: the kubeconfig names no reachable cluster.
export KUBECONFIG="$work/none"
export TARNWICK_LOG=info

"$binary" >"$work/stdout.log" 2>"$work/stderr.log" &
app_pid=$!

window=""
for _ in $(seq 1 200); do
  window=$(xdotool search --name '^Tarnwick$' 2>/dev/null | head -n1 || true)
  [ -n "$window" ] && break
  sleep 0.1
done
[ -n "$window" ] || { echo "the window did not appear"; cat "$work/stderr.log"; exit 1; }

geometry=$(xdotool getwindowgeometry "$window")
echo "$geometry"
echo "$geometry" | grep -q 'Geometry: 1600x800' || { echo "unexpected window size"; exit 1; }

# File -> Exit: the menu bar's first entry, then the first item of its menu. The
# first frames may still be building fonts, so try a few times.
for attempt in 1 2 3 4 5; do
  sleep 1
  xdotool mousemove --window "$window" 18 10
  sleep 0.2
  xdotool click 1
  sleep 0.5
  xdotool mousemove --window "$window" 30 35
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
app_pid=""
echo "exit status $status"
[ "$status" -eq 0 ] || { cat "$work/stderr.log"; exit 1; }

ls -la "$XDG_DATA_HOME/tarnwick" "$XDG_DATA_HOME/tarnwick/logs" || true
[ -s "$XDG_DATA_HOME/tarnwick/app.ron" ] || { echo "no storage file"; exit 1; }
ls "$XDG_DATA_HOME"/tarnwick/logs/tarnwick.log.* >/dev/null 2>&1 || { echo "no log file"; exit 1; }
grep -q '"config"' "$XDG_DATA_HOME/tarnwick/app.ron" || { echo "storage holds no config"; exit 1; }
echo "smoke test passed"
