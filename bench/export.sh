#!/usr/bin/env bash
# Frames per second of exporting 10 seconds of the gallery fixture (500 paths) at
# 1920×1080, beside the render-only rate (GPU render and readback) and the
# encode-only rate (H.264 of ready frames). The export should approach the slower
# of the two, not their sum.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

start=$(date +%s%N)
"$build/velbo" export "$root/tests/fixtures/gallery" -o "$work/gallery.mp4" --duration 10 > /dev/null 2>&1
end=$(date +%s%N)
ms=$(( (end - start) / 1000000 ))
echo "export, 300 frames at 1920x1080: ${ms} ms, $(( 300 * 1000 / ms )) fps (including opening the project)"
"$build/bench/velbo-bench-render" --benchmark_filter=Render500 2>/dev/null | grep Render500
"$build/bench/velbo-bench-media" --benchmark_filter=Encode 2>/dev/null | grep -i encode || true
