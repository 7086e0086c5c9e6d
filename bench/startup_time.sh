#!/usr/bin/env bash
# Time from starting the real binary to its first mapped window, to the first
# paint into it and to its first frame (the interface drawn, not only the
# window's colour), and the CPU time it used until that frame, under Xvfb with its
# software renderer, alternating with a baseline binary in the same run. Usage:
#   bench/startup_time.sh BUILD_DIR [BASELINE_BUILD_DIR] [RUNS]
# Each run starts with a fresh data directory and a kubeconfig whose one
# context points at a closed port. The program is pinned to one core
# (STARTUP_CORES=all lets it use every core, as a user's machine would).
set -euo pipefail
build=$(cd "$1" && pwd)
baseline=${2:+$(cd "$2" && pwd)}
runs=${3:-10}
here=$(cd "$(dirname "$0")" && pwd)

work=$(mktemp -d)
xvfb_pid=""
cleanup() {
  [ -z "$xvfb_pid" ] || { kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true; }
  rm -rf "$work"
}
trap cleanup EXIT

# A black root (-br): only a drawn frame lights the window's centre.
display=""
for n in $(seq 341 390); do
  if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then display=":$n"; break; fi
done
[ -n "$display" ] || { echo "no free X display"; exit 1; }
Xvfb "$display" -screen 0 1920x1080x24 -br -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
export DISPLAY=$display
for _ in $(seq 1 300); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done

cat >"$work/kubeconfig" <<'KUBECONFIG'
apiVersion: v1
kind: Config
clusters:
- name: closed
  cluster: {server: "https://127.0.0.1:9"}
users:
- name: nobody
  user: {token: "x"}
contexts:
- name: closed
  context: {cluster: closed, user: nobody}
current-context: closed
KUBECONFIG

pin=(taskset -c 1)
[ "${STARTUP_CORES:-1}" != all ] || pin=()

one_run() {  # BINARY: prints "MAP_MS FRAME_MS CPU_MS PAINT_MS"
  rm -rf "$work/home" "$work/data"
  mkdir -p "$work/home" "$work/data"
  HOME="$work/home" XDG_DATA_HOME="$work/data" KUBECONFIG="$work/kubeconfig" \
    python3 "$here/first_frame.py" "${pin[@]}" "$1"
}

median() { sort -n | awk '{a[NR] = $1} END {print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2}'; }

echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
for i in $(seq 1 "$runs"); do
  if [ -n "$baseline" ]; then
    read -r m f c p <<<"$(one_run "$baseline/tarnwick")"
    echo "baseline $m $f $c $p" | tee -a "$work/results"
  fi
  read -r m f c p <<<"$(one_run "$build/tarnwick")"
  echo "build $m $f $c $p" | tee -a "$work/results"
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
for who in baseline build; do
  grep -q "^$who " "$work/results" || continue
  echo "$who: median to window $(awk -v w="$who" '$1 == w {print $2}' "$work/results" | median) ms," \
    "to first paint $(awk -v w="$who" '$1 == w {print $5}' "$work/results" | median) ms," \
    "to first frame $(awk -v w="$who" '$1 == w {print $3}' "$work/results" | median) ms," \
    "CPU until then $(awk -v w="$who" '$1 == w {print $4}' "$work/results" | median) ms"
done
