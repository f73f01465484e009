#pragma once

#include "engine/base/JSONReader.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace velbo {

struct Command;

// The 3D scene a "scene3d" command carries, decoded with the frame: a malformed world
// fails the whole frame description. Records keep every key as the script wrote it
// (kinds as strings, optional settings absent); the 3D renderer resolves them.
// float32 fields are JSON numbers narrowed to 32-bit floats; vectors take their first
// three (or four) numbers and fail with fewer.
struct World {
    using Vec3 = std::array<double, 3>;
    using Vec3F = std::array<float, 3>;

    struct Light {
        std::string kind; // "directional", "point" or "hemisphere"
        Vec3 pos{};       // a point light's position; otherwise the direction toward the light
        Vec3 colorRGB{};
        std::optional<Vec3> groundRGB;
        double intensity = 0;
        std::optional<bool> castShadow;
        std::optional<double> distance, decay, shadowExtent, shadowNear, shadowFar, shadowBias, shadowRadius;

        static Light decode(JSONValue json, const JSONPath& path);
        friend bool operator==(const Light&, const Light&) = default;
    };

    // A procedural mesh. The whole value keys the mesh cache: numbers compare as IEEE
    // floats (0 equals -0), and presence of `offset` and `points` counts.
    struct Shape {
        std::string kind;
        std::array<double, 4> params{};
        std::optional<Vec3> offset;
        std::optional<std::vector<double>> points; // x, y, z per point (tube) or x, y (extrude)

        static Shape decode(JSONValue json, const JSONPath& path);
        friend bool operator==(const Shape&, const Shape&) = default;
        std::size_t hash() const noexcept;
    };

    struct Material {
        std::int64_t id = 0;
        std::string kind, side, blending;
        Vec3F colorRGB{}, emissiveRGB{}, sheenRGB{};
        float roughness = 0, metalness = 0, clearcoat = 0, clearcoatRoughness = 0, opacity = 0,
              emissiveIntensity = 0, sheen = 0, sheenRoughness = 0, anisotropy = 0, alphaTest = 0;
        bool depthWrite = false, depthTest = false, transparent = false, shadowCatcher = false;
        std::int64_t mapId = 0, normalMapId = 0, roughnessMapId = 0, metalnessMapId = 0, emissiveMapId = 0;

        static Material decode(JSONValue json, const JSONPath& path);
        friend bool operator==(const Material&, const Material&) = default;
    };

    struct Texture {
        std::int64_t id = 0;
        std::string kind; // carried, never read
        std::string key;  // cache key of the pixels
        std::optional<std::int64_t> w, h;
        std::optional<std::vector<Command>> cmds;
        std::optional<std::string> imgSrc;

        static Texture decode(JSONValue json, const JSONPath& path);
        // Defined where Command is complete.
        friend bool operator==(const Texture&, const Texture&);
    };

    struct Instances {
        std::string key;
        std::int64_t count = 0;
        std::optional<std::vector<float>> matrices; // 16 per instance, column-major
        std::optional<std::vector<float>> colors;   // r, g, b, a per instance

        static Instances decode(JSONValue json, const JSONPath& path);
        friend bool operator==(const Instances&, const Instances&) = default;
    };

    struct Sky {
        Vec3F topRGB{}, midRGB{}, botRGB{}, glowDir{}, glowRGB{};
        float glow = 0, stars = 0;

        static Sky decode(JSONValue json, const JSONPath& path);
        friend bool operator==(const Sky&, const Sky&) = default;
    };

    struct Dust {
        std::string key;
        Vec3F colorRGB{};
        float alpha = 0, pixelRatio = 0;
        std::optional<std::vector<float>> positions; // x, y, z per particle
        std::optional<std::vector<float>> seeds;     // one per particle

        static Dust decode(JSONValue json, const JSONPath& path);
        friend bool operator==(const Dust&, const Dust&) = default;
    };

    struct Draw {
        std::int64_t id = 0;
        std::string kind; // "mesh", "sprite", "sky" or "dust"
        double renderOrder = 0;
        std::optional<bool> castShadow, receiveShadow;
        std::optional<Shape> geo;
        std::optional<Material> mat;
        std::optional<Instances> instances;
        std::optional<Sky> sky;
        std::optional<Dust> dust;
        std::vector<double> world; // 16 numbers, column-major, when used

        static Draw decode(JSONValue json, const JSONPath& path);
        friend bool operator==(const Draw&, const Draw&) = default;
    };

    struct Grade {
        float aberration = 0, vignette = 0, grain = 0, fade = 0;
        Vec3F fadeColor{}, tint{};

        static Grade decode(JSONValue json, const JSONPath& path);
        friend bool operator==(const Grade&, const Grade&) = default;
    };

    struct Bloom {
        float strength = 0, radius = 0, threshold = 0;

        static Bloom decode(JSONValue json, const JSONPath& path);
        friend bool operator==(const Bloom&, const Bloom&) = default;
    };

    // Mesh draws sent in bulk: 21 numbers per draw in the frame's record list `batch`.
    struct MeshRun {
        std::int64_t batch = 0;
        std::vector<Material> materials;
        std::vector<Shape> shapes;

        static MeshRun decode(JSONValue json, const JSONPath& path);
        friend bool operator==(const MeshRun&, const MeshRun&) = default;
    };

    std::vector<double> camWorld; // camera to world, 16 numbers when used
    double camFov = 0, camNear = 0, camFar = 0, envBlur = 0;
    float envIntensity = 0, exposure = 0, time = 0;
    bool hasEnv = false, transparent = false, neutralTone = false;
    std::int64_t envPreset = 0;
    std::optional<MeshRun> meshRun;
    std::vector<Draw> draws;
    std::vector<Light> lights;
    std::vector<Texture> textures;
    Grade grade;
    Bloom bloom;

    static World decode(JSONValue json, const JSONPath& path);
    friend bool operator==(const World&, const World&) = default;
};

} // namespace velbo

template <>
struct std::hash<velbo::World::Shape> {
    std::size_t operator()(const velbo::World::Shape& shape) const noexcept { return shape.hash(); }
};

// A world's textures hold canvas commands and a command may hold a world: whichever of
// the two headers comes first, both types are complete once it is read.
#include "Command.hpp"
