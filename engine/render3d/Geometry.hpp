#pragma once

#include "GeometryData.hpp"
#include "Vectors.hpp"

#include <cstdint>
#include <span>
#include <vector>

namespace velbo {

// How an outline becomes a solid: the lids `depth` apart, and `bevelSegments` steps
// of a rounded bevel (0: none) reaching `bevelThickness` beyond each lid along z and
// pushing the outline `bevelSize` outwards.
struct ExtrudeOptions {
    std::int64_t bevelSegments = 0;
    double depth = 0;
    double bevelThickness = 0;
    double bevelSize = 0;
};

// The procedural mesh builders. All work in 64-bit floats and store 32-bit floats;
// for positive sizes triangles wind counter-clockwise seen from the side their normals
// point to, +y is up and flat faces map (0, 0) to the lower left. Pure functions.
//
// Degenerate sizes give finite meshes: a cylinder of height 0 takes the limit of its
// side normals (straight up or down where the radii differ, outward where they are
// equal), a torus of tube radius 0 the direction from its centre circle, a circle of
// radius 0 the texture coordinates of the unit circle, and segment counts below 1
// count as 1. A zero-length normal stays (0, 0, 0) wherever the builders leave it so.
namespace Geometry {

// The shared unit quad of sprites: (±0.5, ±0.5, 0), zero normals, six indices.
const GeometryData& spriteQuad();
// A width × height quad in the xy plane, facing +z.
GeometryData plane(double width, double height);
// A disc in the xy plane of at least 3 segments.
GeometryData circle(double radius, std::int64_t segments);
// A box of 24 vertices; a negative size mirrors it.
GeometryData box(double width, double height, double depth);
// A capped cylinder or cone along y; a radius of 0 (or below) leaves that end open.
GeometryData cylinder(double topRadius, double bottomRadius, double height, std::int64_t radialSegments);
// A UV sphere of at least 3 × 2 segments.
GeometryData sphere(double radius, std::int64_t widthSegments, std::int64_t heightSegments);
// A torus around z.
GeometryData torus(double radius, double tubeRadius, std::int64_t radialSegments, std::int64_t tubularSegments);
// A tube of circles swept along a centripetal Catmull–Rom curve through the path
// (at least two points); a closed tube's last ring repeats its first.
GeometryData tube(std::vector<Vec3> path, bool closed, std::int64_t tubularSegments, double radius,
                  std::int64_t radialSegments);
// The outline as front and back lids with side walls and an optional bevel: a plain
// triangle list, flat-shaded, texture coordinates all (0, 0).
GeometryData extrude(std::vector<Vec2> outline, const ExtrudeOptions& options);
// The tangent of a vertex of unit (or zero) normal n whose position moves along du
// as its first texture coordinate grows and along dv as its second one does. Where du
// has no part across n, the direction comes from dv, and failing that it is the x axis
// (the y axis for normals near x) made perpendicular to n, so a mesh without texture
// coordinates still gets a steady direction.
Tangent tangent(Vec3 n, Vec3 du, Vec3 dv);
// One flat normal per vertex of a triangle list (nine numbers per triangle).
std::vector<double> faceNormals(std::span<const double> positions);
// Points for dust: each particle's seed travels as its first texture coordinate.
GeometryData points(std::span<const float> positions, std::span<const float> seeds);
// Removes, in place, outline points that lie on top of the point kept before them,
// the last compared with the first.
void mergeOverlapping(std::vector<Vec2>& outline);

} // namespace Geometry

} // namespace velbo
