/*
 * Builds the camera's projection from a symmetric frustum and remaps its clip depth for the GPU.
 */
#include "View3D.hpp"

#include <cmath>

namespace velbo {

Matrix4 View3D::perspective(double fov, double aspect, double near, double far) {
    constexpr double pi = 3.141592653589793;
    // Half the angle in radians: 90° gives t = 1, so near 1 and aspect 2 span left −2 to right 2.
    double t = std::tan(fov * pi / 360);
    double top = near * t;
    double height = 2 * top;
    double left = -aspect * height / 2;
    double right = aspect * height + left;
    double bottom = top - height;
    return Matrix4::columns({2 * near / (right - left), 0, 0, 0}, {0, 2 * near / (top - bottom), 0, 0},
                            {(right + left) / (right - left), (top + bottom) / (top - bottom),
                             -(far + near) / (far - near), -1},
                            {0, 0, -2 * far * near / (far - near), 0});
}

Matrix4 View3D::projMetal() const {
    // Multiplied from the left so that it acts on clip coordinates: z = −w becomes 0.
    static const Matrix4 depthHalf = Matrix4::columns({1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 0.5, 0}, {0, 0, 0.5, 1});
    return depthHalf * proj;
}

} // namespace velbo
