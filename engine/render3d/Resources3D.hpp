#pragma once

#include "GeometryData.hpp"
#include "Vectors.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <unordered_map>

namespace velbo {

class GPUBuffer;
class GPUCommandBuffer;
class GPUImage;

// The GPU objects 3D frames name by handle: meshes, instance buffers and textures.
// One counter hands out handles for all three, from 1 (0 means none); entries are never
// changed or removed, a store is dropped whole. Used by one thread at a time.
class Resources3D {
public:
    // Vertex buffers 0 to 3 of the scene programs, and the triangle indices.
    struct Mesh {
        std::shared_ptr<GPUBuffer> position; // three 32-bit floats per vertex
        std::shared_ptr<GPUBuffer> normal;   // three per vertex
        std::shared_ptr<GPUBuffer> uv;       // two per vertex
        std::shared_ptr<GPUBuffer> tangent;  // four per vertex
        std::shared_ptr<GPUBuffer> index;    // 32-bit, or none
        std::int64_t count = 0;              // indices when indexed, else vertices
        Vec3 center;                         // of the positions' bounds; (0, 0, 0) when empty

        Mesh() = default;
        // Uploads the lists; an empty list becomes a 16-byte placeholder, and normals,
        // texture coordinates or tangents shorter than the positions are padded with zeros
        // (a zero tangent: the shader finds its own) so that no vertex is ever read outside
        // its buffer. Throws "Invalid 3D mesh" for positions that are not whole triples or
        // indices past the last vertex.
        explicit Mesh(const GeometryData& data);
        // Binds the four vertex buffers.
        void bindVertices(GPUCommandBuffer& commands) const;
    };

    struct InstanceData {
        std::int64_t count = 0;
        bool hasColors = false;                // a colour list was given, even an empty one
        std::shared_ptr<GPUBuffer> transforms; // one column-major 4×4 matrix per instance
        std::shared_ptr<GPUBuffer> colors;     // one RGBA per instance, or none
    };

    // A texture as a program samples it: decoded from sRGB, or (unorm) as stored.
    struct TextureView {
        std::shared_ptr<GPUImage> image;
        bool unorm = false;
        friend bool operator==(const TextureView&, const TextureView&) = default;
    };

    std::unordered_map<std::int64_t, Mesh> meshes;
    std::unordered_map<std::int64_t, InstanceData> instances;
    // RGBA8 sRGB with a full mip chain, also viewable as UNORM.
    std::unordered_map<std::int64_t, std::shared_ptr<GPUImage>> textures;
    std::int64_t next = 1;

    // Stores a new mesh of the data under the next handle.
    std::int64_t addMesh(const GeometryData& data);
    // 16 numbers per instance; colours, when given, 4 per instance. No matrices make a
    // 64-byte placeholder and count 0, which every pass skips.
    std::int64_t addInstances(std::span<const float> matrices, std::optional<std::span<const float>> colors);
    // Copies a painted canvas image (premultiplied BGRA8) into a new sampled texture and
    // builds its mipmaps, encoded on `commands`, which the caller commits.
    std::int64_t addTexture(const std::shared_ptr<GPUImage>& source, GPUCommandBuffer& commands);

    // Colour and emissive maps read decoded; data maps (normal, roughness, metalness) as
    // stored, through a view of the same texture.
    std::optional<TextureView> texture(std::int64_t handle) const;
    std::optional<TextureView> linearTexture(std::int64_t handle) const;

    // Bytes held: every buffer's length and every texture's allocation (mipmaps included).
    std::int64_t liveBytes() const;
};

} // namespace velbo
