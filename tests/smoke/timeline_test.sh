#!/usr/bin/env bash
# The real window against the demo cluster: load two pods' logs, show the
# timeline with Alt+T and see red bars of the default "Errors" search; a click
# on a bar stops follow (the follow button loses its pressed colour).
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
sleep 4

# Alt+T over the log view; on a slow machine the frame may come late, so look
# a few times and press again only if the band stays empty.
bar=""
for attempt in 1 2 3; do
  xdotool mousemove --window "$window" 900 450
  sleep 0.3
  xdotool keydown alt; sleep 0.1; xdotool keydown t; sleep 0.15; xdotool keyup t; sleep 0.1
  xdotool keyup alt
  for _ in 1 2 3 4 5; do
    sleep 1
    shot "$work/timeline.png"
    bar=$(python3 "$here/timeline_pixels.py" bars "$work/timeline.png" 2>/dev/null) && break
    bar=""
  done
  [ -n "$bar" ] && break
  echo "attempt $attempt: no bars yet"
done
[ -n "$bar" ] || { echo "Alt+T drew no red bars"; keep "$work"/*.png; exit 1; }
# The follow button, found by its "⬇": the colour of its face.
follow_face() {
  python3 "$here/screen_probe.py" "$1" 320 36 1600 72 button:down | awk '{print $3}'
}
following=$(follow_face "$work/timeline.png")
[ -n "$following" ] || { echo "no follow button in the toolbar"; keep "$work"/*.png; exit 1; }

# A click on the tallest red bar: follow stops.
read -r bx by <<<"$bar"
click "$bx" "$by"
xdotool mousemove --window "$window" 900 700
for _ in 1 2 3 4 5; do
  sleep 1
  shot "$work/clicked.png"
  now=$(follow_face "$work/clicked.png")
  if [ "$now" != "$following" ]; then
    echo "timeline test passed"
    exit 0
  fi
done
echo "the follow button kept its colour ($following) after a click on a bar"
keep "$work"/*.png
exit 1
