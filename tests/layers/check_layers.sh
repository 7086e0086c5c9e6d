#!/usr/bin/env bash
# Builds each layer probe: "control_" probes must build, every other probe must
# fail because its header is not found from that layer.
set -uo pipefail
build_dir=$1
shift
failed=0
for probe in "$@"; do
  target=${probe%%|*}
  header=${probe#*|}
  output=$(cmake --build "$build_dir" --target "$target" 2>&1)
  status=$?
  if [[ $target == layer_probe_control_* ]]; then
    if [ "$status" -ne 0 ]; then
      echo "FAIL $target: should build"; echo "$output" | tail -20; failed=1
    else
      echo "ok   $target builds"
    fi
  elif [ "$status" -eq 0 ]; then
    echo "FAIL $target: $header is reachable"; failed=1
  elif ! grep -q "$header: No such file or directory" <<<"$output"; then
    echo "FAIL $target: failed for another reason"; echo "$output" | tail -20; failed=1
  else
    echo "ok   $target: $header not found"
  fi
done
exit $failed
