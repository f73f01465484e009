/*
 * Checks how FrameResolver turns a decoded world and its Canvas records into a Frame3D, and what
 * it asks its store to build on the way. Each test edits the JSON of a minimal world and passes it
 * through Render, which keeps one resolver and one store between calls, so a second call shows
 * what was cached. The store builds nothing real: it logs requests and hands out rising numbers,
 * so a handle in the frame also tells when its resource was asked for. The tests cover the order
 * of failures, the copied fields, reuse by key, the byte budget and the vertex limit.
 */
#include "engine/render3d/FrameResolver.hpp"

#include "engine/base/RuzodiError.hpp"
#include "tests/support/ProjectFiles.hpp"
#include "tests/support/WorldJSON.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace velbo {
namespace {

using test::errorOf;
using test::WorldJSON;
using json = nlohmann::json;

// A store that counts what it is asked to build, and paints textures the way the
// painter checks them.
struct CountingStore : FrameResolver::Store {
    // The next handle, shared by meshes, textures and instance sets, so handles show the order of
    // building across all three. It starts at 1; the frame uses 0 for no map or no geometry.
    std::int64_t next = 1;
    // Nothing here adds to this when a resource is built; a test sets it by hand to bring the
    // store to its budget.
    std::int64_t live = 0;
    int clears = 0;
    std::vector<std::size_t> meshVertices;
    std::vector<std::string> painted;
    // Both numbers are lengths in floats: two instances log 32 and 8, at 16 for a matrix and 4 for
    // a colour.
    std::vector<std::pair<std::size_t, std::size_t>> instanceSets; // numbers of matrices, colours

    std::int64_t liveBytes() const override { return live; }
    void clear() override {
        // Handles start again at 1, but the logs stay, so a test can count builds from before and
        // after a clear together.
        ++clears;
        next = 1;
        live = 0;
    }
    std::int64_t addMesh(const GeometryData &mesh) override {
        meshVertices.push_back(mesh.vertexCount());
        return next++;
    }
    std::int64_t addTexture(const World::Texture &texture) override {
        // A canvas needs commands and both sides from 1 to 16384. The optionals are tested before
        // they are read, so a missing side makes the texture invalid and does no harm. A texture
        // with an image source passes without these.
        bool canvas = texture.cmds && texture.w && texture.h && *texture.w >= 1 && *texture.w <= 16384 &&
                      *texture.h >= 1 && *texture.h <= 16384;
        // Thrown before the key is logged or a handle used, so a refused texture leaves no trace
        // in the store.
        if (!texture.imgSrc && !canvas) throw RuzodiError("Invalid 3D texture " + texture.key);
        painted.push_back(texture.key);
        return next++;
    }
    std::int64_t addInstances(std::span<const float> matrices, std::span<const float> colors) override {
        instanceSets.emplace_back(matrices.size(), colors.size());
        return next++;
    }
};

json with(json record, const std::string &key, json value) {
    // The record came in by value, so the caller's stays as it was and calls can be nested to
    // change several keys.
    record[key] = std::move(value);
    return record;
}

json mesh(json geo = WorldJSON::shape("box", {1, 1, 1, 0})) { return with(WorldJSON::draw("mesh"), "geo", geo); }

json canvasTexture(int id, const std::string &key) {
    return {{"id", id}, {"kind", "canvas"}, {"key", key}, {"w", 4}, {"h", 4}, {"cmds", json::array()}};
}

json instances(int count, std::size_t matrices, std::optional<std::size_t> colors = {}) {
    // The matrix numbers are given apart from the count, so a test can make them disagree: 3
    // instances need 48, and 47 must fail.
    json set = {{"key", "set"}, {"count", count}, {"matrices", std::vector<double>(matrices, 1.0)}};
    if (colors) set["colors"] = std::vector<double>(*colors, 1.0);
    return set;
}

json dust(double alpha, std::size_t positions, std::size_t seeds) {
    // Positions take three numbers for each seed; 6 positions with 3 seeds is the mismatch that a
    // test feeds in.
    return {{"key", "dust"},
            {"colorRGB", {1, 1, 1}},
            {"alpha", alpha},
            {"pixelRatio", 1},
            {"positions", std::vector<double>(positions, 0.0)},
            {"seeds", std::vector<double>(seeds, 0.0)}};
}

json meshRun(std::int64_t batch, json materials = json::array({WorldJSON::material("basic")})) {
    // The batch is an index into the list of record arrays passed to resolve. Materials and shapes
    // are what the records' own indexes point into, here one box and, by default, one material.
    return {{"batch", batch}, {"materials", materials}, {"shapes", {WorldJSON::shape("box", {1, 1, 1, 0})}}};
}

// One mesh record: id, order, material, shape, flags and a matrix.
std::vector<double> record(double id, double material = 0, double shape = 0, double flags = 0, double scale = 1) {
    // 21 numbers: five of header, then a 4 by 4 matrix with the scale on its diagonal and a last
    // number of 1. Even at scale 0 that last number stays 1.
    return {id, 0, material, shape, flags, scale, 0, 0, 0, 0, scale, 0, 0, 0, 0, scale, 0, 0, 0, 0, 1};
}

std::vector<double> join(std::initializer_list<std::vector<double>> records) {
    // The lengths are not checked, so a short piece can be added on purpose: two records and one
    // more number make 43, which is no multiple of 21.
    std::vector<double> out;
    for (const auto &r : records) out.insert(out.end(), r.begin(), r.end());
    return out;
}

// One resolver with the store it fills. They stay paired over calls, since the handles the
// resolver remembers mean something in this store alone.
struct Render {
    FrameResolver resolver;
    CountingStore store;
    // One array for each batch, kept between calls until a test replaces it.
    std::vector<std::vector<double>> records;

    Frame3D operator()(const json &world, std::int64_t width = 64, std::int64_t height = 48) {
        return resolver.resolve(WorldJSON::decode(world), width, height, records, store);
    }
};

TEST(FrameResolverTest, ReportsTheFirstFailureInOrder) {
    const double inf = std::numeric_limits<double>::infinity();
    json spot = WorldJSON::light("spot");
    // All 16 numbers are zero, so the draw is skipped before its unsupported kind is looked at.
    json zero = with(WorldJSON::draw("cube"), "world", std::vector<double>(16, 0.0));
    struct Case {
        std::string name;
        std::vector<std::pair<std::string, json>> changes; // JSON pointers into the minimal world
        // Empty when the world must resolve without an error.
        std::string message;
        std::vector<double> records = {};
        std::int64_t width = 64;
    };
    // Many cases hold two faults, and the message tells which check comes first. A record's
    // numbers are checked as finite whole indexes, then as references into the run, then as a
    // finite matrix. A world draw has its matrix length checked first, then the skip for a zero
    // matrix, then its material, then its kind.
    const Case cases[] = {
        {"fov 180 before a bad light",
         {{"/camFov", 180}, {"/lights", json::array({spot})}},
         "Invalid 3D viewport or camera"},
        {"fov 0", {{"/camFov", 0}}, "Invalid 3D viewport or camera"},
        {"near = far", {{"/camNear", 5}, {"/camFar", 5}}, "Invalid 3D viewport or camera"},
        {"near 0", {{"/camNear", 0}}, "Invalid 3D viewport or camera"},
        {"near beyond far", {{"/camNear", 6}, {"/camFar", 5}}, "Invalid 3D viewport or camera"},
        {"width 0", {}, "Invalid 3D viewport or camera", {}, 0},
        {"width 16385", {}, "Invalid 3D viewport or camera", {}, 16385},
        {"width 16384", {}, "", {}, 16384},
        {"camWorld of 15 before a bad light",
         {{"/camWorld", std::vector<double>(15, 1.0)}, {"/lights", json::array({spot})}},
         "Invalid 3D matrix"},
        {"a bad light before a bad draw",
         {{"/lights", json::array({WorldJSON::light("point"), spot})},
          {"/draws", json::array({WorldJSON::draw("cube")})}},
         "Unsupported 3D light spot"},
        {"the first bad light",
         {{"/lights", json::array({WorldJSON::light("area"), spot})}},
         "Unsupported 3D light area"},
        {"a bad texture before a missing batch",
         {{"/textures", json::array({{{"id", 1}, {"kind", "canvas"}, {"key", "sign"}}})}, {"/meshRun", meshRun(0)}},
         "Invalid 3D texture sign"},
        {"run materials before the batch",
         {{"/meshRun", meshRun(3, json::array({WorldJSON::material("toon")}))}},
         "Unsupported 3D material toon"},
        {"a missing batch before a bad draw",
         {{"/meshRun", meshRun(1)}, {"/draws", json::array({WorldJSON::draw("cube")})}},
         "Missing Canvas records"},
        {"a negative batch", {{"/meshRun", meshRun(-1)}}, "Missing Canvas records"},
        {"43 numbers", {{"/meshRun", meshRun(0)}}, "Invalid 3D mesh records", join({record(1), record(2), {0}})},
        {"an infinite id", {{"/meshRun", meshRun(0)}}, "Invalid canvas record", record(inf, 9)},
        {"a fractional id", {{"/meshRun", meshRun(0)}}, "Invalid canvas index", record(1.5, 9)},
        {"an id of 2^63", {{"/meshRun", meshRun(0)}}, "Invalid canvas index", record(9223372036854775808.0)},
        {"a fractional index before an infinite matrix",
         {{"/meshRun", meshRun(0)}},
         "Invalid canvas index",
         record(1, 0, 0.5, 0, inf)},
        {"flags 4", {{"/meshRun", meshRun(0)}}, "Invalid 3D mesh reference", record(1, 0, 0, 4)},
        {"material 1 of 1", {{"/meshRun", meshRun(0)}}, "Invalid 3D mesh reference", record(1, 1)},
        {"shape -1", {{"/meshRun", meshRun(0)}}, "Invalid 3D mesh reference", record(1, 0, -1)},
        {"references before the matrix",
         {{"/meshRun", meshRun(0)}},
         "Invalid 3D mesh reference",
         record(1, 0, 1, 0, inf)},
        {"an infinite matrix", {{"/meshRun", meshRun(0)}}, "Invalid canvas record", record(1, 0, 0, 0, inf)},
        {"the run before the draws",
         {{"/meshRun", meshRun(0)}, {"/draws", json::array({WorldJSON::draw("cube")})}},
         "Invalid canvas record",
         record(1, 0, 0, 0, inf)},
        {"a draw matrix of 17 before its material",
         {{"/draws", json::array({with(with(WorldJSON::draw("mesh"), "world", std::vector<double>(17, 1.0)), "mat",
                                       WorldJSON::material("toon"))})}},
         "Invalid 3D matrix"},
        {"a zero matrix skips even a bad kind", {{"/draws", json::array({zero})}}, ""},
        {"the material before the kind",
         {{"/draws", json::array({with(WorldJSON::draw("cube"), "mat", WorldJSON::material("toon"))})}},
         "Unsupported 3D material toon"},
        {"the material of a sprite",
         {{"/draws", json::array({with(WorldJSON::draw("sprite"), "mat", WorldJSON::material("Basic"))})}},
         "Unsupported 3D material Basic"},
        {"draws in order",
         {{"/draws", json::array({WorldJSON::draw("cube"), WorldJSON::draw("sky")})}},
         "Unsupported 3D primitive cube"},
        {"mesh without geo", {{"/draws", json::array({WorldJSON::draw("mesh")})}}, "Missing 3D geometry"},
        {"mesh of an unknown shape",
         {{"/draws", json::array({mesh(WorldJSON::shape("Sphere", {1, 8, 8, 0}))})}},
         "Unsupported 3D geometry Sphere"},
        {"sphere tessellation",
         {{"/draws", json::array({mesh(WorldJSON::shape("sphere", {1, 0.5, 8, 0}))})}},
         "Invalid sphere tessellation"},
        {"tube of 5 numbers",
         {{"/draws", json::array({mesh(WorldJSON::shape("tube", {0, 8, 1, 8}, {0, 0, 0, 1, 1}))})}},
         "Invalid 3D tube path"},
        {"extrude w 256.5",
         {{"/draws", json::array({mesh(WorldJSON::shape("extrude", {1, 0, 0, 256.5}, {0, 0, 1, 0, 0, 1}))})}},
         "Invalid 3D outline"},
        {"sky without sky", {{"/draws", json::array({WorldJSON::draw("sky")})}}, "Missing sky"},
        {"dust without dust", {{"/draws", json::array({WorldJSON::draw("dust")})}}, "Missing dust"},
        {"Mesh", {{"/draws", json::array({WorldJSON::draw("Mesh")})}}, "Unsupported 3D primitive Mesh"},
        {"47 matrix numbers for 3",
         {{"/draws", json::array({with(mesh(), "instances", instances(3, 47))})}},
         "Invalid instance matrices"},
        {"no matrices",
         {{"/draws", json::array({with(mesh(), "instances", with(instances(1, 0), "matrices", nullptr))})}},
         "Invalid instance matrices"},
        {"count -1",
         {{"/draws", json::array({with(mesh(), "instances", instances(-1, 16))})}},
         "Invalid instance matrices"},
        {"11 colour numbers for 3",
         {{"/draws", json::array({with(mesh(), "instances", instances(3, 50, 11))})}},
         "Invalid instance colors"},
        {"count 0 reads no data", {{"/draws", json::array({with(mesh(), "instances", instances(0, 0))})}}, ""},
        {"a bad shape behind count 0",
         {{"/draws", json::array({with(mesh(WorldJSON::shape("cone", {1, 1, 1, 1})), "instances", instances(0, 0))})}},
         "Unsupported 3D geometry cone"},
        {"dust positions for 2 of 3 seeds",
         {{"/draws", json::array({with(WorldJSON::draw("dust"), "dust", dust(1, 6, 3))})}},
         "Invalid dust particles"},
        {"dust without positions",
         {{"/draws", json::array({with(WorldJSON::draw("dust"), "dust", with(dust(1, 0, 0), "positions", nullptr))})}},
         "Invalid dust particles"},
        {"invisible dust reads no data",
         {{"/draws", json::array({with(WorldJSON::draw("dust"), "dust", with(dust(0, 0, 0), "seeds", nullptr))})}},
         ""},
    };
    for (const Case &c : cases) {
        json world = WorldJSON::minimal();
        // Sets the value at the pointer and leaves the rest of the minimal world valid, so nothing
        // but the listed changes can fail.
        for (const auto &[pointer, value] : c.changes) world[json::json_pointer(pointer)] = value;
        // A new resolver for each case, so nothing cached by an earlier one can hide a failure.
        Render render;
        // Batch 0 exists even when the case lists no records; it is then empty. Batches 1, 3 and
        // -1 are the missing ones.
        render.records = {c.records};
        EXPECT_EQ(errorOf([&] { render(world, c.width); }), c.message) << c.name;
    }
}

TEST(FrameResolverTest, FillsTheFrameFromTheWorld) {
    json w = WorldJSON::minimal();
    // Merges into the minimal world: keys not named here, such as camWorld, keep their values.
    w.update({{"camFov", 35},
              {"camNear", 0.5},
              {"camFar", 80},
              {"envIntensity", 0.5},
              {"exposure", 1.25},
              {"time", 2.5},
              {"transparent", true},
              {"neutralTone", false},
              {"hasEnv", true},
              {"envBlur", 0},
              {"envPreset", 2},
              {"lights", {WorldJSON::light("hemisphere")}},
              {"grade",
               {{"aberration", 0.1},
                {"vignette", 0.2},
                {"grain", 0.3},
                {"fade", 0.4},
                {"fadeColor", {0.1, 0.2, 0.3}},
                {"tint", {0.9, 0.8, 0.7}}}},
              {"bloom", {{"strength", 1.5}, {"radius", 0.4}, {"threshold", 0.8}}}});
    json sky = with(WorldJSON::draw("sky", 5), "sky",
                    {{"topRGB", {0, 0, 1}},
                     {"midRGB", {0, 1, 0}},
                     {"botRGB", {1, 0, 0}},
                     {"glowDir", {0, 1, 0}},
                     {"glowRGB", {1, 1, 0}},
                     {"glow", 0.5},
                     {"stars", 3}});
    json sprite = with(with(WorldJSON::draw("sprite", 6), "castShadow", true), "renderOrder", -2);
    w["draws"] = {sky, sprite, with(WorldJSON::draw("dust", 7), "dust", dust(0.5, 3, 1))};
    w["meshRun"] = meshRun(0);

    Render render;
    // Flag 1 casts a shadow and flag 2 receives one, so 3 does both. Record 12 has scale 0 and
    // gives no draw, although the last number of its matrix is 1.
    render.records = {join({record(11, 0, 0, 3, 2), record(12, 0, 0, 1, 0), record(13, 0, 0, 2)})};
    Frame3D f = render(w, 320, 180);
    EXPECT_EQ(f.width, 320);
    EXPECT_EQ(f.height, 180);
    // Row 2, column 3 is the camera's z position, taken from the minimal world.
    EXPECT_EQ(f.cameraWorld(2, 3), 5);
    EXPECT_EQ(f.fov, 35);
    EXPECT_EQ(f.near, 0.5);
    EXPECT_EQ(f.far, 80);
    ASSERT_EQ(f.lights.size(), 1u);
    EXPECT_EQ(f.lights[0].kind, Light3D::Kind::hemisphere);
    EXPECT_EQ(f.environment, 0.0); // present: blur 0 is still an environment
    EXPECT_EQ(f.environmentPreset, EnvironmentPreset3D::obsidian);
    EXPECT_EQ(f.environmentIntensity, 0.5f);
    EXPECT_FALSE(f.neutralToneMapping);
    EXPECT_EQ(f.exposure, 1.25f);
    EXPECT_EQ(f.bloomStrength, 1.5f);
    EXPECT_EQ(f.bloomRadius, 0.4f);
    EXPECT_EQ(f.bloomThreshold, 0.8f);
    EXPECT_EQ(f.aberration, 0.1f);
    EXPECT_EQ(f.fade, 0.4f);
    EXPECT_EQ(f.fadeColor, (Vec3F{0.1f, 0.2f, 0.3f}));
    EXPECT_EQ(f.tint, (Vec3F{0.9f, 0.8f, 0.7f}));
    EXPECT_EQ(f.time, 2.5f);
    EXPECT_TRUE(f.transparent);

    // The run's draws first (the one with a zero matrix skipped), then the world's.
    ASSERT_EQ(f.draws.size(), 5u);
    EXPECT_EQ(f.draws[0].id, 11);
    EXPECT_TRUE(f.draws[0].castShadow && f.draws[0].receiveShadow);
    EXPECT_EQ(f.draws[0].world(0, 0), 2);
    EXPECT_EQ(f.draws[0].material.kind, Material3D::Kind::basic);
    EXPECT_EQ(f.draws[1].id, 13);
    EXPECT_FALSE(f.draws[1].castShadow);
    EXPECT_TRUE(f.draws[1].receiveShadow);
    // Both records name shape 0, so they share one handle.
    EXPECT_EQ(f.draws[0].geometry, f.draws[1].geometry);
    EXPECT_EQ(f.draws[2].kind, Draw3D::Kind::sky);
    // The sky has no mesh in the store, and 0 stands for none.
    EXPECT_EQ(f.draws[2].geometry, 0);
    EXPECT_EQ(f.draws[2].sky.glowColor, (Vec3F{1, 1, 0}));
    EXPECT_EQ(f.draws[2].sky.stars, 3);
    EXPECT_EQ(f.draws[3].kind, Draw3D::Kind::sprite);
    EXPECT_EQ(f.draws[3].renderOrder, -2);
    EXPECT_TRUE(f.draws[3].castShadow);
    EXPECT_EQ(f.draws[3].material, Material3D{}); // the default material
    EXPECT_EQ(f.draws[4].kind, Draw3D::Kind::dust);
    EXPECT_EQ(f.draws[4].dust.alpha, 0.5f);
    // The dust as its draw is read; one box for both records once the world is checked.
    EXPECT_EQ(render.store.meshVertices, (std::vector<std::size_t>{1, 24}));

    for (auto [preset, hasEnv] : {std::pair{4, true}, {99, true}, {-1, false}}) {
        w["envPreset"] = preset;
        w["hasEnv"] = hasEnv;
        // A preset number outside the known ones falls back to the room and is not an error.
        // Whether there is an environment depends on hasEnv alone.
        Frame3D g = render(w);
        EXPECT_EQ(g.environmentPreset, EnvironmentPreset3D::room) << preset;
        EXPECT_EQ(g.environment.has_value(), hasEnv);
    }
}

TEST(FrameResolverTest, CachesResourcesAcrossFrames) {
    Render render;
    json w = WorldJSON::minimal();
    json material = WorldJSON::material("physical");
    // Map ids name the world's textures, not store handles. Id 2 appears twice in the list below,
    // and id 7 not at all.
    material.update({{"mapId", 2}, {"normalMapId", 1}, {"emissiveMapId", 7}});
    json run = meshRun(0);
    render.records = {record(1)};
    w["meshRun"] = run;
    w["textures"] = {canvasTexture(1, "a"), canvasTexture(2, "shared"), canvasTexture(3, "shared"),
                     canvasTexture(2, "b")};
    w["draws"] = {with(mesh(), "mat", material), with(with(mesh(), "id", 2), "instances", instances(2, 32, 8))};
    Frame3D first = render(w);
    // Four textures but three paints: the second one with the key "shared" takes the first one's
    // handle.
    EXPECT_EQ(render.store.painted, (std::vector<std::string>{"a", "shared", "b"}));
    // The later texture with id 2 takes it; an id no texture has is no map.
    const Material3D &m = first.draws[1].material;
    EXPECT_EQ(m.map, 3); // "b", painted third
    // Texture id 1 is "a", painted first, so here the handle equals the id.
    EXPECT_EQ(m.normalMap, 1);
    EXPECT_EQ(m.emissiveMap, 0);
    EXPECT_EQ(render.store.meshVertices.size(), 1u); // the run and both draws share one box
    EXPECT_EQ(render.store.instanceSets, (std::vector<std::pair<std::size_t, std::size_t>>{{32, 8}}));
    EXPECT_EQ(first.draws[2].instances, 4); // before the box, which is built last
    // Three textures and the instance set took handles 1 to 4, so the box gets 5.
    EXPECT_EQ(first.draws[2].geometry, 5);
    // The single box counts 96 bytes; the textures and the instance set add nothing to this
    // figure.
    EXPECT_EQ(render.resolver.sourceBytes(), 96);

    // The next frame reuses every key, even where the record now says something else.
    w["textures"][0]["cmds"] = nullptr;
    // Nine instances without matrix numbers would fail if they were read, but the key "set" is
    // already cached. World draw 1 is frame draw 2 because the run's draw comes first.
    w["draws"][1]["instances"] = instances(9, 0);
    w["draws"].push_back(mesh(WorldJSON::shape("tube", {0, 4, 0.1, 4}, {0, 0, 0, 1, 0, 0, 2, 1, 0})));
    Frame3D second = render(w);
    EXPECT_EQ(render.store.painted.size(), 3u);
    EXPECT_EQ(render.store.instanceSets.size(), 1u);
    EXPECT_EQ(second.draws[2].instances, 4);
    EXPECT_EQ(render.store.meshVertices.size(), 2u);
    // The box's 96, then 96 for the tube and 8 for each of its nine path numbers: 264 in all.
    EXPECT_EQ(render.resolver.sourceBytes(), 96 + 96 + 8 * 9);
}

TEST(FrameResolverTest, DropsEverythingPastTheBudget) {
    Render render;
    json w = WorldJSON::minimal();
    // Dust without particles still asks for a mesh, so this world builds two.
    w["draws"] = {mesh(), with(WorldJSON::draw("dust"), "dust", dust(1, 0, 0))};
    render(w);
    EXPECT_EQ(render.store.meshVertices.size(), 2u);

    // The limit applies to the store's live bytes and the resolver's source bytes together, so the
    // second is taken off here to land exactly on it.
    render.store.live = FrameResolver::budgetBytes - render.resolver.sourceBytes(); // exactly the limit: kept
    render(w);
    EXPECT_EQ(render.store.clears, 0);
    EXPECT_EQ(render.store.meshVertices.size(), 2u);

    // One byte over the limit. The whole cache goes before the frame is built, not just enough of
    // it to fit.
    render.store.live += 1;
    Frame3D f = render(w);
    EXPECT_EQ(render.store.clears, 1);
    EXPECT_EQ(render.store.meshVertices.size(), 4u); // built anew
    EXPECT_EQ(f.draws[1].geometry, 1);               // handles start again at 1, dust first
    EXPECT_EQ(f.draws[0].geometry, 2);
    // The source bytes start over with the cache and hold one box again, not two.
    EXPECT_EQ(render.resolver.sourceBytes(), 96);

    // An invalid world resets nothing.
    w["camFov"] = 200;
    // The clear set live back to 0, so it must be raised again. The camera check fails first, and
    // the full store is left alone.
    render.store.live = FrameResolver::budgetBytes + 1;
    EXPECT_EQ(errorOf([&] { render(w); }), "Invalid 3D viewport or camera");
    EXPECT_EQ(render.store.clears, 1);
}

TEST(FrameResolverTest, KeepsWhatAFailedFrameBuilt) {
    Render render;
    json w = WorldJSON::minimal();
    w["textures"] = {canvasTexture(1, "a")};
    w["draws"] = {mesh(), WorldJSON::draw("cube")};
    EXPECT_EQ(errorOf([&] { render(w); }), "Unsupported 3D primitive cube");
    // Textures are painted before the draws are checked, so this one is already in the store when
    // the bad draw fails the frame.
    EXPECT_EQ(render.store.painted.size(), 1u);
    EXPECT_EQ(render.store.meshVertices.size(), 0u); // meshes wait for the whole world's checks
    w["draws"].erase(1);
    // Handle 1 still belongs to the texture painted by the failed frame, so the box gets 2.
    EXPECT_EQ(render(w).draws[0].geometry, 2);
    EXPECT_EQ(render.store.painted.size(), 1u);
    EXPECT_EQ(render.store.meshVertices.size(), 1u);
}

TEST(FrameResolverTest, BoundsTheVerticesOfAWorldBeforeBuildingAny) {
    json big = WorldJSON::shape("sphere", {1, 2048, 975, 0}); // 2049 × 976 = 1999824 vertices
    // The radius alone differs, which makes this a separate shape with as many vertices as the
    // first.
    json other = WorldJSON::shape("sphere", {2, 2048, 975, 0});
    auto circle = [](double segments) { return WorldJSON::shape("circle", {1, segments, 0, 0}); }; // segments + 2
    Render render;
    json w = WorldJSON::minimal();
    // Equal shapes count once; exactly the limit is drawn.
    w["draws"] = {mesh(big), mesh(other), mesh(big), mesh(circle(350))};
    Frame3D f = render(w);
    // Two spheres and a circle of 352 make 3999648 + 352 = 4000000. The repeated sphere adds no
    // vertices and no mesh.
    EXPECT_EQ(render.store.meshVertices, (std::vector<std::size_t>{1999824, 1999824, 352}));
    EXPECT_EQ(f.draws[2].geometry, f.draws[0].geometry);

    // One vertex more fails the frame, the cached spheres counted with the new circle,
    // and builds nothing.
    w["draws"][3] = mesh(circle(351));
    // The new circle has 353 vertices, giving 4000001. The circle of 350 is still cached but no
    // longer in this world, so it does not count.
    EXPECT_EQ(errorOf([&] { render(w); }), "3D world has 4000001 vertices, more than the 4000000 allowed");
    EXPECT_EQ(render.store.meshVertices.size(), 3u);

    // The shapes of a mesh run count too, an outline at its bound: two lids of 1998
    // triangles and 2 × 2000 triangles between each two of 514 rings.
    json run = meshRun(0);
    // 4000 numbers are 2000 points. They all coincide, yet the count takes them as distinct: 2 ·
    // 1998 + 513 · 4000 = 2055996 triangles, three vertices each, is 6167988.
    run["shapes"] = {WorldJSON::shape("extrude", {1, 0.1, 0.1, 256}, std::vector<double>(4000, 0.0))};
    // Starting from the minimal world again leaves the spheres out of the sum, so the total is the
    // run's shape alone.
    w = WorldJSON::minimal();
    w["meshRun"] = run;
    render.records = {record(1)};
    EXPECT_EQ(errorOf([&] { render(w); }), "3D world has 6167988 vertices, more than the 4000000 allowed");
    // Still the three meshes of the first frame: the outline was refused on its count, before
    // anything was built.
    EXPECT_EQ(render.store.meshVertices.size(), 3u);
}

} // namespace
} // namespace velbo
