#!/usr/bin/env bash
# Wall time of `velbo inspect` and `velbo check` in a new process each time: the
# 3-scene fixture and every template freshly made with `velbo init`. The script
# library comes precompiled with the build, so a run transpiles only project files.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build}"
runs="${RUNS:-10}"
project="$root/tests/fixtures/three-scenes"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

time_ms() {
  local start end
  start=$(date +%s%N)
  for _ in $(seq 1 "$runs"); do "$@" > /dev/null; done
  end=$(date +%s%N)
  echo $(( (end - start) / runs / 1000000 ))
}

echo "velbo inspect, new process: $(time_ms "$build/velbo" inspect "$project") ms (mean of $runs)"
echo "velbo check (120 frames), new process: $(time_ms "$build/velbo" check "$project") ms (mean of $runs)"
for template in dot ruby pulse; do
  "$build/velbo" init "$work/$template" --template "$template" > /dev/null
  echo "velbo inspect of template $template, new process: $(time_ms "$build/velbo" inspect "$work/$template") ms (mean of $runs)"
done

# Cold (the disk cache of compiled modules empty) against warm (filled by the run
# before), wall time and CPU-seconds (user + system) of the process.
measure() {
  python3 - "$@" <<'PY'
import resource, subprocess, sys, time
def cpu():
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)  # kept across exec: take a difference
    return usage.ru_utime + usage.ru_stime
before, start = cpu(), time.monotonic()
subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL, check=True)
print(f"{time.monotonic() - start:.2f} s wall, {cpu() - before:.2f} CPU-s")
PY
}
echo
for template in dot pulse; do
  project="$work/$template"
  for command in inspect render; do
    args=("$command" "$project")
    [ "$command" = render ] && args+=(-o "$work/frame.png" --at 1)
    cold="" warm=""
    for _ in 1 2 3; do
      rm -rf "$work/cache" "$work/frame.png"
      cold+="$(XDG_CACHE_HOME="$work/cache" measure "$build/velbo" "${args[@]}"); "
      rm -f "$work/frame.png"
      warm+="$(XDG_CACHE_HOME="$work/cache" measure "$build/velbo" "${args[@]}"); "
    done
    echo "velbo $command of template $template, cold: $cold"
    echo "velbo $command of template $template, warm: $warm"
  done
done
echo
echo "Inside one process (OpenCold = TypeScript load + project transpiles + evaluation, library precompiled;"
echo "OpenWarm = evaluation only):"
VELBO_BENCH_PROJECT="$project" "$build/bench/velbo-bench-project" --benchmark_min_time=0.5
