/*
 * Turns the 64-bit numbers of the mesh builders into the 32-bit arrays of a mesh, and makes moved
 * copies whose other arrays stay as they were.
 */
#include "GeometryData.hpp"

namespace velbo {

namespace {

std::vector<float> narrowed(std::span<const double> values) {
    std::vector<float> out(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) out[i] = static_cast<float>(values[i]);
    return out;
}

} // namespace

GeometryData::GeometryData(std::span<const double> xyz, std::span<const double> normalXYZ,
                           std::span<const double> uv, std::optional<std::span<const std::int64_t>> triangles)
    : positions(narrowed(xyz)), normals(narrowed(normalXYZ)), uvs(narrowed(uv)) {
    if (triangles) {
        // A list that is given but empty still makes the mesh indexed: triangleCount() is then 0
        // instead of a third of the vertices.
        indices.emplace();
        indices->reserve(triangles->size());
        for (std::int64_t i : *triangles) indices->push_back(static_cast<std::uint32_t>(i));
    }
}

GeometryData GeometryData::translated(double dx, double dy, double dz) const {
    GeometryData out = *this;
    const double d[3] = {dx, dy, dz};
    // i % 3 picks the axis: element 7 is the y of the third vertex, so it moves by dy.
    for (std::size_t i = 0; i < out.positions.size(); ++i)
        out.positions[i] = static_cast<float>(static_cast<double>(positions[i]) + d[i % 3]);
    return out;
}

} // namespace velbo
