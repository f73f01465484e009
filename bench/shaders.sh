#!/usr/bin/env bash
# Translating and compiling the paper effect's program, and the cached lookup later
# draws pay. Runs on lavapipe unless VK_DRIVER_FILES names another driver.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build}"
export VK_DRIVER_FILES="${VK_DRIVER_FILES:-/usr/share/vulkan/icd.d/lvp_icd.x86_64.json}"
"$build/bench/velbo-bench-shaders" --benchmark_min_time=1
