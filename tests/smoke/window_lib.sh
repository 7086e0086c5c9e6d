# Sourced by the real-window scripts: a scratch folder, the processes they
# start (stopped at exit), a private Xvfb display and the Tarnwick window.

# In a sanitizer build, the GL driver's own allocations (a module loaded at run
# time, without symbols) would read as leaks; memory errors are still reported.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"

work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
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
  for _ in $(seq 1 100); do [ -e "/tmp/.X11-unix/X${display#:}" ] && break; sleep 0.1; done
  export DISPLAY=$display
}

# wait_for_window: sets $window to the Tarnwick window, or fails with the
# program's error output.
wait_for_window() {
  window=""
  for _ in $(seq 1 200); do
    window=$(xdotool search --name '^Tarnwick$' 2>/dev/null | head -n1 || true)
    [ -n "$window" ] && return 0
    sleep 0.1
  done
  echo "the window did not appear"
  cat "$work/stderr.log" 2>/dev/null || true
  exit 1
}
