#!/usr/bin/env bash
# One 3D frame (120 physical meshes, shadow, bloom, grade) at 640×360 and 1920×1080:
# wall time and process CPU-seconds per frame, rendered and waited for; and the cost of
# recording the frame alone. Runs on lavapipe unless VK_DRIVER_FILES names another driver.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build}"
export VK_DRIVER_FILES="${VK_DRIVER_FILES:-/usr/share/vulkan/icd.d/lvp_icd.x86_64.json}"
"$build/bench/velbo-bench-render3d" --benchmark_min_time=2 --benchmark_counters_tabular=true "${@:2}"
