#!/usr/bin/env bash
# The real window against the demo cluster: load two pods' logs, click a row,
# Shift+Down, Ctrl+C, and read the system clipboard with xclip.
set -euo pipefail
binary=$1
demo=$2
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=window_lib.sh
source "$here/window_lib.sh"
start_xvfb

start_demo_cluster

start_tarnwick
sleep 2

load_monitoring_logs
wait_for_log "Starting stream for pod/container: grafana-" 20
sleep 3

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
