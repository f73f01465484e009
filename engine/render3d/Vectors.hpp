/*
 * Plain value types for small vector arithmetic: operators take copies and return new values, so
 * no call changes its operands and no state is shared. Components start at 0, and == compares them
 * exactly, so 0 equals −0 and a NaN component makes a vector unequal to itself. The division
 * operators do not test the divisor; dividing by 0 gives infinities or NaN under IEEE arithmetic,
 * which normalizedOrSelf sidesteps by testing the length first.
 */
#pragma once

#include <array>
#include <cmath>

namespace velbo {

// The 3D renderer's small vectors. World-space values are 64-bit; colours and
// shading scalars that travel to the GPU unchanged are 32-bit (Vec3F).

struct Vec2 {
    double x = 0, y = 0;

    friend Vec2 operator+(Vec2 a, Vec2 b) { return {a.x + b.x, a.y + b.y}; }
    friend Vec2 operator-(Vec2 a, Vec2 b) { return {a.x - b.x, a.y - b.y}; }
    friend Vec2 operator*(Vec2 a, double s) { return {a.x * s, a.y * s}; }
    friend Vec2 operator/(Vec2 a, double s) { return {a.x / s, a.y / s}; }
    friend bool operator==(Vec2, Vec2) = default;
    // Saves the square root when lengths are just compared: (3, 4) gives 25 here and 5 from
    // length().
    double lengthSquared() const { return x * x + y * y; }
    double length() const { return std::sqrt(lengthSquared()); }
};

struct Vec3 {
    double x = 0, y = 0, z = 0;

    friend Vec3 operator+(Vec3 a, Vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
    friend Vec3 operator-(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
    friend Vec3 operator-(Vec3 a) { return {-a.x, -a.y, -a.z}; }
    friend Vec3 operator*(Vec3 a, double s) { return {a.x * s, a.y * s, a.z * s}; }
    friend Vec3 operator*(double s, Vec3 a) { return a * s; }
    friend Vec3 operator/(Vec3 a, double s) { return {a.x / s, a.y / s, a.z / s}; }
    friend bool operator==(Vec3, Vec3) = default;

    double lengthSquared() const { return x * x + y * y + z * z; }
    double length() const { return std::sqrt(lengthSquared()); }
    // Scaled to unit length; unchanged when its length is 0 (never NaN from a zero vector).
    Vec3 normalizedOrSelf() const {
        double l = length();
        return l != 0 ? *this / l : *this;
    }
    static Vec3 of(const std::array<double, 3>& a) { return {a[0], a[1], a[2]}; }
};

inline double dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
// Right-handed and order-dependent: (1, 0, 0) with (0, 1, 0) gives (0, 0, 1), and swapped operands
// give its negative.
inline Vec3 cross(Vec3 a, Vec3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }

struct Vec4 {
    double x = 0, y = 0, z = 0, w = 0;
    friend bool operator==(Vec4, Vec4) = default;
};

struct Vec3F {
    float x = 0, y = 0, z = 0;
    friend bool operator==(Vec3F, Vec3F) = default;
    static Vec3F of(const std::array<float, 3>& a) { return {a[0], a[1], a[2]}; }
};

} // namespace velbo
