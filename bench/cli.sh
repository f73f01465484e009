#!/usr/bin/env bash
# Wall time of `velbo inspect` and `velbo check` on the 3-scene fixture, a new
# process each time, and where the time of opening goes.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build}"
runs="${RUNS:-10}"
project="$root/tests/fixtures/three-scenes"

time_ms() {
  local start end
  start=$(date +%s%N)
  for _ in $(seq 1 "$runs"); do "$@" > /dev/null; done
  end=$(date +%s%N)
  echo $(( (end - start) / runs / 1000000 ))
}

echo "velbo inspect, new process: $(time_ms "$build/velbo" inspect "$project") ms (mean of $runs)"
echo "velbo check (120 frames), new process: $(time_ms "$build/velbo" check "$project") ms (mean of $runs)"
echo
echo "Inside one process (OpenCold = TypeScript load + transpiles + evaluation; OpenWarm = evaluation only):"
VELBO_BENCH_PROJECT="$project" "$build/bench/velbo-bench-project" --benchmark_min_time=0.5
