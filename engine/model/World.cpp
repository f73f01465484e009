/*
 * Turns the JSON of a 3D scene into plain records, one decode function per record type, with
 * World::decode at the top calling the others for its nested parts. Each decode wraps its object
 * in a JSONRecord and reads fields by their position in a static key list, passing a path along
 * for error messages. The small helpers at the top convert numbers and fixed-length vectors in one
 * way for all records. Shape also supplies a hash that agrees with its equality, so that it can
 * serve as a map key.
 */
#include "World.hpp"

#include "Command.hpp"

#include <cmath>

namespace velbo {

namespace {

// A JSON number held as a 32-bit float; one beyond the float range is refused
// rather than turned into an infinity.
float float32(JSONValue value, const JSONPath& path) {
    double d = JSONReader::number(value, path);
    float f = static_cast<float>(d);
    // The test has to follow the cast, since 1e39 is finite as a double and overflows only as a
    // float. A value too small for a float, such as 1e-50, becomes 0 and is accepted.
    if (std::isinf(f)) JSONReader::mismatch("a 32-bit number", value, path);
    return f;
}

std::vector<float> floats(JSONValue value, const JSONPath& path) { return JSONReader::list(value, path, float32); }

// The first `n` numbers of a list; fewer fail, more are ignored.
template <class T, std::size_t n, class Read>
std::array<T, n> firstNumbers(JSONValue value, const JSONPath& path, Read read, const char* expected) {
    // Checks that the value is a list before its size is used.
    JSONReader::list(value, path);
    if (value.size() < n) JSONReader::mismatch(expected, value, path);
    std::array<T, n> out{};
    value.forEachElement([&](std::uint32_t at, JSONValue item) {
        // Extra elements are passed over without being read, so a fourth entry of a 3-number list
        // may be of any type.
        if (at < n) out[at] = read(item, path.element(at));
    });
    return out;
}

World::Vec3 vec3(JSONValue value, const JSONPath& path) {
    return firstNumbers<double, 3>(value, path, JSONReader::number, "a list of 3 numbers");
}
World::Vec3F vec3f(JSONValue value, const JSONPath& path) {
    return firstNumbers<float, 3>(value, path, float32, "a list of 3 numbers");
}
std::array<double, 4> vec4(JSONValue value, const JSONPath& path) {
    return firstNumbers<double, 4>(value, path, JSONReader::number, "a list of 4 numbers");
}

// Hands the field's own path to the list reader along with its value, so that an error inside the
// list can be traced to that field.
template <class Decode>
auto requiredList(const JSONRecord& r, std::size_t field, Decode decode) {
    return JSONReader::list(r.required(field), r.pathOf(field), decode);
}

// Zero of either sign hashes alike, as the two compare equal.
std::size_t hashNumber(double d) { return std::hash<double>{}(d == 0 ? 0.0 : d); }

// Folds one value into the running seed. The shifted seed takes part in each step, so the result
// depends on the order of the values and not just on which ones occur.
void mix(std::size_t& seed, std::size_t value) { seed ^= value + 0x9e3779b97f4a7c15ull + (seed << 6) + (seed >> 2); }

} // namespace

World::Light World::Light::decode(JSONValue json, const JSONPath& path) {
    // The numbers passed to the readers below are positions in this list: 3 is groundRGB and 11 is
    // shadowBias. A key inserted in the middle shifts every later number, so the list and the
    // calls must change together. The same holds for the other decode functions. Being static, the
    // list is built once, on the first call.
    static const JSONKeys keys{"kind",         "pos",        "colorRGB",  "groundRGB",  "intensity",
                               "castShadow",   "distance",   "decay",     "shadowExtent", "shadowNear",
                               "shadowFar",    "shadowBias", "shadowRadius"};
    JSONRecord r(json, path, keys);
    Light l;
    l.kind = r.text(0);
    l.pos = r.record(1, vec3);
    l.colorRGB = r.record(2, vec3);
    l.groundRGB = r.optionalRecord(3, vec3);
    l.intensity = r.number(4);
    // Settings read with the optional readers stay empty when absent, so the renderer can tell a
    // missing setting from one written as 0 or false.
    l.castShadow = r.optionalFlag(5);
    l.distance = r.optionalNumber(6), l.decay = r.optionalNumber(7);
    l.shadowExtent = r.optionalNumber(8), l.shadowNear = r.optionalNumber(9), l.shadowFar = r.optionalNumber(10);
    l.shadowBias = r.optionalNumber(11), l.shadowRadius = r.optionalNumber(12);
    return l;
}

World::Shape World::Shape::decode(JSONValue json, const JSONPath& path) {
    static const JSONKeys keys{"kind", "params", "offset", "points"};
    JSONRecord r(json, path, keys);
    Shape s;
    s.kind = r.text(0);
    s.params = r.record(1, vec4);
    s.offset = r.optionalRecord(2, vec3);
    s.points = r.optionalNumbers(3);
    return s;
}

// Covers every field that equality compares, and must never include something equality ignores, or
// equal shapes could land in different buckets. The numbers go through hashNumber because 0 and -0
// compare equal while their bits differ.
std::size_t World::Shape::hash() const noexcept {
    std::size_t seed = std::hash<std::string>{}(kind);
    for (double p : params) mix(seed, hashNumber(p));
    // Mixing in presence separates shapes whose numbers alone would agree: an offset of 1, 2, 3
    // without points, and points 1, 2, 3 without an offset. An empty points list also differs from
    // an absent one.
    mix(seed, offset.has_value());
    if (offset)
        for (double o : *offset) mix(seed, hashNumber(o));
    mix(seed, points.has_value());
    if (points) {
        mix(seed, points->size());
        for (double p : *points) mix(seed, hashNumber(p));
    }
    return seed;
}

World::Material World::Material::decode(JSONValue json, const JSONPath& path) {
    static const JSONKeys keys{"id",           "kind",         "side",           "blending",       "colorRGB",
                               "emissiveRGB",  "sheenRGB",     "roughness",      "metalness",      "clearcoat",
                               "clearcoatRoughness", "opacity", "emissiveIntensity", "sheen",       "sheenRoughness",
                               "anisotropy",   "alphaTest",    "depthWrite",     "depthTest",      "transparent",
                               "shadowCatcher", "mapId",       "normalMapId",    "roughnessMapId", "metalnessMapId",
                               "emissiveMapId"};
    JSONRecord r(json, path, keys);
    // Shorthand for a required number narrowed to a float; out-of-range values fail as in float32.
    auto f = [&](std::size_t field) { return r.record(field, float32); };
    Material m;
    // No optional reader is used for a material, so the sender writes out all 26 fields, including
    // map ids it has no use for.
    m.id = r.integer(0);
    m.kind = r.text(1), m.side = r.text(2), m.blending = r.text(3);
    m.colorRGB = r.record(4, vec3f), m.emissiveRGB = r.record(5, vec3f), m.sheenRGB = r.record(6, vec3f);
    m.roughness = f(7), m.metalness = f(8), m.clearcoat = f(9), m.clearcoatRoughness = f(10);
    m.opacity = f(11), m.emissiveIntensity = f(12), m.sheen = f(13), m.sheenRoughness = f(14);
    m.anisotropy = f(15), m.alphaTest = f(16);
    m.depthWrite = r.flag(17), m.depthTest = r.flag(18), m.transparent = r.flag(19), m.shadowCatcher = r.flag(20);
    m.mapId = r.integer(21), m.normalMapId = r.integer(22), m.roughnessMapId = r.integer(23);
    m.metalnessMapId = r.integer(24), m.emissiveMapId = r.integer(25);
    return m;
}

World::Texture World::Texture::decode(JSONValue json, const JSONPath& path) {
    static const JSONKeys keys{"id", "kind", "key", "w", "h", "cmds", "imgSrc"};
    JSONRecord r(json, path, keys);
    Texture t;
    t.id = r.integer(0);
    t.kind = r.text(1);
    t.key = r.text(2);
    t.w = r.optionalInteger(3), t.h = r.optionalInteger(4);
    // The drawing commands are decoded here in full, so a malformed command inside a texture
    // surfaces while the world is decoded and not when the texture is drawn.
    t.cmds = r.optionalRecord(5, Command::decodeList);
    t.imgSrc = r.optionalText(6);
    return t;
}

// Compares field by field, so two textures with the same key but different commands are unequal.
bool operator==(const World::Texture&, const World::Texture&) = default;

World::Instances World::Instances::decode(JSONValue json, const JSONPath& path) {
    static const JSONKeys keys{"key", "count", "matrices", "colors"};
    JSONRecord r(json, path, keys);
    Instances i;
    i.key = r.text(0);
    i.count = r.integer(1);
    // Matrices and colors are each optional on their own, and their lengths are kept as sent,
    // apart from count.
    i.matrices = r.optionalRecord(2, floats);
    i.colors = r.optionalRecord(3, floats);
    return i;
}

World::Sky World::Sky::decode(JSONValue json, const JSONPath& path) {
    // All seven fields are required, and the direction and colors are narrowed to floats like the
    // two scalars.
    static const JSONKeys keys{"topRGB", "midRGB", "botRGB", "glowDir", "glowRGB", "glow", "stars"};
    JSONRecord r(json, path, keys);
    Sky s;
    s.topRGB = r.record(0, vec3f), s.midRGB = r.record(1, vec3f), s.botRGB = r.record(2, vec3f);
    s.glowDir = r.record(3, vec3f), s.glowRGB = r.record(4, vec3f);
    s.glow = r.record(5, float32), s.stars = r.record(6, float32);
    return s;
}

World::Dust World::Dust::decode(JSONValue json, const JSONPath& path) {
    static const JSONKeys keys{"key", "colorRGB", "alpha", "pixelRatio", "positions", "seeds"};
    JSONRecord r(json, path, keys);
    Dust d;
    d.key = r.text(0);
    d.colorRGB = r.record(1, vec3f);
    d.alpha = r.record(2, float32), d.pixelRatio = r.record(3, float32);
    // Positions and seeds may be absent independently of each other; when present, each element
    // must fit a 32-bit float.
    d.positions = r.optionalRecord(4, floats);
    d.seeds = r.optionalRecord(5, floats);
    return d;
}

World::Draw World::Draw::decode(JSONValue json, const JSONPath& path) {
    static const JSONKeys keys{"id",  "kind",      "renderOrder", "castShadow", "receiveShadow", "geo",
                               "mat", "instances", "sky",         "dust",       "world"};
    JSONRecord r(json, path, keys);
    Draw d;
    d.id = r.integer(0);
    d.kind = r.text(1);
    d.renderOrder = r.number(2);
    d.castShadow = r.optionalFlag(3), d.receiveShadow = r.optionalFlag(4);
    // The parts are decoded by presence, not by kind: whichever of the five is in the object is
    // read and checked, even if the draw's kind has no use for it. A new kind that reuses these
    // parts needs no change here.
    d.geo = r.optionalRecord(5, Shape::decode);
    d.mat = r.optionalRecord(6, Material::decode);
    d.instances = r.optionalRecord(7, Instances::decode);
    d.sky = r.optionalRecord(8, Sky::decode);
    d.dust = r.optionalRecord(9, Dust::decode);
    // Kept as doubles and at whatever length was sent, unlike the vectors, which demand a minimum
    // count.
    d.world = JSONReader::numbers(r.required(10), r.pathOf(10));
    return d;
}

World::Grade World::Grade::decode(JSONValue json, const JSONPath& path) {
    static const JSONKeys keys{"aberration", "vignette", "grain", "fade", "fadeColor", "tint"};
    JSONRecord r(json, path, keys);
    Grade g;
    g.aberration = r.record(0, float32), g.vignette = r.record(1, float32);
    g.grain = r.record(2, float32), g.fade = r.record(3, float32);
    g.fadeColor = r.record(4, vec3f), g.tint = r.record(5, vec3f);
    return g;
}

World::Bloom World::Bloom::decode(JSONValue json, const JSONPath& path) {
    static const JSONKeys keys{"strength", "radius", "threshold"};
    JSONRecord r(json, path, keys);
    // The values fill the struct by position, so their order must match the declaration: strength,
    // radius, threshold. Braces also guarantee that they are read from left to right.
    return {r.record(0, float32), r.record(1, float32), r.record(2, float32)};
}

World::MeshRun World::MeshRun::decode(JSONValue json, const JSONPath& path) {
    static const JSONKeys keys{"batch", "materials", "shapes"};
    JSONRecord r(json, path, keys);
    MeshRun m;
    // Only the number of the record list is stored; the draws themselves are not looked up during
    // decoding.
    m.batch = r.integer(0);
    m.materials = requiredList(r, 1, Material::decode);
    m.shapes = requiredList(r, 2, Shape::decode);
    return m;
}

// Fills a local value and returns it only after the last field is read, so a failure on the way
// leaves no half-decoded world. Camera values stay doubles, while the environment, exposure and
// time values are narrowed to floats.
World World::decode(JSONValue json, const JSONPath& path) {
    static const JSONKeys keys{"camWorld",  "camFov",      "camNear",  "camFar", "envBlur",  "envIntensity",
                               "exposure",  "time",        "hasEnv",   "transparent", "neutralTone", "envPreset",
                               "meshRun",   "draws",       "lights",   "textures", "grade",  "bloom"};
    JSONRecord r(json, path, keys);
    World w;
    w.camWorld = JSONReader::numbers(r.required(0), r.pathOf(0));
    w.camFov = r.number(1), w.camNear = r.number(2), w.camFar = r.number(3), w.envBlur = r.number(4);
    w.envIntensity = r.record(5, float32), w.exposure = r.record(6, float32), w.time = r.record(7, float32);
    w.hasEnv = r.flag(8), w.transparent = r.flag(9), w.neutralTone = r.flag(10);
    w.envPreset = r.integer(11);
    w.meshRun = r.optionalRecord(12, MeshRun::decode);
    // Draws, lights and textures must be present even when there are none, in which case an empty
    // list is sent; meshRun alone may be left out.
    w.draws = requiredList(r, 13, Draw::decode);
    w.lights = requiredList(r, 14, Light::decode);
    w.textures = requiredList(r, 15, Texture::decode);
    w.grade = r.record(16, Grade::decode);
    w.bloom = r.record(17, Bloom::decode);
    return w;
}

} // namespace velbo
