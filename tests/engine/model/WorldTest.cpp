/*
 * Tests decoding a world from JSON and comparing its shapes as hash keys. Each decoding test
 * starts from a minimal valid world and changes only what it examines, so a failure points at that
 * change. The first covers the nested records, the second pins the error text for missing and
 * mistyped values, and the third covers lists that are too long. The shape tests need equality and
 * hashing to agree, since an unordered map relies on both.
 */
#include "engine/model/World.hpp"

#include "tests/support/ProjectFiles.hpp"
#include "tests/support/WorldJSON.hpp"

#include <gtest/gtest.h>

#include <unordered_map>

namespace velbo {
namespace {

using test::errorOf;
using test::WorldJSON;
using json = nlohmann::json;

TEST(WorldTest, DecodesEveryRecord) {
    json w = WorldJSON::minimal();
    w["envPreset"] = 3;
    // Unknown keys are ignored, both here at the top level and inside a record, as with "extra" in
    // the geometry below.
    w["unknown"] = {{"anything", 1}};
    json sphere = WorldJSON::draw("mesh", 7);
    sphere["geo"] = {{"kind", "sphere"}, {"params", {1, 16, 8, 0}}, {"offset", {0, 1, 0}}, {"extra", true}};
    sphere["mat"] = WorldJSON::material("standard");
    // The matrices hold 16 numbers for the single instance. The null colours decode the same as if
    // the key were left out.
    sphere["instances"] = {{"key", "rocks"}, {"count", 1}, {"matrices", WorldJSON::identity()}, {"colors", nullptr}};
    sphere["castShadow"] = true;
    sphere["receiveShadow"] = nullptr;
    json sky = WorldJSON::draw("sky", 8);
    sky["sky"] = {{"topRGB", {0, 0, 1}}, {"midRGB", {0, 1, 0}}, {"botRGB", {1, 0, 0}}, {"glowDir", {0, 1, 0}},
                  {"glowRGB", {1, 1, 1}}, {"glow", 0.5}, {"stars", 2}};
    json dust = WorldJSON::draw("dust", 9);
    dust["dust"] = {{"key", "motes"}, {"colorRGB", {1, 1, 1}}, {"alpha", 0.5}, {"pixelRatio", 2},
                    {"positions", {0, 0, 0}}, {"seeds", {0.25}}};
    w["draws"] = {sphere, sky, dust};
    json light = WorldJSON::light("point");
    light["decay"] = 1;
    light["shadowBias"] = nullptr;
    w["lights"] = {light};
    // The path and paint are nested objects of their own, but only the op of the decoded command
    // is checked by name further down.
    json fill = {{"op", "fill"}, {"path", {{"box", {0, 0, 64, 32}}}}, {"paint", {{"color", "red"}}}};
    w["textures"] = json::array(
        {{{"id", 2}, {"kind", "canvas"}, {"key", "label"}, {"w", 64}, {"h", 32}, {"cmds", json::array({fill})}}});
    w["meshRun"] = {{"batch", 0}, {"materials", {WorldJSON::material("basic")}},
                    {"shapes", {WorldJSON::shape("box", {1, 1, 1, 0})}}};

    World world = WorldJSON::decode(w);
    EXPECT_EQ(world.camWorld.size(), 16u);
    EXPECT_EQ(world.camWorld[14], 5);
    EXPECT_EQ(world.envPreset, 3);
    ASSERT_EQ(world.draws.size(), 3u);
    const World::Draw& d = world.draws[0];
    EXPECT_EQ(d.id, 7);
    // Comparing with true, instead of only testing for truth, also rejects a value that is present
    // but false.
    EXPECT_EQ(d.castShadow, true);
    EXPECT_FALSE(d.receiveShadow);
    ASSERT_TRUE(d.geo);
    EXPECT_EQ(d.geo->params, (std::array<double, 4>{1, 16, 8, 0}));
    EXPECT_EQ(d.geo->offset, (World::Vec3{0, 1, 0}));
    EXPECT_FALSE(d.geo->points);
    EXPECT_EQ(d.mat->kind, "standard");
    // Values such as 0.5 and 0.25 are exact in binary, so the narrowing from JSON's double to
    // float can be compared without a tolerance.
    EXPECT_EQ(d.mat->roughness, 0.5f);
    EXPECT_EQ(d.instances->matrices->size(), 16u);
    EXPECT_FALSE(d.instances->colors);
    EXPECT_EQ(world.draws[1].sky->glowDir, (World::Vec3F{0, 1, 0}));
    EXPECT_EQ(world.draws[2].dust->seeds, std::vector<float>{0.25f});
    EXPECT_EQ(world.lights[0].decay, 1);
    EXPECT_FALSE(world.lights[0].shadowBias);
    EXPECT_FALSE(world.lights[0].groundRGB);
    // This must be an assertion: the next check reaches into the list and may not run when it is
    // absent.
    ASSERT_TRUE(world.textures[0].cmds);
    EXPECT_EQ(world.textures[0].cmds->at(0).op, "fill");
    EXPECT_FALSE(world.textures[0].imgSrc);
    EXPECT_EQ(world.meshRun->shapes[0].kind, "box");
    EXPECT_EQ(world.grade.tint, (World::Vec3F{1, 1, 1}));
    // Decoding again gives an equal world.
    EXPECT_EQ(WorldJSON::decode(w), world);
}

// Takes the record by value, so the mesh and texture shared by the cases below keep their original
// keys. Passing nullptr leaves the key in place with a null value; it does not remove it.
json with(json record, const std::string& key, json value) {
    record[key] = std::move(value);
    return record;
}

TEST(WorldTest, FailsOnMissingOrMistypedKeys) {
    struct Case {
        // The pointer separates steps with slashes, while the expected message names the same
        // place with dots and brackets, as in draws[0].geo.params.
        std::string key; // a JSON pointer into the minimal world
        json value;
        std::string message;
    };
    json mesh = WorldJSON::draw("mesh");
    json texture = {{"id", 1}, {"kind", "canvas"}, {"key", "k"}};
    // A null in a required place is reported as a missing key, not as a wrong type. The messages
    // give the path down to the failing element, so a bad second colour is colors[1]. The exposure
    // of 1e39 is a valid double but lies above the largest float, about 3.4e38, and is refused
    // instead of becoming infinity. A list that is too short is described as "found a list",
    // without its length.
    const Case cases[] = {
        {"/camFov", "50", "Expected a number at camFov, found a text"},
        {"/camNear", nullptr, "Missing key \"camNear\" at the top level"},
        {"/hasEnv", 0, "Expected a flag at hasEnv, found 0"},
        {"/envPreset", 1.5, "Expected an integer at envPreset, found 1.5"},
        {"/exposure", 1e39, "Expected a 32-bit number at exposure, found 1e+39"},
        {"/camWorld", json::object(), "Expected a list at camWorld, found an object"},
        {"/grade/tint", {1, 1}, "Expected a list of 3 numbers at grade.tint, found a list"},
        {"/bloom", nullptr, "Missing key \"bloom\" at the top level"},
        {"/lights", json::array({{{"kind", "point"}}}), "Missing key \"pos\" at lights[0]"},
        {"/draws", json::array({with(mesh, "id", 1.5)}), "Expected an integer at draws[0].id, found 1.5"},
        {"/draws", json::array({with(mesh, "world", nullptr)}), "Missing key \"world\" at draws[0]"},
        {"/draws", json::array({with(mesh, "geo", {{"kind", "box"}, {"params", {1, 2, 3}}})}),
         "Expected a list of 4 numbers at draws[0].geo.params, found a list"},
        {"/draws", json::array({with(mesh, "mat", {{"id", 1}})}), "Missing key \"kind\" at draws[0].mat"},
        {"/draws", json::array({with(mesh, "instances", {{"key", "k"}, {"count", 1}, {"colors", {1, "x"}}})}),
         "Expected a number at draws[0].instances.colors[1], found a text"},
        {"/textures", json::array({with(texture, "cmds", json::array({{{"op", 1}}}))}),
         "Expected a text at textures[0].cmds[0].op, found 1"},
        {"/textures", json::array({with(texture, "w", 2.5)}), "Expected an integer at textures[0].w, found 2.5"},
        {"/meshRun", {{"batch", 0}, {"materials", json::array()}}, "Missing key \"shapes\" at meshRun"},
    };
    for (const Case& c : cases) {
        // Each case starts from a fresh world, so an earlier broken value can't be the one
        // reported.
        json w = WorldJSON::minimal();
        // Indexing with a JSON pointer replaces just the value it names, so "/grade/tint" leaves
        // the rest of the grade intact.
        w[json::json_pointer(c.key)] = c.value;
        EXPECT_EQ(errorOf([&] { WorldJSON::decode(w); }), c.message) << c.key << " " << c.value.dump();
    }
}

TEST(WorldTest, VectorsIgnoreExtraNumbers) {
    json w = WorldJSON::minimal();
    // The fourth number is dropped. The required length is a minimum, since two numbers fail in
    // the cases above.
    w["grade"]["tint"] = {0.5, 0.25, 1, 1};
    EXPECT_EQ(WorldJSON::decode(w).grade.tint, (World::Vec3F{0.5f, 0.25f, 1}));
}

// Leaving out the offset or points makes them absent, which is not the same as an offset of zeros
// or an empty list.
World::Shape shape(const std::string& kind, std::array<double, 4> params, std::optional<World::Vec3> offset = {},
                   std::optional<std::vector<double>> points = {}) {
    return {kind, params, offset, points};
}

TEST(WorldTest, ShapesKeyTheMeshCacheByValue) {
    struct Case {
        World::Shape a, b;
        bool equal;
    };
    // Equality is by value and by presence. Zero and negative zero are equal, so {0, 2, 3, 0}
    // matches {-0.0, 2, 3, 0}, but an absent offset differs from one of zeros, and absent points
    // differ from an empty list. The kind is compared with its letter case, and points are
    // compared number by number.
    const Case cases[] = {
        {shape("box", {1, 2, 3, 0}), shape("box", {1, 2, 3, 0}), true},
        {shape("box", {0, 2, 3, 0}), shape("box", {-0.0, 2, 3, 0}), true},
        {shape("box", {1, 2, 3, 0}), shape("box", {1, 2, 3, 1}), false}, // w counts even where unused
        {shape("box", {1, 2, 3, 0}), shape("Box", {1, 2, 3, 0}), false},
        {shape("box", {1, 2, 3, 0}), shape("box", {1, 2, 3, 0}, World::Vec3{0, 0, 0}), false},
        {shape("box", {1, 2, 3, 0}, World::Vec3{0, 0, 0}), shape("box", {1, 2, 3, 0}, World::Vec3{-0.0, 0, 0}), true},
        {shape("box", {1, 2, 3, 0}), shape("box", {1, 2, 3, 0}, {}, std::vector<double>{}), false},
        {shape("tube", {0, 8, 1, 8}, {}, std::vector<double>{0, 0, 0, 1, 1, 1}),
         shape("tube", {0, 8, 1, 8}, {}, std::vector<double>{0, 0, 0, 1, 1, 1}), true},
        {shape("tube", {0, 8, 1, 8}, {}, std::vector<double>{0, 0, 0, 1, 1, 1}),
         shape("tube", {0, 8, 1, 8}, {}, std::vector<double>{0, 0, 0, 1, 1, 2}), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.a == c.b, c.equal) << c.a.kind << " " << c.b.kind;
        // Equal shapes must hash alike or a map could miss an existing entry. Unequal shapes may
        // share a hash, so nothing is required of them. Negative zero is the delicate case,
        // because its bits differ from those of zero although the two compare equal.
        if (c.equal) {
            EXPECT_EQ(std::hash<World::Shape>{}(c.a), std::hash<World::Shape>{}(c.b));
        }
    }
    std::unordered_map<World::Shape, int> meshes;
    meshes[shape("box", {0, 1, 1, 0})] = 1;
    // The lookup succeeds only when the hash leads to the right bucket and equality then accepts
    // the key, so this exercises both together.
    EXPECT_EQ(meshes.count(shape("box", {-0.0, 1, 1, 0})), 1u);
    EXPECT_EQ(meshes.count(shape("box", {0, 1, 1, 0}, World::Vec3{0, 0, 0})), 0u);
}

} // namespace
} // namespace velbo
