#!/usr/bin/env bash
# Opening a sparse log file with the real binary under Xvfb: 20 GB long, its
# 3,011 lines before and after one hole (as a file extended with `truncate -s`
# and written on has). Prints, per run, the time from opening the file to the
# frame that shows every line, the CPU time the program used until then and
# its peak resident memory; rounds alternate with a baseline build. Usage:
#   bench/open_sparse_file.sh BUILD_DIR [BASELINE_BUILD_DIR] [ROUNDS]
set -euo pipefail
build=$(cd "$1" && pwd)
baseline=${2:+$(cd "$2" && pwd)}
rounds=${3:-3}
here=$(cd "$(dirname "$0")/../tests/smoke" && pwd)
# shellcheck source=../tests/smoke/window_lib.sh
source "$here/window_lib.sh"
start_xvfb
exec {nap_fd}<> <(:)

file="$work/sparse.log"
python3 - "$file" <<'PY'
import sys
line = "2024-01-15T10:%02d:%02d.%03d000000Z INFO request %d handled\n"
with open(sys.argv[1], "w") as out:
    for i in range(1500):
        out.write(line % (i // 60000, i // 1000 % 60, i % 1000, i))
    out.truncate(20 * 10**9)
    out.seek(20 * 10**9)
    for i in range(1500, 3011):
        out.write(line % (i // 60000, i // 1000 % 60, i % 1000, i))
PY
echo "file: $(stat -c %s "$file") bytes, $(du -k "$file" | cut -f1) kB on disk"

export HOME="$work/home" XDG_DATA_HOME="$work/data" KUBECONFIG="$work/none" TARNWICK_LOG=info
mkdir -p "$HOME"
ticks=$(getconf CLK_TCK)

stamp_s() {
  python3 -c "
from datetime import datetime, timezone
import sys
t = sys.argv[1].rstrip('Z')
d, frac = (t.split('.') + ['0'])[:2]
print(datetime.fromisoformat(d).replace(tzinfo=timezone.utc).timestamp() + float('0.' + frac))" "$1"
}

one_run() {  # BINARY: prints "OPEN_S CPU_S PEAK_MB"
  rm -rf "$XDG_DATA_HOME/tarnwick/logs"
  local log="" pid
  "$1" "$file" >"$work/stdout.log" 2>"$work/stderr.log" &
  pid=$!
  pids+=("$pid")
  for _ in $(seq 1 600); do
    for f in "$XDG_DATA_HOME"/tarnwick/logs/tarnwick.log.*; do [ -e "$f" ] && log=$f; done
    [ -n "$log" ] && break
    read -rt 0.05 -u "$nap_fd" || true
  done
  [ -n "$log" ] || { echo "no log" >&2; exit 1; }
  local shown opening
  shown=$(grep -m1 "Showing the 3011 lines of 1 files" < <(tail --pid="$pid" -n +1 -F "$log" 2>/dev/null) |
    sed 's/\x1b\[[0-9;]*m//g' || true)
  [ -n "$shown" ] || { echo "the table never showed 3011 lines" >&2; exit 1; }
  local stat cpu peak
  read -ra stat <"/proc/$pid/stat"
  cpu=$(echo "(${stat[13]} + ${stat[14]}) / $ticks" | bc -l)
  peak=$(awk '$1 == "VmHWM:" {print $2}' "/proc/$pid/status")
  opening=$(sed 's/\x1b\[[0-9;]*m//g' "$log" | grep -m1 "Opening 1 files in a log tab" | cut -d' ' -f1)
  kill "$pid"
  wait "$pid" 2>/dev/null || true
  printf '%.3f %.2f %d\n' "$(echo "$(stamp_s "${shown%% *}") - $(stamp_s "$opening")" | bc -l)" \
    "$cpu" "$((peak / 1024))"
}

for r in $(seq 1 "$rounds"); do
  if [ -n "$baseline" ]; then
    read -r o c m < <(one_run "$baseline/tarnwick")
    printf 'round %d baseline: %.3f s to show the lines, %.2f s of CPU, peak %d MB resident\n' "$r" "$o" "$c" "$m"
  fi
  read -r o c m < <(one_run "$build/tarnwick")
  printf 'round %d build:    %.3f s to show the lines, %.2f s of CPU, peak %d MB resident\n' "$r" "$o" "$c" "$m"
done
