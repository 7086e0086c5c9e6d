#!/usr/bin/env bash
# The real window copies more than the X server takes in one request: a file
# of 300,000 lines (24 MB) opened, Ctrl+A, Ctrl+C, and the clipboard read back
# whole with xclip, twice (as a clipboard manager and then a paste would); the
# program is still running after.
set -euo pipefail
binary=$1
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=window_lib.sh
source "$here/window_lib.sh"
start_xvfb

export KUBECONFIG="$work/none"
lines=300000
awk -v n="$lines" 'BEGIN {
  for (i = 1; i <= n; i++)
    printf "line %07d of the copy test, long enough to make the file larger than 16 MB\n", i
}' >"$work/big.log"
bytes=$(stat -c %s "$work/big.log")
echo "file: $lines lines, $bytes bytes"

start_tarnwick "$work/big.log"
wait_for_log "Showing the $lines lines of 1 files" 60

# Keys act while the pointer is over the tab's table.
xdotool mousemove --window "$window" 900 500
for attempt in 1 2 3; do
  key ctrl+a
  key ctrl+c
  wait_for_log "Copied $lines lines ($bytes bytes) to the clipboard" 10 && break
  [ "$attempt" -lt 3 ] || exit 1
done

targets=$(timeout 60 xclip -o -selection clipboard -t TARGETS)
echo "targets: $(tr '\n' ' ' <<<"$targets")"
grep -qx UTF8_STRING <<<"$targets" || { echo "UTF8_STRING is not offered"; exit 1; }
still_running() {
  kill -0 "$app_pid" 2>/dev/null && return 0
  echo "Tarnwick ended: $(cat "$work/stderr.log")"
  return 1
}
# After a failed read: whether the program ended over it (it may take a moment).
tell_if_ended() {
  for _ in $(seq 1 30); do
    kill -0 "$app_pid" 2>/dev/null || break
    sleep 0.1
  done
  still_running || true
}
for read in 1 2; do
  if ! timeout 120 xclip -o -selection clipboard >"$work/pasted.$read"; then
    echo "read $read: xclip failed"
    tell_if_ended
    exit 1
  fi
  if ! cmp -s "$work/big.log" "$work/pasted.$read"; then
    echo "read $read: $(stat -c %s "$work/pasted.$read") bytes pasted, not the $bytes copied"
    tell_if_ended
    exit 1
  fi
  echo "read $read: all $bytes bytes"
done
still_running
echo "copy large test passed"
