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
