#!/usr/bin/env bash
# Side by side on one machine: how long `grep -c ''` takes to count the lines of
# a big log file from the page cache, and how long Tarnwick, under Xvfb, takes
# from opening the same file (given on its command line) until the frame that
# draws the table with its last line. Rounds alternate the two. Then the
# resident memory per line, against the same program holding a thirtieth of
# the lines. Usage:
#   bench/open_file_vs_grep.sh BUILD_DIR [LINES] [ROUNDS]
# Environment: OPEN_BENCH_NO_SEARCH=1 opens with no default search;
# OPEN_BENCH_LIVE=1 opens the file as one still being written;
# OPEN_BENCH_FILES=N splits the lines over N files whose times interleave line
# by line (file k has lines k, k + N, ...), opened together as one tab.
set -euo pipefail
build=$(cd "$1" && pwd)
lines=${2:-10000000}
rounds=${3:-3}
binary="$build/tarnwick"
here=$(cd "$(dirname "$0")/../tests/smoke" && pwd)
# shellcheck source=../tests/smoke/window_lib.sh
source "$here/window_lib.sh"
start_xvfb
# A pipe nobody writes to: reading it with a timeout sleeps without a process.
exec {nap_fd}<> <(:)

# kubectl lines of about 110 bytes, 2 ms apart: 10 M lines are about 1.1 GB.
# Kept between runs; writing it takes longer than the measurement.
make_file() {  # LINES PATH [PART PARTS]
  [ -s "$2" ] && return 0
  python3 - "$1" "$2.part" "${3:-0}" "${4:-1}" <<'PY'
import sys
n, path, part, parts = int(sys.argv[1]), sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
start = 1705312800000
with open(path, "w") as out:
    buf = []
    for i in range(part, n, parts):
        ms = start + 2 * i
        s = ms // 1000
        buf.append("2024-01-15T%02d:%02d:%02d.%03d000000Z INFO  request handled "
                   "path=/api/v1/items/%d status=%d duration=%dms\n"
                   % (s // 3600 % 24, s // 60 % 60, s % 60, ms % 1000, i,
                      500 if i % 97 == 0 else 200, i % 977))
        if len(buf) == 100000:
            out.write("".join(buf)); buf = []
    out.write("".join(buf))
PY
  mv "$2.part" "$2"
}
store=${TMPDIR:-/tmp}/tarnwick-open-bench
mkdir -p "$store"
parts=${OPEN_BENCH_FILES:-1}
small_lines=$((lines / 30))
big=() small=()
for k in $(seq 0 $((parts - 1))); do
  if [ "$parts" -eq 1 ]; then
    big+=("$store/kubectl-$lines.log")
    small+=("$store/kubectl-$small_lines.log")
  else
    big+=("$store/kubectl-$lines-$k-of-$parts.log")
    small+=("$store/kubectl-$small_lines-$k-of-$parts.log")
  fi
  make_file "$lines" "${big[-1]}" "$k" "$parts"
  make_file "$small_lines" "${small[-1]}" "$k" "$parts"
done
big_bytes=$(cat "${big[@]}" | wc -c)
small_bytes=$(cat "${small[@]}" | wc -c)
cat "${big[@]}" "${small[@]}" >/dev/null  # into the page cache
# A file nothing wrote to for five minutes (a saved or rotated log) is read
# through a mapping; OPEN_BENCH_LIVE=1 makes it look just written, as a log
# still being written is, which is read into copies.
if [ -n "${OPEN_BENCH_LIVE:-}" ]; then
  touch "${big[@]}" "${small[@]}"
else
  touch -d '1 hour ago' "${big[@]}" "${small[@]}"
fi

export HOME="$work/home" XDG_DATA_HOME="$work/data" KUBECONFIG="$work/none" TARNWICK_LOG=info
mkdir -p "$HOME"
if [ -n "${OPEN_BENCH_NO_SEARCH:-}" ]; then
  # A stored configuration without default searches.
  mkdir -p "$XDG_DATA_HOME/tarnwick"
  printf '{"config":"(saved_searches:[],context:None,suppress_version_check:None,theme:Light)"}' \
    >"$XDG_DATA_HOME/tarnwick/app.ron"
fi
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"

stamp_s() {  # a log line's UTC stamp in seconds since the epoch
  python3 -c "
from datetime import datetime, timezone
import sys
t = sys.argv[1].rstrip('Z')
d, frac = (t.split('.') + ['0'])[:2]
print(datetime.fromisoformat(d).replace(tzinfo=timezone.utc).timestamp() + float('0.' + frac))" "$1"
}
rss_kb() { awk -v key="${2:-VmRSS}:" '$1 == key {print $2}' "/proc/$1/status"; }

# run_tarnwick LINES FILE...: starts it, waits for the table to show every
# line; sets $open_s (from the files' opening to that frame), $start_s (from
# the program's start), $tw_pid.
run_tarnwick() {
  rm -rf "$XDG_DATA_HOME/tarnwick/logs"
  local t0 log="" shown="" count=$1
  shift
  t0=$(date +%s.%N)
  "$binary" "$@" >"$work/stdout.log" 2>"$work/stderr.log" &
  tw_pid=$!
  pids+=("$tw_pid")
  # Waiting spawns no process per look: a poll loop of ls and grep took a
  # tenth of the two cores from the program measured.
  for _ in $(seq 1 600); do
    for f in "$XDG_DATA_HOME"/tarnwick/logs/tarnwick.log.*; do [ -e "$f" ] && log=$f; done
    [ -n "$log" ] && break
    kill -0 "$tw_pid" 2>/dev/null || { echo "Tarnwick ended"; cat "$work/stderr.log"; exit 1; }
    read -rt 0.05 -u "$nap_fd" || true
  done
  [ -n "$log" ] || { echo "Tarnwick wrote no log"; exit 1; }
  # tail ends with the program, so a program that ends early ends the wait.
  shown=$(grep -m1 "Showing the $count lines of $# files" < <(tail --pid="$tw_pid" -n +1 -F "$log" 2>/dev/null) |
    sed 's/\x1b\[[0-9;]*m//g' || true)
  [ -n "$shown" ] || { echo "the table never showed $count lines"; tail -n 5 "$log"; exit 1; }
  local opening
  opening=$(sed 's/\x1b\[[0-9;]*m//g' "$log" | grep -m1 "Opening $# files in a log tab" | cut -d' ' -f1)
  local shown_at opened_at
  shown_at=$(stamp_s "$(echo "$shown" | cut -d' ' -f1)")
  opened_at=$(stamp_s "$opening")
  open_s=$(echo "$shown_at - $opened_at" | bc -l)
  start_s=$(echo "$shown_at - $t0" | bc -l)
}

stop_tarnwick() {
  kill "$tw_pid"
  wait "$tw_pid" 2>/dev/null || true
  local kept=()
  for p in "${pids[@]}"; do [ "$p" = "$tw_pid" ] || kept+=("$p"); done
  pids=("${kept[@]}")
}

grep_s() {
  local t0 t1 n
  t0=$(date +%s.%N)
  n=$(grep -c '' "${big[@]}" | awk -F: '{ s += $NF } END { print s }')
  t1=$(date +%s.%N)
  [ "$n" -eq "$lines" ] || { echo "grep counted $n lines"; exit 1; }
  echo "$t1 - $t0" | bc -l
}

for r in $(seq 1 "$rounds"); do
  g=$(grep_s)
  run_tarnwick "$lines" "${big[@]}"
  rss_big=$(rss_kb "$tw_pid")
  stop_tarnwick
  g2=$(grep_s)
  printf 'round %d: grep -c %.3fs / %.3fs; tarnwick %.3fs from opening the file to the frame with all %d lines (%.3fs from its start); ratio %.2f\n' \
    "$r" "$g" "$g2" "$open_s" "$lines" "$start_s" "$(echo "$open_s * 2 / ($g + $g2)" | bc -l)"
done

# Memory: the same program over the small file, a few seconds after showing it.
# A mapped file's pages count in the program's resident memory only where it
# touched them (RssFile); all of it counts here, the file's own pages too.
run_tarnwick "$lines" "${big[@]}"
sleep 3
rss_big=$(rss_kb "$tw_pid")
file_big=$(rss_kb "$tw_pid" RssFile)
stop_tarnwick
run_tarnwick "$small_lines" "${small[@]}"
sleep 3
rss_small=$(rss_kb "$tw_pid")
file_small=$(rss_kb "$tw_pid" RssFile)
stop_tarnwick
per_line=$(echo "($rss_big - $rss_small) * 1024 / ($lines - $small_lines)" | bc -l)
printf 'resident: %d kB with %d lines (%d bytes of file), %d kB with %d lines (%d bytes); %.1f bytes a line, all of it counted\n' \
  "$rss_big" "$lines" "$big_bytes" "$rss_small" "$small_lines" "$small_bytes" "$per_line"
printf 'of which file pages (RssFile): %d kB and %d kB\n' "$file_big" "$file_small"
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
