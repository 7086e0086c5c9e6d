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

# start_xvfb [DEPTH]: a private Xvfb display, 24 bits deep unless told. Each script holds a lock on its display
# number for as long as it runs (its Xvfb inherits it), so scripts that ctest
# runs side by side never start a server on, or probe, one another's display:
# a server probing a taken display (as -displayfd does) removes the socket
# file of the one that has it.
start_xvfb() {
  local n
  for n in $(seq 20 199); do
    exec {xvfb_lock}>"/tmp/tarnwick-xvfb-$n.lock"
    if ! flock -n "$xvfb_lock" || [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ]; then
      exec {xvfb_lock}>&-
      continue
    fi
    Xvfb ":$n" -screen 0 "1920x1080x${1:-24}" -nolisten tcp >"$work/xvfb.log" 2>&1 &
    local xvfb=$!
    pids+=("$xvfb")
    export DISPLAY=":$n"
    # A loaded machine can take seconds.
    for _ in $(seq 1 300); do
      xdotool getdisplaygeometry >/dev/null 2>&1 && return 0
      kill -0 "$xvfb" 2>/dev/null || break
      sleep 0.1
    done
    if kill -0 "$xvfb" 2>/dev/null; then
      echo "Xvfb on $DISPLAY does not answer"
      cat "$work/xvfb.log"
      exit 1
    fi
    # Another program's server took the number meanwhile: the next one.
    exec {xvfb_lock}>&-
  done
  echo "no free display for Xvfb"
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

# start_demo_cluster [OPTIONS...]: the demo cluster on 127.0.0.1, its kubeconfig
# at $work/kubeconfig.
start_demo_cluster() {
  "$demo" --kubeconfig "$work/kubeconfig" "$@" >"$work/demo.log" 2>&1 &
  pids+=($!)
  for _ in $(seq 1 300); do [ -s "$work/kubeconfig" ] && break; sleep 0.1; done
  [ -s "$work/kubeconfig" ] || { echo "demo cluster wrote no kubeconfig"; cat "$work/demo.log"; exit 1; }
}

# start_tarnwick [ARGS...]: $binary on the display with a home of its own, the
# demo cluster's kubeconfig (unless KUBECONFIG names another) and TARNWICK_LOG
# (info unless set); sets $app_pid, $window and $logfile, its diagnostic log.
start_tarnwick() {
  export HOME="$work/home" XDG_DATA_HOME="$work/data"
  export KUBECONFIG="${KUBECONFIG:-$work/kubeconfig}" TARNWICK_LOG="${TARNWICK_LOG:-info}"
  mkdir -p "$HOME"
  "$binary" "$@" >"$work/stdout.log" 2>"$work/stderr.log" &
  app_pid=$!
  pids+=("$app_pid")
  wait_for_window "$app_pid"
  logfile=""
  for _ in $(seq 1 300); do
    logfile=$(ls "$XDG_DATA_HOME"/tarnwick/logs/tarnwick.log.* 2>/dev/null | head -n1 || true)
    [ -n "$logfile" ] && return 0
    sleep 0.1
  done
  echo "no diagnostic log"
  exit 1
}

# wait_for_log TEXT SECONDS: until the diagnostic log has TEXT (colours taken
# out), else fails with the log's tail.
wait_for_log() {
  for _ in $(seq 1 $(($2 * 10))); do
    # Not a pipe: grep -q leaves at the first match, and under pipefail sed's
    # SIGPIPE would read as no match.
    grep -q "$1" <(sed 's/\x1b\[[0-9;]*m//g' "$logfile") && return 0
    sleep 0.1
  done
  echo "not in the diagnostic log: $1"
  sed 's/\x1b\[[0-9;]*m//g' "$logfile" | tail -n 20
  return 1
}

# click X Y [BUTTON]: a press long enough for a frame to see it.
click() {
  xdotool mousemove --window "$window" "$1" "$2"
  sleep 0.2
  xdotool mousedown "${3:-1}"
  sleep 0.15
  xdotool mouseup "${3:-1}"
  sleep 0.3
}

# key NAMES...: xdotool key names, held down together long enough for a frame.
key() {
  for k in "$@"; do xdotool keydown "$k"; done
  sleep 0.2
  for ((i = $#; i > 0; i--)); do xdotool keyup "${!i}"; done
  sleep 0.3
}

# shot FILE: the top left of the screen, where the window is.
shot() { xwd -root -silent | convert xwd:- -crop 1600x800+0+0 "$1"; }

# keep FILES...: copies for looking into a failure, when TW_SMOKE_KEEP names a folder.
keep() { [ -z "${TW_SMOKE_KEEP:-}" ] || cp "$@" "$TW_SMOKE_KEEP/"; }

# load_monitoring_logs: in the window, tick the "monitoring" namespace (fifth
# row under "All"), select all its pods and press "Load logs"; done once its
# first stream starts. A click on select-all before the pod list has arrived
# ticks nothing that can be loaded, so it tries again, after a wait long enough
# that a slow first try does not end up opening a second tab. Needs click and
# $logfile.
load_monitoring_logs() {
  local attempt
  click 14 208
  for _ in $(seq 1 200); do
    grep -q "Loading pods for namespaces 'monitoring'" "$logfile" && break
    sleep 0.1
  done
  grep -q "Loading pods for namespaces 'monitoring'" "$logfile" || {
    echo "no pod query"
    sed 's/\x1b\[[0-9;]*m//g' "$logfile" | tail -n 20
    exit 1
  }
  sleep 3
  for attempt in 1 2 3; do
    click 14 319
    click 60 291
    for _ in $(seq 1 200); do
      grep -q "Starting stream for pod/container: prometheus-0" "$logfile" && return 0
      sleep 0.1
    done
    echo "attempt $attempt: no stream yet"
  done
  sed 's/\x1b\[[0-9;]*m//g' "$logfile" | tail -n 20
  exit 1
}
