#!/usr/bin/env bash
# The window's GL context: on a 24-bit display it comes from GLX directly; on a
# 16-bit one GLX has no configuration of the visual that way and GLFW makes it.
# Either way the first frame is drawn into the window.
set -euo pipefail
binary=$1
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=window_lib.sh
source "$here/window_lib.sh"

export KUBECONFIG="$work/none" TARNWICK_LOG=debug

check_depth() {  # DEPTH EXPECTED_LOG_TEXT
  start_xvfb "$1"
  rm -rf "$work/data"  # a diagnostic log of this run's own
  start_tarnwick
  wait_for_log "First frame after" 60
  wait_for_log "$2" 1
  # The log line follows the swap; the frame itself must be in the window.
  local centre
  for _ in $(seq 1 50); do
    shot "$work/shot-$1.png"
    centre=$(convert "$work/shot-$1.png" -gravity center -crop 1x1+0+0 +repage -depth 8 txt:- |
      tail -n 1 | grep -o '#[0-9A-F]\{6\}')
    [ "$centre" != "#000000" ] && break
    sleep 0.1
  done
  echo "depth $1: centre $centre"
  [ "$centre" != "#000000" ] || { echo "depth $1: nothing drawn in the window"; exit 1; }
  kill "$app_pid"
  wait "$app_pid" || true
}

check_depth 24 "The window draws through a GLX context for visual"
check_depth 16 "The window draws through a context made by GLFW, as GLX directly gave none"
echo "both displays drew their first frame"
