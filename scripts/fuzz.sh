#!/bin/bash
# Fuzzes the frame JSON decoder, the SVG path parser, the shader translator and the library
# preview record reader with the libFuzzer targets that the build makes (tests/fuzz, clang
# with AddressSanitizer):
#   scripts/fuzz.sh [runs per target] [build folder] [target...]
# e.g. scripts/fuzz.sh 2000000. Each target starts from its seeds in tests/fuzz/corpus and
# keeps what it finds in <build>/tests/fuzz/<target>-corpus for the next run.
# CTest runs `scripts/fuzz.sh --check <runs> <build> <target>`: the seeds plus a fixed,
# repeatable series of new inputs, and nothing kept.
set -euo pipefail
check=false
if [ "${1:-}" = --check ]; then
    check=true
    shift
fi
runs=${1:-200000}
root=$(cd "$(dirname "$0")/.." && pwd)
build=${2:-$root/build}
shift $(($# < 2 ? $# : 2))
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(FrameDecoder SVGPath MetalTranslator PreviewRecord)
out="$build/tests/fuzz"
if ! $check; then
    cmake --build "$build" --target velbo-fuzz -j "${JOBS:-$(nproc)}"
fi
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
for target in "${targets[@]}"; do
    binary="$out/$target"
    if [ ! -x "$binary" ]; then
        echo "fuzz: $binary is missing (build the velbo-fuzz target)" >&2
        exit 1
    fi
    seeds="$root/tests/fuzz/corpus/$target"
    if $check; then
        corpus="$scratch/$target"
        options=(-seed=1)
    else
        corpus="$out/$target-corpus"
        options=()
    fi
    mkdir -p "$corpus"
    log="$scratch/$target.log"
    # Bounded inputs and time: a hang is a finding too. A failing input is kept as
    # <build>/tests/fuzz/<target>-crash-… (or -timeout-…, -oom-…).
    if ! "$binary" "${options[@]}" -runs="$runs" -max_len=4096 -timeout=10 -rss_limit_mb=2048 \
            -artifact_prefix="$out/$target-" "$corpus" "$seeds" >"$log" 2>&1; then
        tail -n 80 "$log"
        echo "fuzz: $target failed" >&2
        exit 1
    fi
    echo "$target: $(tail -n 1 "$log")"
done
