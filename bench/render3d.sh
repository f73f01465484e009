#!/usr/bin/env bash
# 3D rendering cost, on lavapipe unless VK_DRIVER_FILES names another driver.
#
# 1. One 3D frame (120 physical meshes, shadow, bloom, grade) at 640×360 and 1920×1080:
#    wall time and process CPU-seconds per frame, rendered and waited for; and the cost
#    of recording the frame alone (skipped with ORBIT_ONLY=1).
# 2. The bundled orbit example as a user runs it (machine load noted first; CPU-seconds
#    are the figure to compare on a shared machine):
#    - a 1-s export at 1920×1080 (30 frames): CPU-seconds (user + system) in all and per
#      frame, start-up included, wall frames per second and peak memory; with perf, the
#      profile's top items by library;
#    - memory over a film: peak of a 1-s and a 6-s export at 480 wide, which stay within
#      150 MB of each other;
#    - `velbo bench` at 960 wide from 1 s, 10 frames and 80: peak memory and milliseconds
#      per frame, neither growing with the count.
#
#   bench/render3d.sh [build] [benchmark options]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build}"
export VK_DRIVER_FILES="${VK_DRIVER_FILES:-/usr/share/vulkan/icd.d/lvp_icd.x86_64.json}"
if [ -z "${ORBIT_ONLY:-}" ]; then
  "$build/bench/velbo-bench-render3d" --benchmark_min_time=2 --benchmark_counters_tabular=true "${@:2}"
fi

orbit="$root/examples/orbit"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
echo "machine load: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"

# Runs a command, printing "<user+system CPU-s> <wall s> <peak KB>".
measure() {
  /usr/bin/time -f "%U %S %e %M" -o "$work/time" "$@" > /dev/null 2> "$work/stderr" || { cat "$work/stderr" >&2; exit 1; }
  awk '{ printf "%.2f %.2f %d\n", $1 + $2, $3, $4 }' "$work/time"
}

profile=()
if command -v perf > /dev/null && perf record -q -o "$work/probe.data" -F 99 -- true > /dev/null 2>&1; then
  profile=(perf record -q -F 499 -o "$work/export.data" --)
fi
read -r cpu wall peak < <(measure "${profile[@]}" "$build/velbo" export "$orbit" -o "$work/orbit.mp4" --duration 1)
awk -v c="$cpu" -v w="$wall" -v p="$peak" 'BEGIN {
  printf "orbit 1-s export, 1920x1080: %.1f CPU-s, %.3f CPU-s per frame, %.1f fps wall, peak %d MB\n", c, c / 30, 30 / w, p / 1024 }'
if [ ${#profile[@]} -gt 0 ]; then
  echo "  profile by library (self time):"
  perf report -i "$work/export.data" --no-children --sort dso -g none 2> /dev/null | grep -v '^#' | grep '%' | head -6 |
    sed 's/^/   /'
  echo "  by thread:"
  perf report -i "$work/export.data" --no-children --sort comm -g none 2> /dev/null | grep -v '^#' | grep '%' |
    sed 's/llvmpipe-[0-9]*/llvmpipe (rasteriser threads)/' |
    awk '{ share[$2 " " $3 " " $4] += $1 } END { for (k in share) printf "    %5.1f%%  %s\n", share[k], k }' | sort -rn | head -4
fi

for seconds in 1 6; do
  read -r cpu wall peak < <(measure "$build/velbo" export "$orbit" -o "$work/small$seconds.mp4" --duration "$seconds" --width 480)
  echo "orbit ${seconds}-s export, 480 wide: peak $((peak / 1024)) MB, $cpu CPU-s"
done

for frames in 10 80; do
  /usr/bin/time -f "%M" -o "$work/time" "$build/velbo" bench "$orbit" --width 960 --at 1 --frames "$frames" > "$work/bench.json"
  ms=$(python3 -c "import json, sys; print(round(json.load(open(sys.argv[1]))['avgMs']))" "$work/bench.json")
  echo "velbo bench orbit, 960 wide, $frames frames: peak $(( $(cat "$work/time") / 1024 )) MB, $ms ms per frame"
done
