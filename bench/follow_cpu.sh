#!/usr/bin/env bash
# CPU of Tarnwick following every pod of the demo cluster in one log tab, under
# Xvfb's software renderer with the pointer outside the window: the cost of
# steady following. Usage: bench/follow_cpu.sh BUILD_DIR [SECONDS] [DEMO_BUILD_DIR]
# (DEMO_BUILD_DIR: where tarnwick-demo-cluster comes from, when BUILD_DIR has none).
set -euo pipefail
build=$(cd "$1" && pwd)
seconds=${2:-30}
demo_build=$(cd "${3:-$1}" && pwd)
here=$(cd "$(dirname "$0")/../tests/smoke" && pwd)
# shellcheck source=../tests/smoke/window_lib.sh
source "$here/window_lib.sh"
start_xvfb

"$demo_build/tools/demo_cluster/tarnwick-demo-cluster" --kubeconfig "$work/kubeconfig" >"$work/demo.log" 2>&1 &
pids+=($!)
for _ in $(seq 1 600); do [ -s "$work/kubeconfig" ] && break; sleep 0.1; done
[ -s "$work/kubeconfig" ] || { echo "demo cluster wrote no kubeconfig"; cat "$work/demo.log"; exit 1; }

# Every running container of every pod, as "Load logs" with all pods ticked would ask.
spec=$(kubectl --kubeconfig "$work/kubeconfig" get pods -A -o json |
  python3 -c '
import json, sys
items = json.load(sys.stdin)["items"]
print(len(items), file=sys.stderr)
print(",".join(p["metadata"]["namespace"] + "/" + p["metadata"]["name"] + "/" + c["name"]
               for p in items for c in p["spec"]["containers"]))' 2>"$work/podcount")
echo "pods: $(cat "$work/podcount"), containers: $(echo "$spec" | tr ',' '\n' | wc -l)"

export HOME="$work/home" XDG_DATA_HOME="$work/data" KUBECONFIG="$work/kubeconfig"
mkdir -p "$HOME"
# The test hook that loads the pods lives in its own program (builds from
# before it had it in tarnwick itself).
binary="$build/bench/tarnwick_test_hooks"
[ -x "$binary" ] || binary="$build/tarnwick"
TARNWICK_TEST_LOAD_PODS="demo 3600 $spec" "$binary" >"$work/stdout.log" 2>"$work/stderr.log" &
tw=$!
pids+=("$tw")
wait_for_window "$tw"
# Away from the window, then let the history load and settle.
xdotool mousemove 1915 1075
sleep 20
ticks() { awk '{print $14 + $15}' "/proc/$tw/stat"; }
# Ticks per thread name (the name holds no spaces in our threads).
thread_ticks() {
  for t in /proc/"$tw"/task/*; do
    awk '{print $2, $14 + $15}' "$t/stat"
  done | awk '{sum[$1] += $2} END {for (n in sum) print n, sum[n]}' | sort
}
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
thread_ticks >"$work/threads0"
t0=$(ticks)
sleep "$seconds"
t1=$(ticks)
thread_ticks >"$work/threads1"
hz=$(getconf CLK_TCK)
[ -z "${FOLLOW_SHOT:-}" ] || xwd -root -silent | convert xwd:- -crop 1600x300+0+0 "$FOLLOW_SHOT"
echo "load average before/after: $load_before / $(cut -d' ' -f1-3 /proc/loadavg)"
echo "by thread (ticks of $(getconf CLK_TCK)/s):"
join -a2 -e0 -o 0,1.2,2.2 "$work/threads0" "$work/threads1" | awk '$3 - $2 > 0 {printf "  %-20s %d\n", $1, $3 - $2}'
echo "CPU while following: $(echo "100 * ($t1 - $t0) / $hz / $seconds" | bc -l | cut -c1-5) % of a core over ${seconds}s"
