#!/usr/bin/env bash
# The real window opens files given on the command line: a kubectl log and a
# saved tab become one tab whose table shows their lines with the default
# search's dot; a line appended to the file is followed; File -> Exit ends it.
set -euo pipefail
binary=$1
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=window_lib.sh
source "$here/window_lib.sh"
start_xvfb

export KUBECONFIG="$work/none" TARNWICK_LOG=info,tarnwick::kube_svc=debug

for i in $(seq 10 39); do
  echo "2024-01-15T10:00:${i}.000000000Z GET /api/items/$i 200"
done >"$work/api.log"
echo "2024-01-15T10:00:40.000000000Z request failed with status 500" >>"$work/api.log"
printf '2024-01-15 10:00:05 UTC\tdb-0\tpostgres\t\tdatabase system is ready\n' >"$work/saved.log"

start_tarnwick "$work/api.log" "$work/saved.log"

wait_for_log "Showing the 32 lines of 2 files" 30
sleep 1
xwd -root -silent | convert xwd:- -crop 1600x800+0+0 "$work/shot.png"
# The table (right of the side views, below the toolbar) holds text, and the
# failed request carries the default search's red dot.
text=$(python3 "$here/screen_probe.py" "$work/shot.png" 330 100 1590 790 dark)
red=$(python3 "$here/screen_probe.py" "$work/shot.png" 320 100 420 790 red)
echo "table: $text dark pixels, red dot at x=$red"
[ -z "${TW_SMOKE_KEEP:-}" ] || cp "$work/shot.png" "$TW_SMOKE_KEEP/open_file.png"
[ "$text" -gt 2000 ] || { echo "the table shows no lines"; exit 1; }
[ "$red" -ge 0 ] || { echo "no match dot in the table"; exit 1; }

# The file grows: its new line is stored.
echo "2024-01-15T10:00:41.000000000Z one more line" >>"$work/api.log"
wait_for_log "Stored lines: 33" 20

# File -> Exit (the last item of the File menu).
for attempt in 1 2 3; do
  click 18 10
  click 30 57
  for _ in $(seq 1 50); do
    kill -0 "$app_pid" 2>/dev/null || break 2
    sleep 0.1
  done
  echo "attempt $attempt: still running"
done
if kill -0 "$app_pid" 2>/dev/null; then echo "still running after File -> Exit"; exit 1; fi
set +e
wait "$app_pid"
status=$?
set -e
kept=()
for p in "${pids[@]}"; do [ "$p" = "$app_pid" ] || kept+=("$p"); done
pids=("${kept[@]}")
[ "$status" -eq 0 ] || { echo "exit status $status"; cat "$work/stderr.log"; exit 1; }
echo "open file test passed"
