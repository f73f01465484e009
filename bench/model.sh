#!/usr/bin/env bash
# Frame description decoding (per megabyte of JSON) and path flattening and stroking.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build}"
"$build/bench/velbo-bench-model" --benchmark_min_time=1
