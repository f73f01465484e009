#pragma once

#include "Frame3D.hpp"
#include "GeometryData.hpp"
#include "Matrix4.hpp"
#include "engine/model/World.hpp"

#include <cstdint>
#include <span>
#include <unordered_map>

namespace velbo {

// The four conversions of world records into the renderer's types. Each is pure and
// either returns a value or throws a RuzodiError with the format's message; they are
// where every kind string of a world is recognised (exactly, case-sensitive).

// A world's texture ids and the handles of their uploaded textures (0: none).
using TextureTable = std::unordered_map<std::int64_t, std::int64_t>;

// "Unsupported 3D light <kind>"; optional settings take their defaults.
Light3D resolve(const World::Light& light);

// Validates the shape's numbers for its kind, then builds it and applies a non-zero
// offset. "Unsupported 3D geometry <kind>", "Invalid <kind> tessellation" (a segment
// count outside 1 to 2048), "Invalid 3D tube path", "Invalid 3D outline". Nothing is
// built, nor memory taken, before every check of the kind has passed.
GeometryData make(const World::Shape& shape);

// The vertices `make` builds for the shape, after the same checks and failing as it
// does, worked out from its numbers without building it. For an extrusion it is a
// bound from the outline's point count (clean-up may drop points).
std::uint64_t vertexCount(const World::Shape& shape);

// "Unsupported 3D material <kind>"; texture ids become handles through the table.
Material3D resolve(const World::Material& material, const TextureTable& textures);

// Sixteen numbers in column-major order; any other count is "Invalid 3D matrix".
Matrix4 matrix(std::span<const double> numbers);

} // namespace velbo
