#!/usr/bin/env bash
# The real window against the demo cluster: a typed search gets a chip with a
# count above zero, the chip opens its window, "➕" adds it to the saved
# searches, the Saved searches view lists it, and after File -> Exit it is in
# the stored configuration.
set -euo pipefail
binary=$1
demo=$2
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=window_lib.sh
source "$here/window_lib.sh"
start_xvfb

keep_shot() {  # name: a screenshot for looking into a failure, when asked for
  [ -z "${TW_SMOKE_KEEP:-}" ] || shot "$TW_SMOKE_KEEP/$1.png"
}
fail() {
  echo "$1"
  keep_shot failure
  sed 's/\x1b\[[0-9;]*m//g' "$logfile" | tail -n 20
  exit 1
}

start_demo_cluster

export TARNWICK_LOG="info,tarnwick::findings_view=debug"
start_tarnwick

in_log() { grep -Eq "$1" "$logfile"; }
wait_for_log() {  # extended regex, seconds
  for _ in $(seq 1 $(($2 * 10))); do
    in_log "$1" && return 0
    sleep 0.1
  done
  return 1
}
# until_logged REGEX TRIES SECONDS COMMAND...: repeats the action until the log
# shows it took effect; a loaded machine may miss a click on a window that is
# still settling.
until_logged() {
  local regex=$1 tries=$2 seconds=$3
  shift 3
  for attempt in $(seq 1 "$tries"); do
    "$@"
    wait_for_log "$regex" "$seconds" && return 0
    echo "attempt $attempt: not yet in the log: $regex"
  done
  return 1
}

# Load the two pods of "monitoring" (as the log tab test does).
until_logged "Loading pods for namespaces 'monitoring'" 5 10 click 14 208 ||
  fail "the namespace was not ticked"
sleep 2
load_pods() { click 14 319; click 60 291; }
until_logged "Starting stream for pod/container: prometheus-0" 3 20 load_pods ||
  fail "no log stream started"
wait_for_log "Starting stream for pod/container: grafana-" 30 || fail "no grafana stream"
keep_shot loaded

# The default search "Errors" holds the first chip, found by its red dot in the
# toolbar; a middle click removes it, so the typed search's chip comes first.
chip_y=51
chip_x=-1
for _ in $(seq 1 60); do
  shot "$work/toolbar.png"
  dot=$(python3 "$here/screen_probe.py" "$work/toolbar.png" 320 42 1600 62 red)
  if [ "$dot" -ge 0 ]; then chip_x=$((dot + 25)); break; fi
  sleep 0.5
done
[ "$chip_x" -ge 0 ] || fail "no chip of the default search in the toolbar"
until_logged "Removing search 'Errors'" 10 3 click "$chip_x" "$chip_y" 2 ||
  fail "the Errors chip was not removed"

# Alt+F over the log gives the search box the keys and empties it, so a try can
# be repeated.
search_for() {
  xdotool mousemove --window "$window" 900 500
  sleep 0.2
  key alt f
  xdotool type --delay 60 "$1"
  sleep 0.2
  key Return
  sleep 1
}
# The chip appears once the collector has run the search over the store; its
# click opens the window and logs the count the chip shows. Typing lost on a
# busy machine is retried (a second search "info" would only come after the first).
shown=""
for attempt in 1 2 3; do
  search_for info
  if until_logged "Showing the findings of 'info': [1-9][0-9]* lines" 8 2 \
    click "$chip_x" "$chip_y"; then
    shown=yes
    break
  fi
  echo "search attempt $attempt: no chip to open"
done
[ -n "$shown" ] || fail "no chip with a count above zero for the search"
keep_shot window

# "➕" at the right of the window's first row; the window is centred on the log tab.
until_logged "Added 'info' to saved searches" 5 3 click 1370 258 ||
  fail "the search was not added to the saved searches"

# Shift+F3 over the log, with the chip selected, jumps to the search's previous
# line and paints it yellow for two seconds (the last row on screen follows
# the end, so F3 would find nothing after it).
highlighted=""
for attempt in 1 2 3 4 5; do
  xdotool mousemove --window "$window" 360 720
  sleep 0.2
  key shift F3
  shot "$work/f3.png"
  if [ "$(python3 "$here/screen_probe.py" "$work/f3.png" 395 95 505 800 yellow)" -gt 50 ]; then
    highlighted=yes
    break
  fi
  echo "attempt $attempt: no highlighted line after Shift+F3"
done
[ -n "$highlighted" ] || fail "Shift+F3 highlighted no line"

# Alt+S opens the Saved searches view above the pods; its filter keeps only the
# new search's row, whose name is drawn in the first row.
row_text() {  # dark pixels of the first row's name
  shot "$work/saved.png"
  python3 "$here/screen_probe.py" "$work/saved.png" 30 312 160 330 dark
}
found=""
for attempt in 1 2 3 4 5; do
  key alt s
  sleep 1
  click 158 291
  xdotool type --delay 60 info
  for _ in $(seq 1 10); do
    sleep 0.5
    if [ "$(row_text)" -gt 20 ]; then found=yes; break 2; fi
  done
  echo "attempt $attempt: the Saved searches view shows no row for 'info'"
done
[ -n "$found" ] || fail "the Saved searches view does not list the new search"
keep_shot saved_view
# A filter that matches nothing empties the row: the text seen was the search's.
click 158 291
xdotool type --delay 60 zzz
emptied=""
for _ in $(seq 1 10); do
  sleep 0.5
  if [ "$(row_text)" -le 5 ]; then emptied=yes; break; fi
done
[ -n "$emptied" ] || fail "the filter does not narrow the Saved searches view"

# File -> Exit; the stored configuration holds the new search.
for attempt in 1 2 3 4 5; do
  click 18 10
  click 30 57
  for _ in $(seq 1 50); do
    kill -0 "$app_pid" 2>/dev/null || break 2
    sleep 0.1
  done
  echo "attempt $attempt: still running"
done
kill -0 "$app_pid" 2>/dev/null && fail "still running after File -> Exit"
set +e
wait "$app_pid"
status=$?
set -e
kept=()
for p in "${pids[@]}"; do [ "$p" = "$app_pid" ] || kept+=("$p"); done
pids=("${kept[@]}")
[ "$status" -eq 0 ] || { cat "$work/stderr.log"; fail "exit status $status"; }
grep -q 'name:\\"info\\",query:\\"(?i)info\\"' "$XDG_DATA_HOME/tarnwick/app.ron" ||
  fail "the stored configuration lacks the saved search"
echo "findings test passed"
