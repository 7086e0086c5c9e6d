# Sourced by the real-window scripts: a scratch folder, the processes they
# start (stopped at exit), a private Xvfb display and the Tarnwick window.

# In a sanitizer build, the GL driver's own allocations (a module loaded at run
# time, without symbols) would read as leaks; memory errors are still reported.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"

work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  # Until they have ended: an Xvfb still shutting down removes its socket,
  # which may by then belong to the next run's server on the same display.
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# start_xvfb FIRST LAST: a display numbered FIRST..LAST that nobody uses. The
# scripts use separate ranges, so ctest may run them side by side.
start_xvfb() {
  local display="" n
  for n in $(seq "$1" "$2"); do
    if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then display=":$n"; break; fi
  done
  [ -n "$display" ] || { echo "no free X display"; exit 1; }
  Xvfb "$display" -screen 0 1920x1080x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
  pids+=($!)
  export DISPLAY=$display
  # Up once it answers; a loaded machine can take seconds.
  for _ in $(seq 1 300); do
    xdotool getdisplaygeometry >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  echo "Xvfb did not start on $display"
  cat "$work/xvfb.log"
  exit 1
}

# wait_for_window PID: sets $window to the Tarnwick window of the process PID,
# or fails with what the program left behind.
wait_for_window() {
  window=""
  for _ in $(seq 1 600); do
    window=$(xdotool search --name '^Tarnwick$' 2>/dev/null | head -n1 || true)
    [ -n "$window" ] && return 0
    kill -0 "$1" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$1" 2>/dev/null; then
    echo "the window did not appear within a minute"
  else
    echo "Tarnwick ended before its window appeared"
  fi
  cat "$work/stderr.log" 2>/dev/null || true
  sed 's/\x1b\[[0-9;]*m//g' "$XDG_DATA_HOME"/tarnwick/logs/tarnwick.log.* 2>/dev/null | tail -n 20 || true
  exit 1
}
