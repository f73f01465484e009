#pragma once

#include "Vectors.hpp"

#include <array>
#include <span>

namespace velbo {

// A 4×4 matrix of 64-bit floats, stored column-major like every matrix of a 3D
// scene: m[4·c + r] is row r of column c, so numbers 13 to 15 (from 1) of an affine
// transform are its translation.
struct Matrix4 {
    std::array<double, 16> m{};

    static Matrix4 identity();
    // The sixteen numbers in column-major order.
    static Matrix4 columnMajor(std::span<const double, 16> numbers);
    static Matrix4 columns(Vec4 c0, Vec4 c1, Vec4 c2, Vec4 c3);

    double operator()(int row, int column) const { return m[static_cast<std::size_t>(4 * column + row)]; }
    double& operator()(int row, int column) { return m[static_cast<std::size_t>(4 * column + row)]; }
    Vec4 column(int c) const;

    friend Matrix4 operator*(const Matrix4& a, const Matrix4& b);
    friend Vec4 operator*(const Matrix4& a, Vec4 v);
    friend bool operator==(const Matrix4&, const Matrix4&) = default;

    double determinant() const;
    // The inverse by cofactors; a singular matrix gives non-finite numbers, as the
    // platform's inverse does: callers that care test the determinant first.
    Matrix4 inverse() const;
    Matrix4 transposed() const;
    // Narrowed element by element (rounding to nearest) for a GPU block; still column-major.
    std::array<float, 16> narrowed() const;
};

} // namespace velbo
