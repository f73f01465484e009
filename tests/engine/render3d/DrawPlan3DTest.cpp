/*
 * Checks how a list of 3D draws and a camera become an ordered list of GPU steps, and how the
 * uniform blocks for frame, lights, draw and material get their values. The planning tests put
 * draws into a Scene, run DrawPlan3D::make through its helpers, and compare either the order of
 * draw ids or the state stored in each step. The block tests call the static builders directly and
 * need no Scene. Only the last test uses the GPU fixture, because it fills the resource store
 * through addInstances; the others write map entries by hand.
 */
#include "engine/render3d/DrawPlan3D.hpp"

#include "engine/gpu/GPUBuffer.hpp"
#include "tests/support/GPUTestSupport.hpp"
#include "tests/support/Render3D.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace velbo {
namespace {

using P = GPU3D::Program;
using Side = Material3D::Side;

// Meshes without buffers: ordering and choices need only their centres.
struct Scene {
    // Handles 1 and 2 are the only meshes held. Any other geometry value on a mesh or dust draw
    // finds nothing, and the draw is dropped from the plan.
    Resources3D resources;
    // Passed to make beside the store, so sprite and sky draws can be planned even when the store
    // pointer is null.
    Resources3D::Mesh sprite, sky;
    // The camera sits at z = 10 and looks at the origin, so a draw on the z axis has depth 10 − z:
    // z = 5 is 5 away, z = −5 is 15 away. A larger z therefore means nearer in the tests below.
    View3D camera{test::lookAt({0, 0, 10}, {}).inverse(), View3D::perspective(50, 1, 0.1, 100)};
    std::vector<Draw3D> draws;

    Scene() {
        resources.meshes[1] = {};
        resources.meshes[2] = {};
        resources.meshes[2].center = {0, 0, 3}; // a mesh whose middle is off its origin
    }
    // The returned reference points into the draws vector, and the next add may reallocate it, so
    // change the draw before adding another. Meshes get geometry 1 and other kinds get 0, which
    // means a dust draw must be given a mesh handle by the caller.
    Draw3D& add(std::int64_t id, Vec3 at, Material3D material = {}, Draw3D::Kind kind = Draw3D::Kind::mesh) {
        Draw3D draw;
        draw.kind = kind;
        draw.geometry = kind == Draw3D::Kind::mesh ? 1 : 0;
        draw.id = id;
        draw.world = test::translation(at);
        draw.material = material;
        draws.push_back(draw);
        return draws.back();
    }
    std::vector<DrawPlan3D::Step> plan(bool shadow = false) const {
        return DrawPlan3D::make(draws, camera, &resources, shadow, sprite, sky);
    }
    // step.draw is an index into draws, not an id, so it is mapped back here. A draw that plans to
    // two steps, such as a blended double-sided one, would appear twice in the result.
    std::vector<std::int64_t> order(bool shadow = false) const {
        std::vector<std::int64_t> ids;
        for (const auto& step : plan(shadow)) ids.push_back(draws[step.draw].id);
        return ids;
    }
};

// The kind stays at its default, which plans as the basic program; only the id and the
// transparency matter to the sorting tests.
Material3D withId(std::int64_t id, bool transparent = false) {
    Material3D m;
    m.id = id;
    m.transparent = transparent;
    return m;
}

// Material outranks depth: draw 2 is nearest but comes last because its material id is 3. Within
// material 2 the depths are 10, 10 and 15, giving 3, 4, 1, with the tie settled by draw id.
TEST(DrawPlan3D, OpaqueDrawsGoByOrderThenMaterialThenNearToFar) {
    Scene scene;
    scene.add(1, {0, 0, -5}, withId(2)); // far, material 2
    scene.add(2, {0, 0, 5}, withId(3));  // nearest, material 3
    scene.add(3, {0, 0, 0}, withId(2));  // middle, material 2
    scene.add(4, {0, 0, 0}, withId(2));  // same depth and material: by id
    EXPECT_EQ(scene.order(), (std::vector<std::int64_t>{3, 4, 1, 2}));

    // Group order is compared before render order, and both before material. Draw 2 has group −1
    // and goes first; draw 4 has render order −1 and leads the remaining group; 3 and 1 then
    // follow by depth.
    scene.draws[3].renderOrder = -1;
    scene.draws[1].groupOrder = -1;
    EXPECT_EQ(scene.order(), (std::vector<std::int64_t>{2, 4, 3, 1}));
}

// Depths of the blended draws are 19 for 6, 12 for 2 and 3, 8 for 1 and 2 for 5, so they run far
// to near after opaque draw 4. Material id plays no part among them: 3 has material 0 and 2 has
// material 9, yet 2 comes first by draw id.
TEST(DrawPlan3D, BlendedDrawsComeLastFarToNear) {
    Scene scene;
    scene.add(1, {0, 0, 2}, withId(1, true));
    scene.add(2, {0, 0, -2}, withId(9, true));
    scene.add(3, {0, 0, -2}, withId(0, true)); // as deep as 2: after it, by id
    scene.add(4, {0, 0, 4}, withId(5));        // opaque
    Material3D catcher;
    catcher.shadowCatcher = true;
    scene.add(5, {0, 0, 8}, catcher);
    Material3D shadow;
    shadow.kind = Material3D::Kind::shadow; // not transparent, still blended
    scene.add(6, {0, 0, -9}, shadow);
    EXPECT_EQ(scene.order(), (std::vector<std::int64_t>{4, 6, 2, 3, 1, 5}));
}

// The mesh centre lands at −1 + 3 = 2, depth 8, while the sprite's origin has depth 9, so the
// sprite is drawn first. Sorting the mesh by its origin would give it depth 11 and reverse the
// result.
TEST(DrawPlan3D, AMeshSortsByItsCentreAndASpriteByItsOrigin) {
    Scene scene;
    scene.add(1, {0, 0, -1}, withId(0, true)).geometry = 2; // centre at z = 2: nearer than the sprite
    Draw3D& sprite = scene.add(2, {0, 0, 1}, withId(0, true), Draw3D::Kind::sprite);
    sprite.world = sprite.world * test::scale({40, 40, 40}); // size does not move its depth
    EXPECT_EQ(scene.order(), (std::vector<std::int64_t>{2, 1}));
}

TEST(DrawPlan3D, DrawsWithoutTheirMeshOrInstancesAreLeftOut) {
    Scene scene;
    scene.add(1, {}).geometry = 7;                                   // no such mesh
    scene.add(2, {}, {}, Draw3D::Kind::dust).geometry = 8;           // no such dust mesh
    scene.add(3, {}).instances = 9;                                  // no such instance data
    scene.resources.instances[10] = {};                              // count 0
    scene.add(4, {}).instances = 10;
    scene.add(5, {}, {}, Draw3D::Kind::sky);
    scene.add(6, {}, {}, Draw3D::Kind::sprite);
    EXPECT_EQ(scene.order(), (std::vector<std::int64_t>{5, 6}));
    // With no store at all the mesh and dust draws fall away again, leaving the sky and the
    // sprite, whose meshes arrive as separate arguments.
    EXPECT_TRUE(DrawPlan3D::make(scene.draws, scene.camera, nullptr, false, scene.sprite, scene.sky).size() == 2);
}

// Culling, when on, is set to back faces; back sides are shown by swapping the front-face winding
// instead. Side back and a mirroring transform each swap it once, so together they cancel: a
// mirrored back draw is counter-clockwise again. Sprites, dust and sky are not culled, and a
// sprite ignores the mirror.
TEST(DrawPlan3D, FacesFollowTheSideTheMirrorAndTheKind) {
    struct Case {
        const char* name;
        Draw3D::Kind kind;
        Side side;
        bool transparent;
        double mirror;
        std::vector<std::tuple<Side, VkCullModeFlags, VkFrontFace, float>> steps; // side, cull, front, double flag
    };
    const auto none = VK_CULL_MODE_NONE, back = VK_CULL_MODE_BACK_BIT;
    const auto ccw = VK_FRONT_FACE_COUNTER_CLOCKWISE, cw = VK_FRONT_FACE_CLOCKWISE;
    // A blended double-sided draw becomes two culled steps, back faces first, so the near surface
    // blends over the far one. An opaque one relies on the depth test and needs a single unculled
    // step, the only case here that sets the double flag.
    const Case cases[] = {
        {"front", Draw3D::Kind::mesh, Side::front, false, 1, {{Side::front, back, ccw, 0}}},
        {"back", Draw3D::Kind::mesh, Side::back, false, 1, {{Side::back, back, cw, 0}}},
        {"mirrored front", Draw3D::Kind::mesh, Side::front, false, -1, {{Side::front, back, cw, 0}}},
        {"mirrored back", Draw3D::Kind::mesh, Side::back, false, -1, {{Side::back, back, ccw, 0}}},
        {"opaque double: once, unculled", Draw3D::Kind::mesh, Side::doubleSided, false, 1,
         {{Side::doubleSided, none, ccw, 1}}},
        {"blended double: back, then front", Draw3D::Kind::mesh, Side::doubleSided, true, 1,
         {{Side::back, back, cw, 0}, {Side::front, back, ccw, 0}}},
        {"sprite", Draw3D::Kind::sprite, Side::front, false, 1, {{Side::front, none, ccw, 0}}},
        {"mirrored sprite keeps its winding", Draw3D::Kind::sprite, Side::front, false, -1, {{Side::front, none, ccw, 0}}},
        {"dust", Draw3D::Kind::dust, Side::back, false, 1, {{Side::back, none, cw, 0}}},
        {"sky, seen from inside", Draw3D::Kind::sky, Side::front, false, 1, {{Side::front, none, ccw, 0}}},
    };
    for (const Case& c : cases) {
        Scene scene;
        Material3D m = withId(0, c.transparent);
        m.side = c.side;
        Draw3D& draw = scene.add(1, {}, m, c.kind);
        // add leaves geometry at 0 for dust, and a dust draw without a held mesh would yield no
        // step.
        if (c.kind == Draw3D::Kind::dust) draw.geometry = 1;
        // A scale of −1 on one axis makes the determinant negative, which reverses the winding of
        // every triangle.
        draw.world = draw.world * test::scale({c.mirror, 1, 1});
        auto steps = scene.plan();
        // Must stop the test on a mismatch, since the loop indexes c.steps by the number of
        // planned steps.
        ASSERT_EQ(steps.size(), c.steps.size()) << c.name;
        for (std::size_t i = 0; i < steps.size(); ++i) {
            auto [side, cull, front, twoSided] = c.steps[i];
            EXPECT_EQ(steps[i].side, side) << c.name << " " << i;
            EXPECT_EQ(steps[i].cull, cull) << c.name << " " << i;
            EXPECT_EQ(steps[i].frontFace, front) << c.name << " " << i;
            EXPECT_EQ(steps[i].drawBlock.flags[1], twoSided) << c.name << " " << i;
            EXPECT_EQ(steps[i].drawBlock.flags[0], side == Side::back ? 1 : 0) << c.name << " " << i;
        }
    }
}

// Physical materials take the cheaper program unless something calls for the PBR one: a received
// shadow that the frame really has, a nonzero map handle, or emission that is not zero. Catchers
// and the shadow kind blend with alpha and never write depth, while an ordinary transparent
// material keeps its depth writes.
TEST(DrawPlan3D, ProgramBlendAndDepthFollowTheMaterial) {
    struct Case {
        const char* name;
        Material3D material;
        bool receiveShadow, frameShadow;
        std::int64_t instances;
        P program;
        GPU3D::Blend blend;
        GPUDepthState depth;
    };
    auto physical = [](auto change) {
        Material3D m;
        m.kind = Material3D::Kind::physical;
        change(m);
        return m;
    };
    auto same = [](Material3D&) {};
    Material3D catcher = physical([](Material3D& m) {
        m.shadowCatcher = true;
        m.depthTest = false;
    });
    Material3D shadowKind;
    shadowKind.kind = Material3D::Kind::shadow;
    const Case cases[] = {
        {"plain physical", physical(same), false, false, 0, P::meshPhysical, GPU3D::Blend::none, GPU3D::depthTestOnWriteOn},
        {"receiving, no shadow in the frame", physical(same), true, false, 0, P::meshPhysical, GPU3D::Blend::none,
         GPU3D::depthTestOnWriteOn},
        {"receiving a shadow", physical(same), true, true, 0, P::meshPhysicalPBR, GPU3D::Blend::none,
         GPU3D::depthTestOnWriteOn},
        {"a map handle, even one the store lacks", physical([](Material3D& m) { m.roughnessMap = 99; }), false, false,
         0, P::meshPhysicalPBR, GPU3D::Blend::none, GPU3D::depthTestOnWriteOn},
        {"emission", physical([](Material3D& m) { m.emissive = {0, 0.5f, 0}; }), false, false, 0, P::meshPhysicalPBR,
         GPU3D::Blend::none, GPU3D::depthTestOnWriteOn},
        {"emissive colour at intensity 0", physical([](Material3D& m) {
             // Colour and intensity count as a product: 1 × 0 = 0 emits nothing, so the plain
             // program is kept.
             m.emissive = {1, 1, 1};
             m.emissiveIntensity = 0;
         }),
         false, false, 0, P::meshPhysical, GPU3D::Blend::none, GPU3D::depthTestOnWriteOn},
        {"basic", Material3D{}, false, false, 0, P::meshBasic, GPU3D::Blend::none, GPU3D::depthTestOnWriteOn},
        {"shadow catcher: alpha, no depth writes", catcher, true, true, 0, P::meshShadowCatcher, GPU3D::Blend::alpha,
         GPU3D::depthTestOffWriteOff},
        {"shadow kind", shadowKind, false, false, 0, P::meshShadowCatcher, GPU3D::Blend::alpha,
         GPU3D::depthTestOnWriteOff},
        {"instanced physical", physical(same), false, false, 5, P::instancedPhysical, GPU3D::Blend::none,
         GPU3D::depthTestOnWriteOn},
        {"instanced basic", Material3D{}, false, false, 5, P::instancedBasic, GPU3D::Blend::none,
         GPU3D::depthTestOnWriteOn},
        {"transparent", physical([](Material3D& m) { m.transparent = true; }), false, false, 0, P::meshPhysical,
         GPU3D::Blend::alpha, GPU3D::depthTestOnWriteOn},
        {"additive, not transparent", physical([](Material3D& m) {
             m.blending = Material3D::Blending::additive;
             m.depthWrite = false;
         }),
         false, false, 0, P::meshPhysical, GPU3D::Blend::additive, GPU3D::depthTestOnWriteOff},
        {"no depth test, writes", physical([](Material3D& m) { m.depthTest = false; }), false, false, 0,
         P::meshPhysical, GPU3D::Blend::none, GPU3D::depthTestOffWriteOn},
    };
    for (const Case& c : cases) {
        Scene scene;
        // A count above 0 is needed, or the instanced cases would be left out of the plan. Cases
        // with instances 0 ignore this entry and draw a single mesh.
        scene.resources.instances[5].count = 2;
        Draw3D& draw = scene.add(1, {}, c.material);
        draw.receiveShadow = c.receiveShadow;
        draw.instances = c.instances;
        auto steps = scene.plan(c.frameShadow);
        ASSERT_EQ(steps.size(), 1u) << c.name;
        EXPECT_EQ(steps[0].program, c.program) << c.name;
        EXPECT_EQ(steps[0].blend, c.blend) << c.name;
        EXPECT_EQ(steps[0].depth.compare, c.depth.compare) << c.name;
        EXPECT_EQ(steps[0].depth.write, c.depth.write) << c.name;
        EXPECT_EQ(steps[0].depth.test, c.depth.test) << c.name;
    }
    // Opaque additive draws stay with the opaque ones.
    Scene scene;
    Material3D additive;
    additive.blending = Material3D::Blending::additive;
    scene.add(1, {0, 0, 5}, withId(0, true));
    scene.add(2, {0, 0, -5}, additive);
    EXPECT_EQ(scene.order(), (std::vector<std::int64_t>{2, 1}));
}

TEST(DrawPlan3D, BlocksCarryTheFramesAndDrawsValues) {
    View3D camera{test::lookAt({0, 0, 10}, {}).inverse(), View3D::perspective(50, 1, 0.1, 100)};
    // With no shadow, the light index is −1 rather than 0, because 0 would name the first light,
    // and the matrix is identity. The value 2 reaches environment[1] even though the environment
    // flag beside it is 0.
    FrameU none = DrawPlan3D::frameBlock(camera, 0, std::nullopt, false, 2, 1.5f);
    EXPECT_EQ(none.lighting, (Float4{0, -1, 0, 0}));
    EXPECT_EQ(none.environment, (Float4{0, 2, 0, 0}));
    EXPECT_EQ(none.clock, (Float4{1.5f, 0, 0, 0}));
    EXPECT_EQ(none.shadowMatrix, Matrix4::identity().narrowed());
    EXPECT_EQ(none.shadow, (Float4{0, 0, 0, 0}));
    EXPECT_EQ(none.projection, camera.projMetal().narrowed());

    ShadowState shadow;
    shadow.lightIndex = 1;
    shadow.bias = 0.002f;
    shadow.step = 1.0f / 1024;
    // A value that identity does not have, so the check below proves the matrix was taken from the
    // shadow state.
    shadow.matrix[0] = 7;
    FrameU with = DrawPlan3D::frameBlock(camera, 3, shadow, true, 1, 0);
    EXPECT_EQ(with.lighting, (Float4{3, 1, 0, 0}));
    EXPECT_EQ(with.environment, (Float4{1, 1, 0, 0}));
    EXPECT_EQ(with.shadow, (Float4{1, 0.002f, 1.0f / 1024, 0}));
    EXPECT_EQ(with.shadowMatrix[0], 7);

    // No lights: one zero block. Directions are in view space and unit length; points
    // are positions in view space.
    auto empty = DrawPlan3D::lightBlocks({}, camera.view);
    ASSERT_EQ(empty.size(), 1u);
    EXPECT_EQ(empty[0].color, (Float4{0, 0, 0, 0}));
    Light3D sun;
    sun.kind = Light3D::Kind::directional;
    sun.position = {0, 0, 5};
    sun.color = {2, 3, 4};
    Light3D lamp;
    lamp.kind = Light3D::Kind::point;
    lamp.position = {1, 2, 3};
    lamp.distance = 9;
    lamp.decay = 1;
    // This camera stands at x = 10 looking along −x, so its right is −z and its backward axis is
    // +x. The sun's (0, 0, 5) shrinks to unit length and becomes (−1, 0, 0). The lamp is (−9, 2,
    // 3) from the camera, which reads as (−3, 2, −9) in view space, not normalized.
    Matrix4 turned = test::lookAt({10, 0, 0}, {}).inverse();
    auto lights = DrawPlan3D::lightBlocks({sun, lamp}, turned);
    EXPECT_EQ(lights[0].color, (Float4{2, 3, 4, 1}));
    EXPECT_NEAR(lights[0].vector[0], -1, 1e-6); // +z of the world is the camera's left
    EXPECT_NEAR(lights[0].vector[1], 0, 1e-6);
    EXPECT_NEAR(lights[0].vector[2], 0, 1e-6);
    // The fourth colour component carries the light kind: 1 for directional, as above, and 2 for
    // point.
    EXPECT_EQ(lights[1].color[3], 2);
    EXPECT_NEAR(lights[1].vector[0], -3, 1e-5);
    EXPECT_NEAR(lights[1].vector[1], 2, 1e-5);
    EXPECT_NEAR(lights[1].vector[2], -9, 1e-5);
    EXPECT_EQ(lights[1].params, (Float4{9, 1, 0, 0}));

    // The normal matrix keeps normals perpendicular under a non-uniform scale.
    Draw3D draw;
    // Normals need the inverse transpose: (1, 1, 0) goes to the direction (0.5, 1, 0), and its dot
    // product with the scaled tangent (2, −1, 0) is 1 − 1 = 0. Using the world matrix itself would
    // give (2, 1, 0) and a dot product of 3.
    draw.world = test::scale({2, 1, 1});
    DrawU block = DrawPlan3D::drawBlock(draw, Matrix4::identity(), Side::front, false);
    const auto& n = block.normalMatrix;
    Vec3 normal{n[0] * 1 + n[4] * 1, n[1] * 1 + n[5] * 1, n[2] * 1 + n[6] * 1}; // of the surface normal (1, 1, 0)
    Vec3 tangent{2 * 1, -1, 0};                                                   // the model's (1, −1, 0), scaled
    EXPECT_NEAR(dot(normal, tangent), 0, 1e-6);
    EXPECT_EQ(block.normalMatrix[15], 1);
    EXPECT_EQ(block.normalMatrix[3], 0);
}

// Flags here depend on the store, unlike the program choice, where a nonzero handle alone selects
// the PBR program. A shader told to sample a map must have one bound, so a handle the store lacks,
// like 5, leaves its flag at 0.
TEST(DrawPlan3D, MaterialBlockFlagsOnlyTheMapsTheStoreHolds) {
    Resources3D resources;
    resources.textures[4] = nullptr; // an entry is enough to count as bound here
    Material3D m;
    m.kind = Material3D::Kind::physical;
    m.color = {0.1f, 0.2f, 0.3f};
    m.opacity = 0.5f;
    m.map = 4;
    m.normalMap = 5; // not held
    m.emissiveMap = 4;
    m.sheen = 0.5f;
    m.sheenColor = {1, 0.5f, 0};
    m.clearcoat = 0.25f;
    m.emissive = {1, 0, 0};
    // Intensity is multiplied into the colour on the CPU, so the red channel arrives in the block
    // as 1 × 3 = 3.
    m.emissiveIntensity = 3;
    MaterialU block = DrawPlan3D::materialBlock(m, &resources);
    EXPECT_EQ(block.color, (Float4{0.1f, 0.2f, 0.3f, 0.5f}));
    EXPECT_EQ(block.sheen, (Float4{0.5f, 0.25f, 0, 1}));
    EXPECT_EQ(block.options[2], 1);
    EXPECT_EQ(block.options[3], 1); // opaque: blending off
    EXPECT_EQ(block.lobes, (Float4{1, 1, 0, 0}));
    EXPECT_EQ(block.emissive, (Float4{3, 0, 0, 1}));
    EXPECT_EQ(block.maps, (Float4{0, 0, 0, 1}));
    m.transparent = true;
    // m.map is still 4, but without a store there is nothing to look it up in.
    EXPECT_EQ(DrawPlan3D::materialBlock(m, nullptr).options[2], 0);
    EXPECT_EQ(DrawPlan3D::materialBlock(m, nullptr).options[3], 0);
}

class DrawPlan3DInstances : public test::GPUTest {};

TEST_F(DrawPlan3DInstances, InstanceColoursAreFlaggedOnlyWhenThereAreAny) {
    Scene scene;
    // Two instances: 32 floats are two 4×4 matrices, and the 8 colour floats are four per
    // instance. The count of 2 checked at the end comes from this length.
    std::vector<float> matrices(32, 0.0f);
    std::vector<float> colours(8, 1.0f);
    std::int64_t plain = scene.resources.addInstances(matrices, std::nullopt);
    std::int64_t tinted = scene.resources.addInstances(matrices, std::span<const float>(colours));
    // Both draws share mesh, material and depth, so the id decides and steps[0] is the plain one.
    scene.add(1, {}).instances = plain;
    scene.add(2, {}).instances = tinted;
    auto steps = scene.plan();
    ASSERT_EQ(steps.size(), 2u);
    EXPECT_EQ(steps[0].drawBlock.flags[3], 0);
    EXPECT_EQ(steps[1].drawBlock.flags[3], 1);
    EXPECT_EQ(steps[0].instances->count, 2);
}

} // namespace
} // namespace velbo
