#pragma once

#include "Vectors.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace velbo {

// A vertex's tangent: the unit direction in which its first texture coordinate grows,
// perpendicular to the normal, and the handedness (±1) that turns cross(normal,
// direction) into the direction in which the second one grows. A zero direction: none.
struct Tangent {
    Vec3 direction;
    double handedness = 1;
};

// A CPU mesh as the GPU takes it: 32-bit positions, normals (x, y, z each), texture
// coordinates (u, v) and tangents (x, y, z, handedness), and optionally three 32-bit
// vertex numbers per triangle; without indices the vertices are taken three per triangle
// (one per point for a point cloud). Tangents may be absent (empty).
struct GeometryData {
    std::vector<float> positions;
    std::vector<float> normals;
    std::vector<float> uvs;
    std::vector<float> tangents;
    std::optional<std::vector<std::uint32_t>> indices;

    GeometryData() = default;
    // Every number narrowed to the nearest 32-bit float, every index to 32 bits.
    GeometryData(std::span<const double> xyz, std::span<const double> normalXYZ, std::span<const double> uv,
                 std::optional<std::span<const std::int64_t>> triangles);

    // Appends one vertex, each number narrowed to 32 bits as it is stored.
    void append(Vec3 position, Vec3 normal, Tangent tangent, double u, double v) {
        for (double x : {position.x, position.y, position.z}) positions.push_back(static_cast<float>(x));
        for (double x : {normal.x, normal.y, normal.z}) normals.push_back(static_cast<float>(x));
        uvs.push_back(static_cast<float>(u));
        uvs.push_back(static_cast<float>(v));
        const Vec3& t = tangent.direction;
        for (double x : {t.x, t.y, t.z, tangent.handedness}) tangents.push_back(static_cast<float>(x));
    }

    std::size_t vertexCount() const { return positions.size() / 3; }
    // Triangles of an indexed or plain triangle mesh.
    std::size_t triangleCount() const { return indices ? indices->size() / 3 : vertexCount() / 3; }

    // The same mesh with every position moved; each coordinate is added in 64 bits and
    // narrowed once.
    GeometryData translated(double dx, double dy, double dz) const;

    friend bool operator==(const GeometryData&, const GeometryData&) = default;
};

} // namespace velbo
