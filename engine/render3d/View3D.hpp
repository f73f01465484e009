#pragma once

#include "Matrix4.hpp"

namespace velbo {

// The camera handed to the draw encoder.
struct View3D {
    Matrix4 view; // world to camera: the inverse of the frame's camera transform
    Matrix4 proj; // perspective with clip depth −1 at near to +1 at far

    // A right-handed projection; `fov` is the vertical field of view in degrees.
    static Matrix4 perspective(double fov, double aspect, double near, double far);

    // `proj` with clip depth moved to 0…1 (z becomes 0.5·z + 0.5·w): what every GPU
    // block receives. Clip space keeps y up here, as the matrices are written; the
    // viewport of the main pass flips y once for Vulkan, whose framebuffer y runs
    // down, so nothing else in the chain changes sign.
    Matrix4 projMetal() const;

    friend bool operator==(const View3D&, const View3D&) = default;
};

} // namespace velbo
