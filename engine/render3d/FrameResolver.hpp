#pragma once

#include "Frame3D.hpp"
#include "GeometryData.hpp"
#include "WorldResolution.hpp"
#include "engine/model/World.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

namespace velbo {

// The CPU half of the mesh bridge: checks a world in the format's order, resolves it
// into one Frame3D, and keeps the bridge's caches from frame to frame — meshes under
// their shape's value, textures, instance sets and dust clouds under the script's keys
// (one namespace). Whatever is uploaded goes through a Store, which the GPU half
// implements; nothing here touches a device, so the whole walk is testable alone.
//
// Checks run in this order and the first failure is reported: target size and camera;
// camWorld; the lights; the textures; the mesh run; then each draw (its matrix, its
// material, its kind and what that kind needs); then the vertices of all the world's
// meshes together. Meshes are built only after every check has passed; textures,
// instance sets and dust built before a failure stay cached. One resolver serves one
// thread at a time.
class FrameResolver {
public:
    // The GPU resources that frames name by handle (positive, from one counter that
    // starts at 1).
    class Store {
    public:
        virtual ~Store() = default;
        // The memory the store holds, in bytes.
        virtual std::int64_t liveBytes() const = 0;
        // Drops every resource; handles start again at 1.
        virtual void clear() = 0;
        virtual std::int64_t addMesh(const GeometryData& mesh) = 0;
        // Paints the texture (its image, or its commands on a w × h canvas) and uploads
        // it; throws the painter's errors ("Invalid 3D texture <key>", "Invalid 3D image").
        virtual std::int64_t addTexture(const World::Texture& texture) = 0;
        // 16 numbers per instance and, unless empty, 4 colour numbers per instance.
        virtual std::int64_t addInstances(std::span<const float> matrices, std::span<const float> colors) = 0;
    };

    // Above this many bytes (mesh sources included) every cached resource is dropped at
    // the start of a render.
    static constexpr std::int64_t budgetBytes = 192 * 1024 * 1024;
    static constexpr std::int64_t maxTargetSize = 16384;
    static constexpr std::size_t recordSize = 21;
    // The vertices all the meshes of one world may have together, each distinct shape
    // counted once: what a 4K picture can show, with room to spare, and at most about a
    // gigabyte of vertex and index data while a frame is built.
    static constexpr std::uint64_t maxWorldVertices = 4'000'000;

    // "Invalid 3D viewport or camera" unless 1 ≤ width, height ≤ 16384 and
    // 0 < camFov < 180, 0 < camNear < camFar (a NaN fails).
    static void checkViewport(const World& world, std::int64_t width, std::int64_t height);

    // The frame of `world` at width × height pixels. `records` are the numeric record
    // lists the script handed over this frame, which a mesh run names by index.
    Frame3D resolve(const World& world, std::int64_t width, std::int64_t height,
                    std::span<const std::vector<double>> records, Store& store);

    // Drops the script keys that name any of these handles, so their next use builds
    // them again.
    void forget(std::span<const std::int64_t> handles);

    // The estimate of memory held for shape meshes beyond the store.
    std::int64_t sourceBytes() const { return sourceBytes_; }

private:
    // A mesh already built: its handle and vertices.
    struct Built {
        std::int64_t handle = 0;
        std::uint64_t vertices = 0;
    };
    class FrameShapes;

    // The handle stored under a script's key, or the one `build` makes on first use.
    template <class Build>
    std::int64_t keyed(const std::string& key, Build build);
    // A stand-in handle (negative) for the shape's mesh, which `buildMeshes` replaces.
    std::int64_t geometry(const World::Shape& shape, FrameShapes& shapes);
    // Checks the frame's total of vertices, builds the meshes not cached yet and puts
    // their handles in the draws.
    void buildMeshes(FrameShapes& shapes, Frame3D& frame, Store& store);
    void append(const World::MeshRun& run, const TextureTable& textures,
                std::span<const std::vector<double>> records, Frame3D& frame, FrameShapes& shapes);
    std::int64_t instances(const World::Instances& instances, Store& store);
    std::int64_t dust(const World::Dust& dust, Store& store);

    std::unordered_map<std::string, std::int64_t> handles_;
    std::unordered_map<World::Shape, Built> meshes_;
    std::int64_t sourceBytes_ = 0;
};

} // namespace velbo
