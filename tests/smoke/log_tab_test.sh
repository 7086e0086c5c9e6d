#!/usr/bin/env bash
# The real window against the demo cluster: tick a namespace, tick its two pods,
# load their logs, then search and see new match dots appear.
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
shot "$work/before.png"

# A search that matches most lines gets a colour of its own. Alt+F over the log
# gives the box the keys and empties it, so a try that went astray on a busy
# machine can simply be repeated; each try searches another text, as a colour is
# random and kept per pattern and may come out too close to the greys to tell.
attempt=0
for text in info nfo inf; do
  attempt=$((attempt + 1))
  xdotool mousemove --window "$window" 900 500
  sleep 0.2
  xdotool keydown alt
  sleep 0.1
  xdotool keydown f
  sleep 0.15
  xdotool keyup f
  sleep 0.1
  xdotool keyup alt
  sleep 0.3
  xdotool type --delay 60 "$text"
  sleep 0.2
  xdotool keydown Return
  sleep 0.15
  xdotool keyup Return
  for _ in $(seq 1 10); do
    sleep 1
    shot "$work/after.png"
    if python3 "$here/match_dots.py" "$work/before.png" "$work/after.png"; then
      echo "log tab test passed"
      exit 0
    fi
  done
  echo "search attempt $attempt drew no new dots"
  [ -z "${TW_SMOKE_KEEP:-}" ] || cp "$work/after.png" "$TW_SMOKE_KEEP/after-$attempt.png"
done
sed 's/\x1b\[[0-9;]*m//g' "$logfile" | tail -n 20
[ -z "${TW_SMOKE_KEEP:-}" ] || cp "$work/before.png" "$work/after.png" "$TW_SMOKE_KEEP/"
exit 1
