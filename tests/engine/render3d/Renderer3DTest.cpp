/*
 * Draws small scenes with Renderer3D and judges the pictures by measured pixels, not by stored
 * reference images. The helpers build a camera, materials, lights and draws; a draw refers to its
 * mesh by the number Resources3D returned, so a frame and its resources go to render() together.
 * Expected places come from projecting world points through the same camera, and expected looks
 * from comparing two renders or from wide colour limits. Other tests check what the renderer keeps
 * between frames (shadow map, bloom and grading targets), and the last ones check pure
 * calculations without drawing.
 */
#include "engine/render3d/Renderer3D.hpp"

#include "engine/base/RuzodiError.hpp"
#include "engine/gpu/GPUDevice.hpp"
#include "engine/gpu/GPUImage.hpp"
#include "engine/render3d/Geometry.hpp"
#include "tests/support/GPUTestSupport.hpp"
#include "tests/support/Render3D.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

namespace velbo {
namespace {

using test::render;

// Tests that need the GPU use this fixture. The light tests at the end call static functions only
// and therefore use plain TEST.
class Renderer3DTest : public test::GPUTest {};

// The picture is square, so the field of view of 50 degrees is the same across and down: at 4
// units from the eye the view reaches 4 * tan 25 = 1.87 units from the middle to each edge. The
// target defaults to the origin, so an eye at the origin needs a target of its own.
Frame3D frameOf(int size, Vec3 eye, Vec3 target = {}) {
    Frame3D frame;
    frame.width = frame.height = size;
    frame.cameraWorld = test::lookAt(eye, target);
    frame.fov = 50;
    frame.near = 0.1;
    frame.far = 100;
    return frame;
}

// The id defaults to 1; a scene with a second mesh gives it another, as ShadowedBox does.
Draw3D meshDraw(std::int64_t geometry, Material3D material, Matrix4 world = Matrix4::identity(), std::int64_t id = 1) {
    Draw3D draw;
    draw.kind = Draw3D::Kind::mesh;
    draw.geometry = geometry;
    draw.material = material;
    draw.world = world;
    draw.id = id;
    return draw;
}

// Shows its colour without any light in the frame, which lets tests of geometry and targets leave
// lights out.
Material3D basic(Vec3F color) {
    Material3D m;
    m.kind = Material3D::Kind::basic;
    m.color = color;
    return m;
}

// Needs a light or an emissive colour to show anything but black.
Material3D physical(Vec3F color, float roughness = 0.8f) {
    Material3D m;
    m.kind = Material3D::Kind::physical;
    m.color = color;
    m.roughness = roughness;
    return m;
}

// The position is used as the direction from the origin towards the light; its length does not
// matter, so {0, 2, 0} and {0, 1, 0} light alike.
Light3D directional(Vec3 towards, Vec3 color = {1, 1, 1}) {
    Light3D light;
    light.kind = Light3D::Kind::directional;
    light.position = towards;
    light.color = color;
    return light;
}

// One mesh drawn alone, seen from 4 units in front.
struct OneMesh {
    // The draw holds only the number that addMesh returns, so these resources must be the ones
    // rendered with the frame.
    Resources3D resources;
    Frame3D frame;
    OneMesh(int size, const GeometryData& mesh, Material3D material) : frame(frameOf(size, {0, 0, 4})) {
        frame.draws.push_back(meshDraw(resources.addMesh(mesh), material));
    }
};

// The limits are wide so that shading and tone mapping may change the shade, but white fails on
// green and blue, and so does a red too dark to tell from black.
bool reddish(std::array<int, 4> p) { return p[0] > 150 && p[1] < 70 && p[2] < 70; }

// The plane builder faces +z; this lays it flat, facing +y.
const Matrix4 flat = Matrix4::columns({1, 0, 0, 0}, {0, 0, -1, 0}, {0, 1, 0, 0}, {0, 0, 0, 1});

TEST_F(Renderer3DTest, ABasicRedBoxHasARedCentreAndBlackCorners) {
    // The front face is 3.5 units from the eye, where the view reaches 1.63 units: 0.5 / 1.63 * 32
    // is about 10 pixels. The box thus covers roughly pixels 22 to 42 and leaves the corners to
    // the background.
    OneMesh scene(64, Geometry::box(1, 1, 1), basic({1, 0, 0}));
    Renderer3D renderer(64, 64);
    auto out = render(renderer, scene.frame, scene.resources);
    out.save("red-box");
    EXPECT_TRUE(reddish(out.at(32, 32)));
    EXPECT_EQ(out.at(32, 32)[3], 255);
    for (auto [x, y] : {std::pair{0, 0}, {63, 0}, {0, 63}, {63, 63}}) EXPECT_LT(out.brightness(x, y), 3) << x << "," << y;
}

TEST_F(Renderer3DTest, AMirroredBoxShowsItsLitOutsideFaces) {
    // Lit from the camera's side: a mirror that drew the inside (far) faces would show them
    // turned away from the light, dark.
    Resources3D resources;
    std::int64_t box = resources.addMesh(Geometry::box(1, 1, 1));
    Renderer3D renderer(64, 64);
    // The unmirrored box is the control: if it fails as well, the fault lies in the lighting and
    // not in the mirroring.
    for (double mirror : {1.0, -1.0}) {
        Frame3D frame = frameOf(64, {0, 0, 4});
        frame.lights.push_back(directional({0.3, 0.4, 1}));
        // A negative scale on one axis turns the winding of the triangles around on the screen, so
        // the side to be culled changes with it.
        frame.draws.push_back(meshDraw(box, physical({1, 0, 0}), test::scale({mirror, 1, 1})));
        auto out = render(renderer, frame, resources);
        out.save(mirror < 0 ? "mirrored-box" : "unmirrored-box");
        EXPECT_TRUE(reddish(out.at(32, 32))) << "mirror " << mirror;
    }
}

TEST_F(Renderer3DTest, ASkyRunsFromItsTopColourDownToItsBottomColour) {
    Resources3D resources;
    // The eye is at the origin, where the default target would leave no viewing direction.
    Frame3D frame = frameOf(64, {0, 0, 0}, {0, 0, -1});
    Draw3D sky;
    sky.kind = Draw3D::Kind::sky;
    sky.sky.top = {1, 0, 0};
    sky.sky.mid = {0.1f, 0.1f, 0.1f};
    sky.sky.bottom = {0, 0, 1};
    frame.draws.push_back(sky);
    Renderer3D renderer(64, 64);
    auto out = render(renderer, frame, resources);
    out.save("sky");
    // Eight columns from 0 to 63, since the colour should depend on the height alone.
    for (int x = 0; x < 64; x += 9) {
        auto top = out.at(x, 0), bottom = out.at(x, 63);
        // The top row looks only about 25 degrees upwards, so it may still hold some of the middle
        // colour. Red has to outweigh blue, not stand alone.
        EXPECT_GT(top[0], 2 * top[2]) << x;
        EXPECT_GT(bottom[2], 2 * bottom[0]) << x;
    }
}

// A unit box on a ground that receives its shadow from a low sun.
struct ShadowedBox {
    Resources3D resources;
    // The length of {2, 1.5, 0} is 2.5, so the unit direction is {0.8, 0.6, 0}: the sun stands
    // about 37 degrees high and shadows fall towards -x.
    Light3D sun = directional({2, 1.5, 0});
    Frame3D frame;
    explicit ShadowedBox(int size) : frame(frameOf(size, {0, 5, 6})) {
        sun.castShadow = true;
        // The shadow box reaches 6 units to each side of the origin. Seen along the light, the
        // farthest corner of the ground is at sqrt(5 * 5 + 3 * 3) = 5.83, so the whole ground fits
        // in.
        sun.shadowExtent = 6;
        frame.lights = {sun};
        Draw3D ground = meshDraw(resources.addMesh(Geometry::plane(10, 10)), physical({0.8f, 0.8f, 0.8f}), flat, 1);
        ground.receiveShadow = true;
        Draw3D block = meshDraw(resources.addMesh(Geometry::box(1, 1, 1)), physical({0.8f, 0.8f, 0.8f}),
                                test::translation({0, 0.5, 0}), 2);
        // Only draws with this flag go into the shadow map. The test of redrawing switches it off
        // again to see the map change.
        block.castShadow = true;
        frame.draws = {ground, block};
    }
};

TEST_F(Renderer3DTest, ABoxCastsItsShadowWhereTheLightMatrixSays) {
    ShadowedBox scene(128);
    const Resources3D& resources = scene.resources;
    const Light3D& sun = scene.sun;
    Frame3D& frame = scene.frame;
    Renderer3D renderer(128, 128);
    auto out = render(renderer, frame, resources);
    out.save("shadow");

    // Where the top of the box falls along the light, the map holds the box: the two
    // points share a shadow-map position, and that part of the ground is in shadow.
    Vec3 top{0, 1, 0};
    Vec3 dir = sun.position.normalizedOrSelf();
    // Follows the light down from the top to y = 0. With the direction {0.8, 0.6, 0} the factor is
    // 1 / 0.6 = 1.67, which gives {-1.33, 0, 0}, clear of the box, whose side ends at x = -0.5.
    Vec3 shaded = top - dir * (top.y / dir.y);
    auto matrix = Renderer3D::directionalLightMatrix(sun);
    auto shadowXY = [&](Vec3 p) {
        // The matrix is stored by columns, so the shift is in elements 12 and 13. A directional
        // light projects in parallel, so there is no division by w. Depth is left out because it
        // is the one coordinate in which the two points differ.
        return std::array<double, 2>{matrix[0] * p.x + matrix[4] * p.y + matrix[8] * p.z + matrix[12],
                                     matrix[1] * p.x + matrix[5] * p.y + matrix[9] * p.z + matrix[13]};
    };
    EXPECT_NEAR(shadowXY(shaded)[0], shadowXY(top)[0], 1e-5);
    EXPECT_NEAR(shadowXY(shaded)[1], shadowXY(top)[1], 1e-5);

    auto inShadow = test::project(frame, shaded);
    // On the side of the box towards the sun, so its shadow cannot reach this point.
    auto inLight = test::project(frame, {1.5, 0, 1.5});
    // The projected position is in pixels with a fraction; the cast picks the pixel that contains
    // it.
    double dark = out.brightness(static_cast<int>(inShadow[0]), static_cast<int>(inShadow[1]));
    double lit = out.brightness(static_cast<int>(inLight[0]), static_cast<int>(inLight[1]));
    EXPECT_LT(dark, lit * 0.4) << "shadow " << dark << ", light " << lit;

    // The same ground without the caster's shadow is lit there.
    frame.lights[0].castShadow = false;
    // Uses the same renderer, which still holds the map of the first picture. The pixel must be
    // bright all the same, so an old map may not darken a frame without a caster.
    auto unshadowed = render(renderer, frame, resources);
    EXPECT_GT(unshadowed.brightness(static_cast<int>(inShadow[0]), static_cast<int>(inShadow[1])), lit * 0.8);
}

TEST_F(Renderer3DTest, TheShadowMapIsDrawnAgainOnlyWhenTheLightOrACasterMoves) {
    ShadowedBox scene(96);
    const Resources3D& resources = scene.resources;
    Frame3D& frame = scene.frame;
    // One renderer goes through all the steps, because what it remembers of the last map is what
    // is tested.
    Renderer3D renderer(96, 96);
    // Each step changes the frame; the map is drawn again only where it shows something
    // else, and every picture is the one a fresh renderer draws.
    struct Step {
        const char* what;
        std::function<void(Frame3D&)> change;
        // The renderer's count since it was made, not the passes of this step: a step that needs
        // no new map repeats the number before it.
        std::int64_t passes;
    };
    std::vector<Step> steps{
        {"first frame", [](Frame3D&) {}, 1},
        {"the same frame", [](Frame3D&) {}, 1},
        {"the camera moves", [](Frame3D& f) { f.cameraWorld = test::lookAt({1, 5, 6}, {}); }, 1},
        {"a receiver changes colour", [](Frame3D& f) { f.draws[0].material.color = {0.5f, 0.8f, 0.5f}; }, 1},
        {"the caster moves", [](Frame3D& f) { f.draws[1].world = test::translation({1, 0.5, 0}); }, 2},
        {"the light turns", [](Frame3D& f) { f.lights[0].position = {1, 2, 0.5}; }, 3},
        {"a caster stops casting", [](Frame3D& f) { f.draws[1].castShadow = false; }, 4},
    };
    for (const Step& step : steps) {
        // The changes add up: when the light turns, the caster is still at its moved place. The
        // last step leaves no caster, yet it costs one more pass, because the map still shows the
        // old one.
        step.change(frame);
        auto out = render(renderer, frame, resources);
        EXPECT_EQ(renderer.shadowPassesDrawn(), step.passes) << step.what;
        Renderer3D fresh(96, 96);
        // The fresh renderer has no map to reuse. Equal bytes therefore show that the kept map was
        // still right, which the count alone cannot.
        EXPECT_EQ(out.rgba, render(fresh, frame, resources).rgba) << step.what;
    }
}

TEST_F(Renderer3DTest, AnEmissiveSphereBloomsBeyondItsEdge) {
    // Black and without lights in the frame, so the emission is all there is to see.
    Material3D glowing = physical({0, 0, 0});
    glowing.emissive = {1, 0.8f, 0.5f};
    // Brings the emission to {12, 9.6, 6}, far above the bloom threshold of 0.8 set below.
    glowing.emissiveIntensity = 12;
    OneMesh scene(96, Geometry::sphere(0.5, 32, 16), glowing);
    Resources3D& resources = scene.resources;
    Frame3D& frame = scene.frame;
    Renderer3D renderer(96, 96);

    // A few pixels outside the silhouette on the right (seen from 4 units, the sphere's
    // outline lies where a point 0.504 from its centre in its middle plane projects).
    double edge = test::project(frame, {0.51, 0, 0})[0];
    // The edge lies near 48 + 0.51 / 4 * 48 / tan 25 = 61.1, so x becomes 64: outside the sphere,
    // but close enough for the glow.
    int x = static_cast<int>(edge) + 3, y = 48;
    auto plain = render(renderer, frame, resources);
    EXPECT_LT(plain.brightness(x, y), 2);
    // A frame without bloom must not make its targets; they come with the first frame whose
    // strength is above zero.
    EXPECT_FALSE(renderer.bloom().has_value());

    frame.bloomStrength = 1;
    frame.bloomRadius = 0.5f;
    frame.bloomThreshold = 0.8f;
    auto bloomed = render(renderer, frame, resources);
    bloomed.save("bloom");
    EXPECT_GT(bloomed.brightness(x, y), 25);
    // The glow has to fade with the distance, so a picture brightened as a whole would not pass.
    EXPECT_LT(bloomed.brightness(0, 0), bloomed.brightness(x, y));
}

TEST_F(Renderer3DTest, TheSpecularHighlightSitsWhereTheHalfVectorMeetsTheSphere) {
    Resources3D resources;
    std::int64_t sphere = resources.addMesh(Geometry::sphere(1, 96, 48));
    Vec3 eye{0, 0, 5}, lamp{2.5, 2, 3};
    Frame3D frame = frameOf(128, eye);
    Light3D point;
    point.kind = Light3D::Kind::point;
    point.position = lamp;
    point.color = {20, 20, 20};
    frame.lights.push_back(point);
    // The base colour is nearly black, so that diffuse light does not pull the brightest spot away
    // from the highlight.
    frame.draws.push_back(meshDraw(sphere, physical({0.05f, 0.05f, 0.05f}, 0.3f)));
    Renderer3D renderer(128, 128);
    auto out = render(renderer, frame, resources);
    out.save("highlight");

    // On a unit sphere at the origin the normal is the point itself: iterate until it
    // is the half vector of the light and the eye.
    Vec3 s = (lamp.normalizedOrSelf() + eye.normalizedOrSelf()).normalizedOrSelf();
    for (int i = 0; i < 50; ++i) s = ((lamp - s).normalizedOrSelf() + (eye - s).normalizedOrSelf()).normalizedOrSelf();
    auto expected = test::project(frame, s);

    double best = -1;
    for (int y = 0; y < 128; ++y)
        for (int x = 0; x < 128; ++x) best = std::max(best, out.brightness(x, y));
    // The middle of all pixels within 2 levels of the peak, because several may share the top
    // value. Adding 0.5 counts from pixel centres, as the projection does. The brightest pixel
    // itself qualifies, so n is at least 1.
    double sx = 0, sy = 0, n = 0;
    for (int y = 0; y < 128; ++y)
        for (int x = 0; x < 128; ++x)
            if (out.brightness(x, y) >= best - 2) {
                sx += x + 0.5;
                sy += y + 0.5;
                ++n;
            }
    EXPECT_NEAR(sx / n, expected[0], 2.5);
    EXPECT_NEAR(sy / n, expected[1], 2.5);
    EXPECT_GT(best, 150); // a highlight, not the dark base colour
}

// What a sphere lit from beside the eye shows of its material: the brightest pixel, the
// highlight's area (pixels at three quarters of the peak or more) and its spread across
// and down the screen.
struct Highlight {
    // Red, green, blue and alpha of the brightest pixel; among equals the first one in reading
    // order.
    std::array<int, 4> peak{};
    int area = 0;
    // Standard deviations in pixels of the highlight's columns and rows. Their ratio tells a round
    // highlight from a stretched one, whatever its size.
    double spreadX = 0, spreadY = 0;
};

// Makes its own resources and renderer each time, so that shots differ only by the material and
// the exposure. Areas and peaks are comparable only between shots with the same exposure.
Highlight highlightOf(const Material3D& material, const std::string& name, float exposure = 1) {
    Resources3D resources;
    std::int64_t sphere = resources.addMesh(Geometry::sphere(1, 96, 48));
    Frame3D frame = frameOf(96, {0, 0, 5});
    // Tone mapping would bend the brightness and shift the colours near white, and with them the
    // area at three quarters of the peak.
    frame.neutralToneMapping = false;
    frame.exposure = exposure;
    Light3D lamp;
    lamp.kind = Light3D::Kind::point;
    // Just behind the eye and a little aside, so the highlight lies near the front of the sphere,
    // where it is hardly foreshortened.
    lamp.position = {0.6, 0.6, 6};
    lamp.color = {30, 30, 30};
    frame.lights.push_back(lamp);
    frame.draws.push_back(meshDraw(sphere, material));
    Renderer3D renderer(96, 96);
    auto out = render(renderer, frame, resources);
    out.save(name);

    Highlight h;
    // Below any brightness, so that even a black picture sets the peak from its first pixel.
    double best = -1;
    for (int y = 0; y < 96; ++y)
        for (int x = 0; x < 96; ++x)
            if (out.brightness(x, y) > best) {
                best = out.brightness(x, y);
                h.peak = out.at(x, y);
            }
    double sx = 0, sy = 0, sxx = 0, syy = 0;
    for (int y = 0; y < 96; ++y)
        for (int x = 0; x < 96; ++x)
            if (out.brightness(x, y) >= best * 0.75) {
                ++h.area;
                sx += x, sy += y, sxx += x * x, syy += y * y;
            }
    // The mean of the squares less the square of the mean. Columns 10, 11 and 12 give 365 / 3 -
    // 121 = 0.67, a spread of 0.82 pixels.
    h.spreadX = std::sqrt(sxx / h.area - (sx / h.area) * (sx / h.area));
    h.spreadY = std::sqrt(syy / h.area - (sy / h.area) * (sy / h.area));
    return h;
}

TEST_F(Renderer3DTest, RoughnessSpreadsTheHighlightAndMetalTintsIt) {
    // Its own blue is only 0.1, so a peak with blue above 200 has to come from the reflection.
    Material3D plastic = physical({0.6f, 0.1f, 0.1f}, 0.2f);
    Material3D gold = physical({1.0f, 0.7f, 0.2f}, 0.2f);
    gold.metalness = 1;
    // Copied after the metalness is set, so the two metals differ in roughness alone.
    Material3D roughGold = gold;
    roughGold.roughness = 0.5f;
    // Metals at a fifth of the exposure, so that their highlights stay below white.
    Highlight p = highlightOf(plastic, "plastic"), g = highlightOf(gold, "gold", 0.2f),
              r = highlightOf(roughGold, "rough-gold", 0.2f);
    // A dielectric reflects every colour alike: a white highlight on a red base.
    EXPECT_GT(p.peak[2], 200) << p.peak[0] << " " << p.peak[1] << " " << p.peak[2];
    // A metal reflects in its own colour.
    EXPECT_LT(r.peak[2], r.peak[0] - 60) << r.peak[0] << " " << r.peak[1] << " " << r.peak[2];
    // Rougher: wider and dimmer.
    EXPECT_GT(r.area, 3 * g.area) << r.area << " vs " << g.area;
    // Red and green are summed because gold reflects little blue. Both golds were shot at the same
    // exposure, so the sums can be compared.
    EXPECT_LT(r.peak[0] + r.peak[1], g.peak[0] + g.peak[1]);
}

TEST_F(Renderer3DTest, AClearcoatAndAnisotropyShapeTheHighlight) {
    Material3D rough = physical({0.1f, 0.2f, 0.6f}, 0.9f);
    // Everything but the coat stays equal, so a difference between the two pictures comes from the
    // coat. With a base red of 0.1, the rise of 100 in red has to come from it.
    Material3D coated = rough;
    coated.clearcoat = 1;
    coated.clearcoatRoughness = 0.05f;
    Highlight plain = highlightOf(rough, "uncoated"), coat = highlightOf(coated, "coated");
    // The smooth coat puts a small white highlight on the rough blue base.
    EXPECT_GT(coat.peak[0], plain.peak[0] + 100) << coat.peak[0] << " vs " << plain.peak[0];
    // The area counts pixels near each picture's own peak: the broad sheen of the rough base in
    // one, the small coat reflection in the other. Less than a quarter is asked for.
    EXPECT_LT(coat.area * 4, plain.area) << coat.area << " vs " << plain.area;

    // Brushed along the texture's u (around the sphere, so across the screen at its
    // front), the highlight stretches that way.
    Material3D metal = physical({0.9f, 0.9f, 0.9f}, 0.35f);
    metal.metalness = 1;
    Material3D brushed = metal;
    brushed.anisotropy = 0.8f;
    Highlight round = highlightOf(metal, "isotropic"), stretched = highlightOf(brushed, "brushed");
    // The lamp is slightly off the axis and the sphere is curved, so even the isotropic highlight
    // is not exactly round.
    EXPECT_NEAR(round.spreadX / round.spreadY, 1, 0.3) << round.spreadX << " " << round.spreadY;
    EXPECT_GT(stretched.spreadX / stretched.spreadY, 1.6) << stretched.spreadX << " " << stretched.spreadY;
}

// Brushed metal on a coarse sphere shades like on a fine one: the brushing follows the
// mesh's interpolated tangents, so the stretched highlight shows no facets. Without
// tangents (the screen-derivative frame, constant per triangle) the same measure sees
// the facets' saw-tooth edges.
TEST_F(Renderer3DTest, BrushedHighlightsRunSmoothlyOverFacets) {
    Material3D brushed = physical({0.9f, 0.9f, 0.9f}, 0.35f);
    brushed.metalness = 1;
    brushed.anisotropy = 0.9f;
    const int size = 128;
    // Takes the mesh by value, so the coarse mesh can lose its tangents after its first shot
    // without touching that picture.
    auto shot = [&](GeometryData mesh, const std::string& name) {
        Resources3D resources;
        std::int64_t sphere = resources.addMesh(mesh);
        Frame3D frame = frameOf(size, {0, 0, 3});
        frame.neutralToneMapping = false;
        frame.exposure = 0.5f;
        Light3D lamp;
        lamp.kind = Light3D::Kind::point;
        lamp.position = {1.5, 1, 4};
        lamp.color = {30, 30, 30};
        frame.lights.push_back(lamp);
        frame.draws.push_back(meshDraw(sphere, brushed));
        Renderer3D renderer(size, size);
        auto out = render(renderer, frame, resources);
        out.save(name);
        return out;
    };
    // 16 by 8 segments against 256 by 128: few enough for facets to show if the shading does not
    // run across them.
    GeometryData coarseMesh = Geometry::sphere(1, 16, 8);
    auto fine = shot(Geometry::sphere(1, 256, 128), "brushed-fine");
    auto coarse = shot(coarseMesh, "brushed-coarse");
    // Positions and normals stay as they were, so the faceted shot differs from the coarse one in
    // the tangent frame alone.
    coarseMesh.tangents.clear();
    auto faceted = shot(coarseMesh, "brushed-faceted");

    // Inside 85 % of the outline (where the coarse silhouette does not differ): the mean
    // difference from the fine sphere against its mean brightness, and the roughness
    // (summed absolute Laplacian), which steps between facets raise.
    double radius = std::tan(std::asin(1.0 / 3)) / std::tan(25.0 * 3.141592653589793 / 180) * size / 2;
    // From 3 units away the unit sphere's outline is at asin(1 / 3) = 19.5 degrees, so the radius
    // is 0.354 / 0.466 * 64 = 48.5 pixels. Pixels up to 41 from the middle count.
    auto inside = [&](int x, int y) {
        double dx = x + 0.5 - size / 2.0, dy = y + 0.5 - size / 2.0;
        return dx * dx + dy * dy <= 0.85 * 0.85 * radius * radius;
    };
    // Relative to the fine picture: 0.09 means that pixels are off by 9 % of its mean brightness.
    // It does not tell a smooth shift from steps, hence the second measure.
    auto difference = [&](const test::Rendered3D& a) {
        double sum = 0, level = 0;
        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x)
                if (inside(x, y)) {
                    sum += std::abs(a.brightness(x, y) - fine.brightness(x, y));
                    level += fine.brightness(x, y);
                }
        return sum / level;
    };
    // Zero where the brightness runs evenly: 10, 15, 20 across with 15 above and below gives 60 -
    // 60. A step such as 10, 10, 20 with 10 above and below gives 10. The loops leave out the
    // border, whose pixels lack a neighbour.
    auto laplacian = [&](const test::Rendered3D& a) {
        double sum = 0;
        for (int y = 1; y + 1 < size; ++y)
            for (int x = 1; x + 1 < size; ++x)
                if (inside(x, y))
                    sum += std::abs(4 * a.brightness(x, y) - a.brightness(x - 1, y) - a.brightness(x + 1, y) -
                                    a.brightness(x, y - 1) - a.brightness(x, y + 1));
        return sum;
    };
    // 1 means as smooth as the fine sphere. Dividing by it takes out the curvature that the
    // highlight has anyway.
    auto roughness = [&](const test::Rendered3D& a) { return laplacian(a) / laplacian(fine); };
    // Measured: 0.09 and 1.03 with tangents, 0.20 and 1.26 without.
    EXPECT_LT(difference(coarse), 0.15);
    EXPECT_LT(roughness(coarse), 1.1);
    // The faceted mesh must fail the same limit, which shows that the measure can see facets at
    // all.
    EXPECT_GT(difference(faceted), 0.15);
    EXPECT_GT(roughness(faceted), 1.15);
}

TEST_F(Renderer3DTest, BloomTargetsHalveRoundingHalfAwayFromZero) {
    using Size = Renderer3D::Size;
    // The bright pass has half the picture's size, and the first blur level has that size again;
    // the levels after it halve. The 135 rows of the fourth entry become 67.5, which rounds to 68.
    EXPECT_EQ(Renderer3D::bloomSizes(1920, 1080),
              (std::array<Size, 6>{Size{960, 540}, {960, 540}, {480, 270}, {240, 135}, {120, 68}, {60, 34}}));
    // Half of 1 rounds up to 1, so no target shrinks to nothing.
    for (Size size : Renderer3D::bloomSizes(1, 1)) EXPECT_EQ(size, (Size{1, 1}));

    // Both sides are odd, so rounding already matters in the first target: 10.5 becomes 11 and 4.5
    // becomes 5.
    Renderer3D renderer(21, 9);
    const auto& targets = renderer.ensureBloomTargets();
    auto sizes = Renderer3D::bloomSizes(21, 9);
    EXPECT_EQ((Size{targets.bright->width(), targets.bright->height()}), sizes[0]);
    for (std::size_t k = 0; k < 5; ++k) {
        // Entry 0 belongs to the bright pass, so blur level k has the size at k + 1, the same for
        // its horizontal and its vertical half.
        EXPECT_EQ((Size{targets.horizontal[k]->width(), targets.horizontal[k]->height()}), sizes[k + 1]);
        EXPECT_EQ((Size{targets.vertical[k]->width(), targets.vertical[k]->height()}), sizes[k + 1]);
    }
    // A second call hands back the same targets instead of making new ones.
    EXPECT_EQ(&renderer.ensureBloomTargets(), &targets);
}

TEST_F(Renderer3DTest, BloomKernelsAreOneSideOfAGaussianWithSigmaEqualToTheRadius) {
    // The radius of 3 is also sigma, hence the 2 * 3 * 3 = 18 in the exponents. The weights are
    // about 0.133, 0.126 and 0.106.
    const auto& first = Renderer3D::bloomKernels()[0];
    EXPECT_EQ(first.radius, 3);
    EXPECT_FLOAT_EQ(first.weights[0], static_cast<float>(0.39894 / 3));
    EXPECT_FLOAT_EQ(first.weights[1], static_cast<float>(0.39894 / 3 * std::exp(-1.0 / 18)));
    EXPECT_FLOAT_EQ(first.weights[2], static_cast<float>(0.39894 / 3 * std::exp(-4.0 / 18)));
    // A kernel fills as many weights as its radius, counting the centre; the rest of the 12 stay
    // zero. The widest, of radius 11, thus ends at index 10.
    for (std::size_t i = 3; i < 12; ++i) EXPECT_EQ(first.weights[i], 0) << i;
    EXPECT_EQ(Renderer3D::bloomKernels()[4].radius, 11);
    EXPECT_GT(Renderer3D::bloomKernels()[4].weights[10], 0);
    EXPECT_EQ(Renderer3D::bloomKernels()[4].weights[11], 0);
}

TEST_F(Renderer3DTest, OnlyFramesThatNeedThemMakeTheOptionalTargets) {
    OneMesh scene(32, Geometry::box(1, 1, 1), basic({1, 1, 1}));
    Resources3D& resources = scene.resources;
    Frame3D& frame = scene.frame;
    Renderer3D renderer(32, 32);
    // None of these is above zero. A value that is not a number fails every such comparison, so it
    // must count as off as well.
    for (float strength : {0.0f, -1.0f, std::numeric_limits<float>::quiet_NaN()}) {
        frame.bloomStrength = strength;
        render(renderer, frame, resources);
    }
    EXPECT_FALSE(renderer.bloom().has_value());
    EXPECT_EQ(renderer.written(), nullptr);
    EXPECT_EQ(renderer.shadowMap(), nullptr);

    // Clears the value the loop left behind, so that the aberration is the only effect that asks
    // for an extra target.
    frame.bloomStrength = 0;
    frame.aberration = 0.5f;
    auto graded = render(renderer, frame, resources);
    ASSERT_NE(renderer.written(), nullptr);
    // Held on to, so that the next frame can be seen to use the same target again.
    auto written = renderer.written();
    EXPECT_GT(graded.brightness(16, 16), 200);
    render(renderer, frame, resources);
    EXPECT_EQ(renderer.written(), written);

    Light3D sun = directional({0, 1, 0});
    // This light asks for the shadow map; the frames before had no lights and must not have made
    // one.
    sun.castShadow = true;
    frame.lights = {sun};
    render(renderer, frame, resources);
    ASSERT_NE(renderer.shadowMap(), nullptr);
    EXPECT_EQ(renderer.shadowMap()->width(), 2048u);
    auto map = renderer.shadowMap();
    render(renderer, frame, resources);
    EXPECT_EQ(renderer.shadowMap(), map);
}

TEST_F(Renderer3DTest, ATransparentFrameKeepsCoverageInAlpha) {
    OneMesh scene(32, Geometry::box(1, 1, 1), basic({0, 1, 0}));
    Resources3D& resources = scene.resources;
    Frame3D& frame = scene.frame;
    Renderer3D renderer(32, 32);
    // With aberration the picture goes through the extra target, so the alpha has to survive that
    // way too.
    for (float aberration : {0.0f, 0.25f}) {
        frame.aberration = aberration;
        frame.transparent = true;
        auto clear = render(renderer, frame, resources);
        EXPECT_EQ(clear.at(0, 0)[3], 0) << aberration;
        EXPECT_EQ(clear.at(16, 16)[3], 255) << aberration;
        EXPECT_GT(clear.at(16, 16)[1], 150) << aberration;
        frame.transparent = false;
        // Without transparency the uncovered corner is opaque background.
        EXPECT_EQ(render(renderer, frame, resources).at(0, 0)[3], 255) << aberration;
    }
}

TEST_F(Renderer3DTest, InstancesDrawOneCopyEachInTheirColours) {
    Resources3D resources;
    std::int64_t box = resources.addMesh(Geometry::box(0.5, 0.5, 0.5));
    // Sixteen floats for each copy, one matrix after the other.
    std::vector<float> matrices;
    for (double x : {-1.0, 1.0}) {
        auto m = test::translation({x, 0, 0}).narrowed();
        matrices.insert(matrices.end(), m.begin(), m.end());
    }
    // Four floats for each copy, in the order of the matrices: red on the left, blue on the right.
    std::vector<float> colours{1, 0, 0, 1, 0, 0, 1, 1};
    Frame3D frame = frameOf(64, {0, 0, 4});
    // The material is white, so the colours in the picture come from the instances.
    Draw3D copies = meshDraw(box, basic({1, 1, 1}));
    copies.instances = resources.addInstances(matrices, colours);
    frame.draws.push_back(copies);
    Renderer3D renderer(64, 64);
    auto out = render(renderer, frame, resources);
    out.save("instances");
    // The middle of each front face: the boxes are 0.5 deep, so it lies at z = 0.25.
    auto left = test::project(frame, {-1, 0, 0.25}), right = test::project(frame, {1, 0, 0.25});
    EXPECT_TRUE(reddish(out.at(static_cast<int>(left[0]), static_cast<int>(left[1]))));
    auto blue = out.at(static_cast<int>(right[0]), static_cast<int>(right[1]));
    EXPECT_GT(blue[2], 150);
    EXPECT_LT(blue[0], 70);
    // The copies end at x = -0.75 and x = 0.75. A third one drawn without its matrix would show
    // here.
    EXPECT_LT(out.brightness(32, 32), 3); // nothing between them
}

TEST_F(Renderer3DTest, SpritesAndDustShowWhereTheyAre) {
    Resources3D resources;
    Frame3D frame = frameOf(64, {0, 0, 4});
    Draw3D sprite;
    sprite.kind = Draw3D::Kind::sprite;
    sprite.material = basic({0, 1, 0});
    // The scale applies first, so the sprite stays at x = -1; the other way round the shift would
    // shrink to -0.8.
    sprite.world = test::translation({-1, 0, 0}) * test::scale({0.8, 0.8, 1});
    Draw3D dust;
    dust.kind = Draw3D::Kind::dust;
    // One point: three floats for its position and one seed.
    std::vector<float> positions{1, 0, 0}, seeds{0.25f};
    dust.geometry = resources.addMesh(Geometry::points(positions, seeds));
    dust.dust = {{1, 1, 1}, 1, 4};
    dust.id = 2;
    frame.draws = {sprite, dust};
    Renderer3D renderer(64, 64);
    auto out = render(renderer, frame, resources);
    out.save("sprite-dust");
    auto left = test::project(frame, {-1, 0, 0}), right = test::project(frame, {1, 0, 0});
    EXPECT_GT(out.at(static_cast<int>(left[0]), static_cast<int>(left[1]))[1], 150);
    // The speck is small and its brightest pixel need not be the projected one, so 5 by 5 pixels
    // are searched. The point lies near column 49, so the window stays inside the picture.
    double brightest = 0;
    for (int dy = -2; dy <= 2; ++dy)
        for (int dx = -2; dx <= 2; ++dx)
            brightest = std::max(brightest, out.brightness(static_cast<int>(right[0]) + dx, static_cast<int>(right[1]) + dy));
    EXPECT_GT(brightest, 60);
}

TEST_F(Renderer3DTest, ATexturedPlaneShowsItsPictureUpright) {
    // A canvas with a red top row and a blue bottom row; texture coordinates start at the
    // plane's lower left.
    auto commands = GPUDevice::shared().makeCommandBuffer();
    GPUImageDescription description;
    description.width = description.height = 2;
    description.usage = VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
    auto canvas = GPUImage::make(description);
    // Blue, green, red and alpha for each pixel, top row first: 0, 0, 255, 255 is red.
    const std::uint8_t bgra[16] = {0, 0, 255, 255, 0, 0, 255, 255, 255, 0, 0, 255, 255, 0, 0, 255};
    // A row of two pixels takes 8 bytes.
    commands->upload(canvas, bgra, 8);
    Resources3D resources;
    Material3D textured = basic({1, 1, 1});
    // The texture is added on the same command buffer after the upload, so the commit must follow
    // both.
    textured.map = resources.addTexture(canvas, *commands);
    commands->commit();
    std::int64_t plane = resources.addMesh(Geometry::plane(2, 2));
    Frame3D frame = frameOf(64, {0, 0, 3});
    frame.draws.push_back(meshDraw(plane, textured));
    Renderer3D renderer(64, 64);
    auto out = render(renderer, frame, resources);
    out.save("textured-plane");
    // The two rows have their centres at y = 0.5 and y = -0.5 on the plane. Between these, linear
    // filtering would blend red into blue, so the samples are taken farther out.
    auto top = test::project(frame, {0, 0.6, 0}), bottom = test::project(frame, {0, -0.6, 0});
    EXPECT_TRUE(reddish(out.at(static_cast<int>(top[0]), static_cast<int>(top[1]))));
    auto blue = out.at(static_cast<int>(bottom[0]), static_cast<int>(bottom[1]));
    EXPECT_GT(blue[2], 150);
    EXPECT_LT(blue[0], 70);
}

TEST_F(Renderer3DTest, APassThatCannotBeRecordedFailsTheFrame) {
    Resources3D resources;
    Renderer3D renderer(16, 16);
    GPUImageDescription description;
    description.width = description.height = 16;
    description.format = VK_FORMAT_R8G8B8A8_UNORM;
    description.usage = VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
    auto target = GPUImage::make(description);
    auto commands = GPUDevice::shared().makeCommandBuffer();
    // A buffer that has been committed takes no more passes, which makes the encoding below fail.
    commands->commit();
    commands->waitUntilCompleted();
    try {
        renderer.encodeDraw(frameOf(16, {0, 0, 4}), resources, target, *commands);
        // Returns from the test without throwing, so the handler below does not mistake it for the
        // expected error.
        FAIL() << "no error";
    } catch (const RuzodiError& error) {
        // Finding the text at position 0 means that the description starts with it; the reason
        // after it is left open.
        EXPECT_EQ(error.description().rfind("Cannot encode 3D pass: ", 0), 0u) << error.description();
    }
}

TEST(Renderer3DLight, OnlyTheFirstDirectionalCasterCasts) {
    Light3D point;
    point.kind = Light3D::Kind::point;
    point.castShadow = true;
    Light3D quiet = directional({0, 1, 0});
    Light3D casting = directional({1, 1, 0});
    casting.castShadow = true;
    // The result is an index into the given list: 0 casts but is a point light, 1 is directional
    // but does not cast, and 2 comes before the equal light at 3.
    EXPECT_EQ(Renderer3D::shadowCaster({point, quiet, casting, casting}), std::optional<std::size_t>(2));
    EXPECT_EQ(Renderer3D::shadowCaster({point, quiet}), std::nullopt);
}

TEST(Renderer3DLight, TheShadowBoxIsCentredOnTheOriginAlongTheLight) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        Vec3 position;
        double near, far, extent;
        // What remains once the limits are applied: near at least 0.01, far at least near + 0.1,
        // extent at least 0.1. A near of 2 with a far of 2.05 thus gives 2.1, and a value that is
        // not a number falls back to the minimum.
        double wantNear, wantFar, wantExtent;
        Vec3 wantDirection;
    };
    const Case cases[] = {
        {"plain", {0, 2, 0}, 0.5, 50, 10, 0.5, 50, 10, {0, 1, 0}},
        {"slanted", {3, 4, 0}, 1, 21, 4, 1, 21, 4, {0.6, 0.8, 0}},
        {"at the origin: overhead", {0, 0, 0}, 0.5, 50, 10, 0.5, 50, 10, {0, 1, 0}},
        {"near 0 counts as 0.01", {0, 1, 0}, 0, 50, 10, 0.01, 50, 10, {0, 1, 0}},
        {"near not a number", {0, 1, 0}, nan, 50, 10, 0.01, 50, 10, {0, 1, 0}},
        {"far too close", {0, 1, 0}, 2, 2.05, 10, 2, 2.1, 10, {0, 1, 0}},
        {"small near, far below 0.11", {0, 1, 0}, 0, 0.05, 10, 0.01, 0.11, 10, {0, 1, 0}},
        {"extent 0", {1, 0, 0}, 0.5, 50, 0, 0.5, 50, 0.1, {1, 0, 0}},
        {"extent not a number", {1, 0, 0}, 0, 50, nan, 0.01, 50, 0.1, {1, 0, 0}},
    };
    for (const Case& c : cases) {
        Light3D light = directional(c.position);
        light.shadowNear = c.near;
        light.shadowFar = c.far;
        light.shadowExtent = c.extent;
        auto m = Renderer3D::directionalLightMatrix(light);
        auto apply = [&](Vec3 p) {
            return Vec3{m[0] * p.x + m[4] * p.y + m[8] * p.z + m[12], m[1] * p.x + m[5] * p.y + m[9] * p.z + m[13],
                        m[2] * p.x + m[6] * p.y + m[10] * p.z + m[14]};
        };
        // The origin lies halfway between near and far. For 0.5 and 50 the middle is 25.25, so
        // depth 0 is reached 24.75 units towards the light and depth 1 as far away from it.
        double middle = (c.wantNear + c.wantFar) / 2;
        Vec3 centre = apply({0, 0, 0});
        EXPECT_NEAR(centre.x, 0, 1e-6) << c.name;
        EXPECT_NEAR(centre.y, 0, 1e-6) << c.name;
        EXPECT_NEAR(centre.z, 0.5, 1e-5) << c.name;
        EXPECT_NEAR(apply(c.wantDirection * (middle - c.wantNear)).z, 0, 1e-4) << c.name;
        EXPECT_NEAR(apply(c.wantDirection * (middle - c.wantFar)).z, 1, 1e-4) << c.name;
        // Across the light (every case's direction lies in the xy plane), the box reaches
        // the extent.
        Vec3 across = std::abs(c.wantDirection.y) > 0.99 ? Vec3{c.wantExtent, 0, 0} : Vec3{0, 0, c.wantExtent};
        Vec3 edge = apply(across);
        // How the map is turned about the light is left open, so the point may reach the edge in x
        // or in y; the larger of the two has to be 1.
        EXPECT_NEAR(std::max(std::abs(edge.x), std::abs(edge.y)), 1, 1e-4) << c.name;
    }
}

} // namespace
} // namespace velbo
