#!/usr/bin/env bash
# The CPU canvas drawing the export benchmark's 500-shape scene at 1920×1080: wall time
# and CPU seconds per frame on every core and on one.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build}"
"$build/bench/velbo-bench-raster" "${@:2}"
