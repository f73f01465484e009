#!/usr/bin/env bash
# Frames per second of rendering 500 paths and 100,000 batched discs at 1920×1080
# on the GPU (render and readback, no encoding), where the time of a frame goes; the 3D example
# (examples/orbit) at 1920×1080 and 1280×720 with the time of its shadow, main, bloom and
# output passes; and text layout of a
# 2,000-character paragraph, cold and with cached lines.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build}"
"$build/bench/velbo-bench-render" "${@:2}"
