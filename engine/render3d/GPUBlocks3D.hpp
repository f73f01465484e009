#pragma once

#include <array>

namespace velbo {

// The parameter blocks of the 3D programs, byte for byte as the programs read them:
// 32-bit floats in 16-byte vectors, matrices column-major.

using Float4 = std::array<float, 4>;
using Float16 = std::array<float, 16>;

// Per frame, for every scene draw (uniform binding 0).
struct FrameU {
    Float16 view;
    Float16 projection;  // clip depth 0…1
    Float4 lighting;     // number of lights, index of the shadow-casting light or −1, 0, 0
    Float4 environment;  // 1 when an atlas is bound, its intensity, 0, 0
    Float4 clock;        // time, 0, 0, 0
    Float16 shadowMatrix; // or the identity
    Float4 shadow;       // 1, bias, step, 0 with a shadow; zeros without
};
static_assert(sizeof(FrameU) == 256);

// Per draw (dynamic uniform binding 1).
struct DrawU {
    Float16 model;
    Float16 modelView;
    Float16 normalMatrix; // transposed inverse of the model-view's upper 3 × 3, in a 4 × 4
    Float4 flags;         // drawn from the back, double-sided, receives the shadow, instance colours
};
static_assert(sizeof(DrawU) == 208);

// Mesh and sprite materials (push block).
struct MaterialU {
    Float4 color;    // colour, opacity
    Float4 surface;  // roughness, metalness, clearcoat, clearcoat roughness
    Float4 sheen;    // sheen colour × sheen, sheen roughness
    Float4 options;  // anisotropy, alpha test, colour map bound, blending off
    Float4 lobes;    // clearcoat > 0, sheen > 0, anisotropy > 0, 0
    Float4 emissive; // emissive × intensity, any of them non-zero
    Float4 maps;     // normal, roughness, metalness, emissive map bound
};
static_assert(sizeof(MaterialU) == 112);

// Sky draws (push block).
struct SkyU {
    Float4 top;
    Float4 mid;
    Float4 bottom;
    Float4 glowDirection;
    Float4 glowColor;
    Float4 amounts; // glow, stars, 0, 0
};
static_assert(sizeof(SkyU) == 96);

// Dust draws (push block, both stages).
struct DustU {
    Float4 color;   // colour, alpha
    Float4 options; // pixel ratio, 0, 0, 0
};
static_assert(sizeof(DustU) == 32);

// One light (storage binding 2), in view space.
struct LightU {
    Float4 color;  // colour × intensity, kind (0 hemisphere, 1 directional, 2 point)
    Float4 vector; // unit direction towards the light, or a point light's position
    Float4 params; // distance, decay, 0, 0
    Float4 ground; // ground colour, 0
};
static_assert(sizeof(LightU) == 64);

} // namespace velbo
