#!/usr/bin/env bash
# The real window against the demo cluster: load two pods' logs, click a row,
# Shift+Down, Ctrl+C, and read the system clipboard with xclip.
set -euo pipefail
binary=$1
demo=$2
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=window_lib.sh
source "$here/window_lib.sh"
start_xvfb 141 190

start_demo_cluster

export HOME="$work/home" XDG_DATA_HOME="$work/data" KUBECONFIG="$work/kubeconfig" TARNWICK_LOG=info
mkdir -p "$HOME"
"$binary" >"$work/stdout.log" 2>"$work/stderr.log" &
pids+=($!)
wait_for_window "${pids[-1]}"
sleep 2

click() {  # x y: a press long enough for a frame to see it
  xdotool mousemove --window "$window" "$1" "$2"
  sleep 0.2
  xdotool mousedown 1
  sleep 0.1
  xdotool mouseup 1
  sleep 0.3
}
shot() { xwd -root -silent | convert xwd:- -crop 1600x800+0+0 "$1"; }

logfile=$(ls "$XDG_DATA_HOME"/tarnwick/logs/tarnwick.log.* | head -n1)
wait_for_log() {  # text, seconds
  for _ in $(seq 1 $(($2 * 10))); do
    grep -q "$1" "$logfile" && return 0
    sleep 0.1
  done
  echo "not in the diagnostic log: $1"
  sed 's/\x1b\[[0-9;]*m//g' "$logfile" | tail -n 20
  return 1
}

load_monitoring_logs
wait_for_log "Starting stream for pod/container: grafana-" 20
sleep 3

key() {  # xdotool key names, pressed together
  xdotool keydown "$@"
  sleep 0.15
  xdotool keyup "$@"
  sleep 0.3
}
for attempt in 1 2 3; do
  click 900 500
  # The details open over the table: closed again, the pointer back on the rows.
  key Escape
  xdotool mousemove --window "$window" 900 500
  sleep 0.3
  key shift+Down
  key ctrl+c
  sleep 0.5
  text=$(xclip -o -selection clipboard 2>/dev/null || true)
  lines=$(printf '%s\n' "$text" | grep -c . || true)
  if [ "$lines" = 2 ]; then
    echo "copied: $text"
    echo "copy rows test passed"
    exit 0
  fi
  echo "attempt $attempt: clipboard has $lines lines: $text"
done
sed 's/\x1b\[[0-9;]*m//g' "$logfile" | tail -n 20
exit 1
