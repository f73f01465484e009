#!/bin/bash
# Fuzzes the frame JSON decoder and the SVG path parser with libFuzzer (clang, with
# AddressSanitizer): scripts/fuzz.sh [runs per target] [build folder]. CTest runs a
# few thousand; run it longer by hand, e.g. scripts/fuzz.sh 2000000.
set -euo pipefail
runs=${1:-200000}
root=$(cd "$(dirname "$0")/.." && pwd)
out=${2:-$root/build/fuzz}
mkdir -p "$out/objects"
flags=(-std=c++20 -O1 -g -fsanitize=address,fuzzer-no-link -fno-omit-frame-pointer -I"$root" $(pkg-config --cflags polyclipping librsvg-2.0 libpng))
libs=($(pkg-config --libs icu-uc icu-i18n polyclipping libpng libjpeg libwebp librsvg-2.0 zlib libcrypto) -lgif)
# The engine's model and base, one object a source (cached by ccache), two at a time.
export root out
printf '%s\n' "$root"/engine/model/*.cpp "$root"/engine/base/*.cpp |
    xargs -P 2 -I{} sh -c 'o="$out/objects/$(basename "$(dirname {})")-$(basename {} .cpp).o"; ccache clang++ '"${flags[*]}"' -c {} -o "$o"'
for target in FrameDecoder SVGPath; do
    binary="$out/$target"
    clang++ "${flags[@]}" -fsanitize=fuzzer "$root/tests/fuzz/${target}Fuzz.cpp" "$out"/objects/*.o "${libs[@]}" -o "$binary"
    corpus="$out/$target-corpus"
    mkdir -p "$corpus"
    # Bounded inputs and time: a hang is a finding too.
    "$binary" -runs="$runs" -max_len=4096 -timeout=10 -rss_limit_mb=2048 "$corpus" 2>&1 | tail -n 2
done
