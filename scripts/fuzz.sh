#!/bin/bash
# Fuzzes the frame JSON decoder, the SVG path parser and the shader translator with libFuzzer (clang, with
# AddressSanitizer): scripts/fuzz.sh [runs per target] [build folder]. CTest runs a
# few thousand; run it longer by hand, e.g. scripts/fuzz.sh 2000000.
set -euo pipefail
runs=${1:-200000}
root=$(cd "$(dirname "$0")/.." && pwd)
out=${2:-$root/build/fuzz}
mkdir -p "$out/objects"
flags=(-std=c++20 -O1 -g -fsanitize=address,fuzzer-no-link -fno-omit-frame-pointer -I"$root" $(pkg-config --cflags polyclipping librsvg-2.0 libpng))
libs=($(pkg-config --libs icu-uc icu-i18n polyclipping libpng libjpeg libwebp librsvg-2.0 zlib libcrypto) -lgif)
# The engine's model, shader translator and base, one object a source (cached by ccache), two at a time.
export root out
printf '%s\n' "$root"/engine/model/*.cpp "$root"/engine/msl/*.cpp "$root"/engine/base/*.cpp |
    xargs -P 2 -I{} sh -c 'o="$out/objects/$(basename "$(dirname {})")-$(basename {} .cpp).o"; ccache clang++ '"${flags[*]}"' -c {} -o "$o"'
for target in FrameDecoder SVGPath MetalTranslator; do
    binary="$out/$target"
    clang++ "${flags[@]}" -fsanitize=fuzzer "$root/tests/fuzz/${target}Fuzz.cpp" "$out"/objects/*.o "${libs[@]}" -o "$binary"
    corpus="$out/$target-corpus"
    mkdir -p "$corpus"
    # The translator starts from a whole program, so that mutations reach past the tokenizer.
    if [ "$target" = MetalTranslator ] && [ ! -e "$corpus/seed.metal" ]; then
        cat > "$corpus/seed.metal" <<'METAL'
#include <metal_stdlib>
using namespace metal;
#define TWICE(x) ((x) * 2.0)
struct Uniforms { float scale; float4 tint; };
struct V { float4 position [[position]]; float2 uv; };
vertex V vmain(uint id [[vertex_id]], constant Uniforms& u [[buffer(0)]]) {
    float2 corner = float2(float(id & 1u), float(id >> 1));
    V v; v.position = float4(corner * TWICE(u.scale) - 1.0, 0.0, 1.0); v.uv = corner; return v;
}
fragment float4 fmain(V in [[stage_in]], texture2d<float> image [[texture(0)]], sampler s [[sampler(0)]],
                      constant Uniforms& u [[buffer(0)]]) {
    float3 c = image.sample(s, in.uv).rgb;
    for (int i = 0; i < 3; ++i) { c = mix(c, u.tint.rgb, 0.25); }
    return float4(c * smoothstep(0.0, 1.0, length(in.uv - 0.5)), 1.0);
}
METAL
    fi
    # Bounded inputs and time: a hang is a finding too.
    "$binary" -runs="$runs" -max_len=4096 -timeout=10 -rss_limit_mb=2048 "$corpus" 2>&1 | tail -n 2
done
