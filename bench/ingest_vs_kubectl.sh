#!/usr/bin/env bash
# Side by side on one machine: how long kubectl takes to read the history of two
# pods of the demo cluster (LINES lines each over the last 30 minutes), and how
# long Tarnwick, under Xvfb, takes until its log tab's store holds every line.
# Also the resident memory per stored line, beyond the content, with the default
# "Errors" search and one that matches about a quarter of the lines. Usage:
#   bench/ingest_vs_kubectl.sh BUILD_DIR [LINES]
set -euo pipefail
build=$(cd "$1" && pwd)
lines=${2:-150000}
# The test hook that loads the pods lives in its own program (builds from
# before it had it in tarnwick itself).
binary="$build/bench/tarnwick_test_hooks"
[ -x "$binary" ] || binary="$build/tarnwick"
demo="$build/tools/demo_cluster/tarnwick-demo-cluster"
here=$(cd "$(dirname "$0")/../tests/smoke" && pwd)
# shellcheck source=../tests/smoke/window_lib.sh
source "$here/window_lib.sh"
start_xvfb

"$demo" --kubeconfig "$work/kubeconfig" --bulk-history "$lines" >"$work/demo.log" 2>&1 &
pids+=($!)
for _ in $(seq 1 600); do [ -s "$work/kubeconfig" ] && break; sleep 0.1; done
[ -s "$work/kubeconfig" ] || { echo "demo cluster wrote no kubeconfig"; cat "$work/demo.log"; exit 1; }
pods=(bulk-a-6f7d9c8b5-k2x9q bulk-b-6f7d9c8b5-w4m7t)
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"

# kubectl: both histories at once, as the tab reads them.
start=$(date +%s.%N)
readers=()
for p in "${pods[@]}"; do
  kubectl --kubeconfig "$work/kubeconfig" -n bulk logs "$p" -c app --timestamps --since=3600s \
    >"$work/kubectl-$p.txt" &
  readers+=($!)
done
wait "${readers[@]}"
end=$(date +%s.%N)
kubectl_s=$(echo "$end - $start" | bc -l)
got=$(cat "$work"/kubectl-*.txt | wc -l)
# Content bytes without the line ends, which the store does not keep.
content=$(($(cat "$work"/kubectl-*.txt | cut -d' ' -f2- | wc -c) - got))
expected=$((2 * lines))
echo "kubectl: $got lines in ${kubectl_s}s"
[ "$got" -eq "$expected" ] || { echo "kubectl read $got lines, expected $expected"; exit 1; }

export HOME="$work/home" XDG_DATA_HOME="$work/data" KUBECONFIG="$work/kubeconfig"
mkdir -p "$HOME" "$XDG_DATA_HOME/tarnwick"
# Stored settings with two default searches: "Errors" as a new install has it,
# and "Quarter", the lines whose request number ends in 00 to 24.
python3 - "$XDG_DATA_HOME/tarnwick/app.ron" <<'PY'
import sys, uuid
def ron(text):
    return '"' + text.replace('\\', '\\\\').replace('"', '\\"') + '"'
def search(name, query, color):
    return ('(id:%s,name:%s,query:%s,color:((%s)),icon:\'\u23fa\',default:true)'
            % (ron(str(uuid.uuid4())), ron(name), ron(query), color))
config = ('(saved_searches:[%s,%s],context:None,suppress_version_check:None,theme:Light)'
          % (search('Errors', r'.*\s((?i)error|fatal|failed(?-i))\s.*', '255,0,0,255'),
             search('Quarter', r'request \d*(?:[01]\d|2[0-4]) handled', '0,128,255,255')))
with open(sys.argv[1], 'w', encoding='utf-8') as f:
    f.write('{' + ron('config') + ':' + ron(config) + '}')
PY
app_ron=$(cat "$XDG_DATA_HOME/tarnwick/app.ron")
run_tarnwick() {  # LOAD_SPEC -> sets $tw_pid, $logfile
  TARNWICK_LOG=${INGEST_LOG_FILTER:-info,tarnwick::kube_svc=debug} TARNWICK_TEST_LOAD_PODS="$1" \
    "$binary" >"$work/stdout.log" 2>"$work/stderr.log" &
  tw_pid=$!
  pids+=("$tw_pid")
  for _ in $(seq 1 600); do
    logfile=$(ls "$XDG_DATA_HOME"/tarnwick/logs/tarnwick.log.* 2>/dev/null | head -n1 || true)
    [ -n "$logfile" ] && break
    sleep 0.1
  done
}
rss_kb() { awk '/VmRSS/ {print $2}' "/proc/$1/status"; }

# Tarnwick: the same two containers, loaded through the test hook at start.
spec="demo 3600 bulk/${pods[0]}/app,bulk/${pods[1]}/app"
start=$(date +%s.%N)
run_tarnwick "$spec"
if [ -n "${INGEST_SHOT:-}" ]; then  # a picture of the tab while it loads
  for _ in $(seq 1 300); do grep -q "Starting stream for" "$logfile" && break; sleep 0.05; done
  sleep "${INGEST_SHOT_AFTER:-0.3}"
  xwd -root -silent | convert xwd:- -crop 1600x300+0+0 "$INGEST_SHOT"
fi
done_line=""
for _ in $(seq 1 3000); do
  done_line=$(sed 's/\x1b\[[0-9;]*m//g' "$logfile" | grep -m1 "Stored lines: $expected\$" || true)
  [ -n "$done_line" ] && break
  kill -0 "$tw_pid" 2>/dev/null || { echo "Tarnwick ended"; cat "$work/stderr.log"; exit 1; }
  sleep 0.1
done
end=$(date +%s.%N)
[ -n "$done_line" ] || { echo "the store never held $expected lines"; tail -n 5 "$logfile"; exit 1; }
cpu_ticks=$(awk '{print $14 + $15}' "/proc/$tw_pid/stat")
[ -z "${INGEST_KEEP:-}" ] || sed 's/\x1b\[[0-9;]*m//g' "$logfile" >"$INGEST_KEEP/tarnwick.log"
# Sampled as settled as the one-minute tab's below.
sleep 2
full_rss=$(rss_kb "$tw_pid")
stamp() { sed 's/\x1b\[[0-9;]*m//g' "$logfile" | grep -m1 "$1" | cut -d' ' -f1; }
first=$(stamp "Starting log stream")
last=$(echo "$done_line" | cut -d' ' -f1)
tw_s=$(python3 -c "
from datetime import datetime
f=lambda s: datetime.fromisoformat(s.rstrip('Z').replace('Z',''))
print((f('$last')-f('$first')).total_seconds())")
kill "$tw_pid"; wait "$tw_pid" 2>/dev/null || true

# The same program with the same two containers over their last minute only
# (about a thirtieth of the lines), drawn in the same table: what the first run
# holds beyond this is what the extra lines cost, without the fixed costs of
# drawing a tab (shaders, glyphs, buffers).
rm -rf "$XDG_DATA_HOME/tarnwick/logs"
printf '%s' "$app_ron" >"$XDG_DATA_HOME/tarnwick/app.ron"
run_tarnwick "demo 60 bulk/${pods[0]}/app,bulk/${pods[1]}/app"
small_lines=""
for _ in $(seq 1 100); do
  sleep 0.5
  now_lines=$(sed 's/\x1b\[[0-9;]*m//g' "$logfile" | { grep -o "Stored lines: [0-9]*" || true; } | tail -n1 | cut -d' ' -f3)
  if [ -n "$now_lines" ] && [ "$now_lines" = "$small_lines" ]; then break; fi
  small_lines=$now_lines
done
# With a long history the last minute may be past its end: an empty tab is
# then the baseline.
[ -n "$small_lines" ] || small_lines=0
sleep 2
small_rss=$(rss_kb "$tw_pid")
kill "$tw_pid"; wait "$tw_pid" 2>/dev/null || true

echo "tarnwick: $expected lines stored ${tw_s}s after the stream started" \
  "($(echo "$end - $start" | bc -l)s from the program's start to the script seeing it," \
  "CPU $(echo "$cpu_ticks / $(getconf CLK_TCK)" | bc -l | cut -c1-6)s)"
echo "ratio tarnwick/kubectl: $(echo "$tw_s / $kubectl_s" | bc -l | cut -c1-5)"
echo "resident: $full_rss kB with $expected lines, $small_rss kB with $small_lines;" \
  "content $(echo "$content / $expected" | bc) bytes a line;" \
  "$(echo "($full_rss - $small_rss) * 1024 / ($expected - $small_lines) - $content / $expected" | bc)" \
  "bytes a stored line over its content"
quarter=$(cat "$work"/kubectl-*.txt | grep -c -E 'request [0-9]*([01][0-9]|2[0-4]) handled' || true)
echo "lines matching the Quarter search: $quarter of $expected"
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
