#pragma once

#include "engine/render3d/Frame3D.hpp"
#include "engine/render3d/Renderer3D.hpp"
#include "engine/render3d/Resources3D.hpp"

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace velbo::test {

// A 3D frame rendered into an RGBA8 target and read back: bytes as the output passes
// wrote them (sRGB-encoded, alpha straight for opaque frames).
struct Rendered3D {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;

    std::array<int, 4> at(int x, int y) const;
    // Mean of the red, green and blue bytes.
    double brightness(int x, int y) const;
    // For looking at: $VELBO_TEST_PNG_DIR/<name>.png when that variable is set.
    void save(const std::string& name) const;
};

// Renders on a fresh command buffer, commits and waits; GPU errors fail the test.
Rendered3D render(Renderer3D& renderer, const Frame3D& frame, const Resources3D& resources);

// A camera at `eye` looking at `target` with +y up, as a camera-to-world matrix.
Matrix4 lookAt(Vec3 eye, Vec3 target);
// Translation, uniform or per-axis scale.
Matrix4 translation(Vec3 offset);
Matrix4 scale(Vec3 factors);

// The pixel (x right, y down, centres at .5) where a world point lands.
std::array<double, 2> project(const Frame3D& frame, Vec3 point);

} // namespace velbo::test
