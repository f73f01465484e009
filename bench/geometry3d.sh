#!/usr/bin/env bash
# The 3D renderer's CPU work: a tube along a 10,000-point path (64 and 2048 segments),
# a 10,000-point outline cut into triangles with and without 20 holes, the same outline
# extruded with a bevel, and a 256 × 128 sphere. Wall time and process CPU time per build.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build}"
"$build/bench/velbo-bench-geometry3d" --benchmark_min_time=1
