#!/usr/bin/env bash
# Time of one 1920×1080 frame on the GPU layer: 4× multisampled stencil-then-cover
# fills, resolve and readback, waited for frame by frame and with two frames in
# flight. Runs on lavapipe unless VK_DRIVER_FILES names another driver.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build}"
export VK_DRIVER_FILES="${VK_DRIVER_FILES:-/usr/share/vulkan/icd.d/lvp_icd.x86_64.json}"
"$build/bench/velbo-bench-gpu" --benchmark_min_time=2
