#pragma once

#include "Matrix4.hpp"
#include "Vectors.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace velbo {

// One resolved 3D frame and its parts: plain values that name GPU resources only
// by integer handles (0: none), so a frame is built and kept without a GPU.

// An enumeration from its raw value 0, 1, 2, …; any other number gives none.
template <class Enum, std::int64_t count>
constexpr std::optional<Enum> enumFromRaw(std::int64_t raw) {
    if (raw < 0 || raw >= count) return std::nullopt;
    return static_cast<Enum>(raw);
}

enum class EnvironmentPreset3D : std::uint8_t { room, studio, obsidian, sunset };
inline constexpr std::array<EnvironmentPreset3D, 4> allEnvironmentPresets3D{
    EnvironmentPreset3D::room, EnvironmentPreset3D::studio, EnvironmentPreset3D::obsidian,
    EnvironmentPreset3D::sunset};
constexpr std::optional<EnvironmentPreset3D> environmentPreset3D(std::int64_t raw) {
    return enumFromRaw<EnvironmentPreset3D, 4>(raw);
}

struct Light3D {
    enum class Kind : std::uint8_t { hemisphere, directional, point };
    static constexpr std::optional<Kind> kindFromRaw(std::int64_t raw) { return enumFromRaw<Kind, 3>(raw); }

    Kind kind = Kind::hemisphere;
    Vec3 color;  // already multiplied by the light's intensity
    Vec3 ground; // of a hemisphere light, multiplied by the intensity
    // A point light's position; for directional and hemisphere lights the direction
    // from the origin toward the light.
    Vec3 position;
    double distance = 0;
    double decay = 2;
    bool castShadow = false;
    double shadowExtent = 10;
    double shadowNear = 0.5;
    double shadowFar = 50;
    double shadowBias = 0.0015;
    double shadowRadius = 2;

    friend bool operator==(const Light3D&, const Light3D&) = default;
};

// The default value is the material of a draw whose world entry has none.
struct Material3D {
    enum class Kind : std::uint8_t { physical, basic, sprite, shadow };
    // `doubleSided` draws both faces (the word itself is taken by the language).
    enum class Side : std::uint8_t { front, back, doubleSided };
    enum class Blending : std::uint8_t { normal, additive };
    static constexpr std::optional<Kind> kindFromRaw(std::int64_t raw) { return enumFromRaw<Kind, 4>(raw); }
    static constexpr std::optional<Side> sideFromRaw(std::int64_t raw) { return enumFromRaw<Side, 3>(raw); }
    static constexpr std::optional<Blending> blendingFromRaw(std::int64_t raw) {
        return enumFromRaw<Blending, 2>(raw);
    }

    std::int64_t id = 0;
    Kind kind = Kind::basic;
    Vec3F color{1, 1, 1};
    float opacity = 1;
    bool transparent = false;
    Side side = Side::front;
    Blending blending = Blending::normal;
    bool depthWrite = true;
    bool depthTest = true;
    float alphaTest = 0;
    std::int64_t map = 0;
    std::int64_t normalMap = 0;
    std::int64_t roughnessMap = 0;
    std::int64_t metalnessMap = 0;
    std::int64_t emissiveMap = 0;
    Vec3F emissive;
    float emissiveIntensity = 1;
    bool shadowCatcher = false;
    float roughness = 1;
    float metalness = 0;
    float clearcoat = 0;
    float clearcoatRoughness = 0;
    float sheen = 0;
    Vec3F sheenColor;
    float sheenRoughness = 1;
    float anisotropy = 0;

    friend bool operator==(const Material3D&, const Material3D&) = default;
};

struct Sky3D {
    Vec3F top, mid, bottom;
    Vec3F glowDirection{0, 0, -1};
    Vec3F glowColor;
    float glow = 0;
    float stars = 0;

    friend bool operator==(const Sky3D&, const Sky3D&) = default;
};

struct Dust3D {
    Vec3F color{1, 1, 1};
    float alpha = 0; // draws at 0 or below are dropped before they get here
    float pixelRatio = 1;

    friend bool operator==(const Dust3D&, const Dust3D&) = default;
};

struct Draw3D {
    enum class Kind : std::uint8_t { mesh, sprite, sky, dust };
    static constexpr std::optional<Kind> kindFromRaw(std::int64_t raw) { return enumFromRaw<Kind, 4>(raw); }

    Kind kind = Kind::mesh;
    std::int64_t geometry = 0;  // mesh handle (mesh and dust draws); 0 for sprites and skies
    std::int64_t instances = 0; // instance buffer handle; 0 = not instanced
    Material3D material;
    double renderOrder = 0; // second ordering key, ascending
    double groupOrder = 0;  // first ordering key; always 0 from a world
    std::int64_t id = 0;    // last tie-break
    Matrix4 world = Matrix4::identity(); // model to world
    bool castShadow = false;
    bool receiveShadow = false;
    Sky3D sky;
    Dust3D dust;

    friend bool operator==(const Draw3D&, const Draw3D&) = default;
};

struct Frame3D {
    std::int64_t width = 1;  // targets are at least 1 pixel wide
    std::int64_t height = 1;
    Matrix4 cameraWorld = Matrix4::identity(); // camera to world; the camera looks along its −Z, +Y up
    double fov = 50; // vertical, degrees
    double near = 0.1;
    double far = 2000;
    std::vector<Light3D> lights;
    std::optional<double> environment; // blur sigma; absent: no environment map (0 is a map)
    EnvironmentPreset3D environmentPreset = EnvironmentPreset3D::room;
    float environmentIntensity = 1;
    bool neutralToneMapping = true;
    float exposure = 1;
    float bloomStrength = 0; // bloom runs only above 0
    float bloomRadius = 0;
    float bloomThreshold = 0;
    float aberration = 0; // not 0: the two-step output
    float vignette = 0;
    float grain = 0;
    float fade = 0;
    Vec3F fadeColor;
    Vec3F tint{1, 1, 1};
    float time = 0;
    bool transparent = false;
    std::vector<Draw3D> draws; // in the order the world gave them; the main pass sorts its own copy

    friend bool operator==(const Frame3D&, const Frame3D&) = default;
};

} // namespace velbo
