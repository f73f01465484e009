/*
 * Turns a frame's draws into an ordered list of steps ready to record. make pairs each draw with a
 * mesh and a depth, puts it in the opaque or the blended list, sorts each list by its own rule and
 * expands the items into steps, using the other functions to choose the program and blend and to
 * fill the GPU blocks. Nothing is kept between calls. The steps hold pointers to the meshes and
 * instance data passed in, so those must stay alive and in place while the steps are used.
 */
#include "DrawPlan3D.hpp"

#include <algorithm>
#include <cstring>

namespace velbo {

namespace {

// Materials that pass this test blend with alpha and leave the depth buffer unwritten, whatever
// their own settings say.
bool shadowLike(const Material3D& m) { return m.shadowCatcher || m.kind == Material3D::Kind::shadow; }

// Chooses the list a draw is sorted in, not its blend state: an additive material that is not
// marked transparent is ordered with the opaque draws.
bool isBlended(const Material3D& m) { return m.kind == Material3D::Kind::shadow || m.transparent || m.shadowCatcher; }

Float4 float4(Vec3F c, float w) { return {c.x, c.y, c.z, w}; }
Float4 float4(Vec3 v, double w) {
    return {static_cast<float>(v.x), static_cast<float>(v.y), static_cast<float>(v.z), static_cast<float>(w)};
}
float flag(bool on) { return on ? 1.0f : 0.0f; }

Vec3F emission(const Material3D& m) {
    return {m.emissive.x * m.emissiveIntensity, m.emissive.y * m.emissiveIntensity, m.emissive.z * m.emissiveIntensity};
}

// Determinant of the upper 3 × 3. normalMatrix divides by it, and make reads its sign: negative
// means the transform mirrors, which reverses triangle winding.
double determinant3(const Matrix4& m) {
    return m(0, 0) * (m(1, 1) * m(2, 2) - m(1, 2) * m(2, 1)) - m(0, 1) * (m(1, 0) * m(2, 2) - m(1, 2) * m(2, 0)) +
           m(0, 2) * (m(1, 0) * m(2, 1) - m(1, 1) * m(2, 0));
}

// The transposed inverse of the upper 3 × 3 (its cofactors over its determinant) in a
// 4 × 4 whose last column is (0, 0, 0, 1).
Matrix4 normalMatrix(const Matrix4& m) {
    Matrix4 out = Matrix4::identity();
    double det = determinant3(m);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
            // Taking the next two indices cyclically builds the cofactor's sign in. For r = 0, c =
            // 1 it gives m(1, 2) * m(2, 0) - m(1, 0) * m(2, 2), already negated. A scale of (2, 1,
            // 1) has determinant 2 and yields the diagonal 1/2, 1, 1.
            int r1 = (r + 1) % 3, r2 = (r + 2) % 3, c1 = (c + 1) % 3, c2 = (c + 2) % 3;
            out(r, c) = (m(r1, c1) * m(r2, c2) - m(r1, c2) * m(r2, c1)) / det;
        }
    return out;
}

// True when the handle is set and its texture is present. Without resources every map counts as
// absent.
bool bound(const Resources3D* resources, std::int64_t handle) {
    return resources && handle != 0 && resources->textures.count(handle) != 0;
}

// Gives blocks of different sizes one common form, so that a step can hold whichever its draw
// needs. The bytes are copied raw, and the floats after the block stay 0.
template <class Block>
std::array<float, 32> padded(const Block& block) {
    static_assert(sizeof(Block) <= 128);
    std::array<float, 32> out{};
    std::memcpy(out.data(), &block, sizeof block);
    return out;
}

// What the sorts move around in place of whole draws. The index leads back to the draw, and z is
// its clip depth.
struct Item {
    std::size_t index;
    const Resources3D::Mesh* mesh;
    double z;
};

} // namespace

// The order of the tests matters: the kind settles sky, dust and sprites, and instancing is
// settled before the shadow test, so an instanced draw gets an instanced program whatever its
// shadow settings.
GPU3D::Program DrawPlan3D::program(const Draw3D& draw, bool hasShadow) {
    using P = GPU3D::Program;
    const Material3D& m = draw.material;
    switch (draw.kind) {
    case Draw3D::Kind::sky: return P::sky;
    case Draw3D::Kind::dust: return P::dust;
    case Draw3D::Kind::sprite: return P::sprite;
    case Draw3D::Kind::mesh: break;
    }
    bool physical = m.kind == Material3D::Kind::physical;
    if (draw.instances != 0) return physical ? P::instancedPhysical : P::instancedBasic;
    if (shadowLike(m)) return P::meshShadowCatcher;
    if (!physical) return P::meshBasic;
    Vec3F e = emission(m);
    // Looks at the handles, not at whether the textures are present; materialBlock reports that to
    // the shader through its flags.
    bool maps = m.map != 0 || m.normalMap != 0 || m.roughnessMap != 0 || m.metalnessMap != 0 || m.emissiveMap != 0;
    // Tests the colour after intensity, so a red emissive at intensity 0 does not emit and does
    // not call for the larger program.
    bool emits = e.x != 0 || e.y != 0 || e.z != 0;
    return maps || emits || (hasShadow && draw.receiveShadow) ? P::meshPhysicalPBR : P::meshPhysical;
}

// Additive wins over transparent, and applies even when the material is not marked transparent.
// Shadow materials come first and use alpha regardless of their blending setting.
GPU3D::Blend DrawPlan3D::blend(const Material3D& m) {
    if (shadowLike(m)) return GPU3D::Blend::alpha;
    bool additive = m.blending == Material3D::Blending::additive;
    if (m.transparent || additive) return additive ? GPU3D::Blend::additive : GPU3D::Blend::alpha;
    return GPU3D::Blend::none;
}

FrameU DrawPlan3D::frameBlock(const View3D& camera, std::size_t lightCount, const std::optional<ShadowState>& shadow,
                              bool hasEnvironment, float environmentIntensity, float time) {
    FrameU block{};
    block.view = camera.view.narrowed();
    block.projection = camera.projMetal().narrowed();
    // The shadow's light index is a position in the light list, and lightBlocks keeps that order.
    // Without a shadow it is -1, which matches no light, and the first value of the shadow vector
    // below is 0.
    block.lighting = {static_cast<float>(lightCount), shadow ? static_cast<float>(shadow->lightIndex) : -1.0f, 0, 0};
    block.environment = {flag(hasEnvironment), environmentIntensity, 0, 0};
    block.clock = {time, 0, 0, 0};
    block.shadowMatrix = shadow ? shadow->matrix : Matrix4::identity().narrowed();
    block.shadow = shadow ? Float4{1, shadow->bias, shadow->step, 0} : Float4{0, 0, 0, 0};
    return block;
}

std::vector<LightU> DrawPlan3D::lightBlocks(const std::vector<Light3D>& lights, const Matrix4& view) {
    std::vector<LightU> blocks;
    for (const Light3D& light : lights) {
        LightU block{};
        // The fourth component carries the light's kind as a number.
        block.color = float4(light.color, static_cast<double>(light.kind));
        // With w = 1 the view's translation applies, with w = 0 only its rotation and scale. Under
        // a view that shifts by (0, 0, -5), a point light at (0, 2, 0) moves to (0, 2, -5), while
        // for other kinds the same vector is a direction and becomes (0, 1, 0).
        if (light.kind == Light3D::Kind::point) {
            Vec4 p = view * Vec4{light.position.x, light.position.y, light.position.z, 1};
            block.vector = float4(Vec3{p.x, p.y, p.z}, 0);
        } else {
            Vec4 d = view * Vec4{light.position.x, light.position.y, light.position.z, 0};
            block.vector = float4(Vec3{d.x, d.y, d.z}.normalizedOrSelf(), 0);
        }
        block.params = {static_cast<float>(light.distance), static_cast<float>(light.decay), 0, 0};
        block.ground = float4(light.ground, 0);
        blocks.push_back(block);
    }
    if (blocks.empty()) blocks.push_back(LightU{});
    return blocks;
}

// The side is passed separately because make may draw one double-sided material twice, once per
// side. The normal matrix is built from the model-view matrix, which puts normals in the same view
// space as the light vectors.
DrawU DrawPlan3D::drawBlock(const Draw3D& draw, const Matrix4& view, Material3D::Side side, bool instanceColors) {
    Matrix4 modelView = view * draw.world;
    DrawU block{};
    block.model = draw.world.narrowed();
    block.modelView = modelView.narrowed();
    block.normalMatrix = normalMatrix(modelView).narrowed();
    block.flags = {flag(side == Material3D::Side::back), flag(side == Material3D::Side::doubleSided),
                   flag(draw.receiveShadow), flag(instanceColors)};
    return block;
}

MaterialU DrawPlan3D::materialBlock(const Material3D& m, const Resources3D* resources) {
    MaterialU block{};
    Vec3F e = emission(m);
    block.color = float4(m.color, m.opacity);
    block.surface = {m.roughness, m.metalness, m.clearcoat, m.clearcoatRoughness};
    // The sheen colour is multiplied by its strength here, so the strength itself reaches the
    // shader only as the on/off flag in the lobes.
    block.sheen = {m.sheenColor.x * m.sheen, m.sheenColor.y * m.sheen, m.sheenColor.z * m.sheen, m.sheenRoughness};
    // The last flag is 1 only for a material that does not blend at all.
    block.options = {m.anisotropy, m.alphaTest, flag(bound(resources, m.map)), flag(blend(m) == GPU3D::Blend::none)};
    block.lobes = {flag(m.clearcoat > 0), flag(m.sheen > 0), flag(m.anisotropy > 0), 0};
    block.emissive = float4(e, flag(e.x != 0 || e.y != 0 || e.z != 0));
    block.maps = {flag(bound(resources, m.normalMap)), flag(bound(resources, m.roughnessMap)),
                  flag(bound(resources, m.metalnessMap)), flag(bound(resources, m.emissiveMap))};
    return block;
}

SkyU DrawPlan3D::skyBlock(const Sky3D& sky) {
    return {float4(sky.top, 0), float4(sky.mid, 0), float4(sky.bottom, 0), float4(sky.glowDirection, 0),
            float4(sky.glowColor, 0), Float4{sky.glow, sky.stars, 0, 0}};
}

DustU DrawPlan3D::dustBlock(const Dust3D& dust) {
    return {float4(dust.color, dust.alpha), Float4{dust.pixelRatio, 0, 0, 0}};
}

std::vector<DrawPlan3D::Step> DrawPlan3D::make(const std::vector<Draw3D>& draws, const View3D& camera,
                                               const Resources3D* resources, bool hasShadow,
                                               const Resources3D::Mesh& spriteQuad, const Resources3D::Mesh& skyDome) {
    // Items: each draw with its mesh and depth; mesh and dust draws need their mesh.
    Matrix4 projView = camera.proj * camera.view;
    std::vector<Item> opaque, blended;
    for (std::size_t i = 0; i < draws.size(); ++i) {
        const Draw3D& draw = draws[i];
        const Resources3D::Mesh* mesh = nullptr;
        Vec3 centre;
        if (draw.kind == Draw3D::Kind::sprite) {
            mesh = &spriteQuad;
        } else if (draw.kind == Draw3D::Kind::sky) {
            mesh = &skyDome;
            centre = skyDome.center;
        } else {
            // Sky and sprites bring their own meshes and are still drawn when there are no
            // resources.
            if (!resources) continue;
            auto found = resources->meshes.find(draw.geometry);
            if (found == resources->meshes.end()) continue;
            mesh = &found->second;
            centre = mesh->center;
        }
        // Uses the clip z as it is, without dividing by w. Sprites keep the default centre.
        double z = (projView * draw.world * Vec4{centre.x, centre.y, centre.z, 1}).z;
        (isBlended(draw.material) ? blended : opaque).push_back({i, mesh, z});
    }

    // Material comes before depth, so draws sharing a material stay together: material 1 at z =
    // 0.9 precedes material 2 at z = 0.1. Within a material, near draws go first so that the depth
    // test can reject what they hide. Full ties keep the order of the input.
    std::stable_sort(opaque.begin(), opaque.end(), [&](const Item& a, const Item& b) {
        const Draw3D& x = draws[a.index];
        const Draw3D& y = draws[b.index];
        if (x.groupOrder != y.groupOrder) return x.groupOrder < y.groupOrder;
        if (x.renderOrder != y.renderOrder) return x.renderOrder < y.renderOrder;
        if (x.material.id != y.material.id) return x.material.id < y.material.id;
        if (a.z != b.z) return a.z < b.z;
        return x.id < y.id;
    });
    // Material is not compared here, since blending needs what lies behind to be drawn first.
    // Group and render order still outrank depth: render order 0 at z = 0.2 precedes render order
    // 1 at z = 0.9.
    std::stable_sort(blended.begin(), blended.end(), [&](const Item& a, const Item& b) {
        const Draw3D& x = draws[a.index];
        const Draw3D& y = draws[b.index];
        if (x.groupOrder != y.groupOrder) return x.groupOrder < y.groupOrder;
        if (x.renderOrder != y.renderOrder) return x.renderOrder < y.renderOrder;
        if (a.z != b.z) return a.z > b.z;
        return x.id < y.id;
    });

    std::vector<Step> steps;
    // Appends one step for the item drawn on the given side, or nothing when its instance data is
    // absent or empty.
    auto add = [&](const Item& item, Material3D::Side side) {
        const Draw3D& draw = draws[item.index];
        const Material3D& m = draw.material;
        Step step;
        step.draw = item.index;
        step.mesh = item.mesh;
        if (draw.instances != 0) {
            if (!resources) return;
            auto found = resources->instances.find(draw.instances);
            if (found == resources->instances.end() || found->second.count < 1) return;
            step.instances = &found->second;
        }
        step.side = side;
        step.program = program(draw, hasShadow);
        step.blend = blend(m);
        // A shadow surface is tested against depth but never writes it, so it cannot hide blended
        // draws that follow.
        step.depth = shadowLike(m) ? GPU3D::depthState(m.depthTest, false) : GPU3D::depthState(m.depthTest, m.depthWrite);

        // Back faces are shown by swapping which winding counts as front and still culling the
        // back. A mirrored mesh swaps once more: scale (-1, 1, 1) has determinant -1, so its front
        // side uses clockwise, and its back side is swapped twice and returns to
        // counter-clockwise.
        bool flipped = side == Material3D::Side::back;
        if (draw.kind == Draw3D::Kind::mesh && determinant3(draw.world) < 0) flipped = !flipped;
        // The sky dome is seen from inside whatever its material's side: never culled.
        bool unculled = draw.kind != Draw3D::Kind::mesh || side == Material3D::Side::doubleSided;
        step.cull = unculled ? VK_CULL_MODE_NONE : VK_CULL_MODE_BACK_BIT;
        step.frontFace = flipped ? VK_FRONT_FACE_CLOCKWISE : VK_FRONT_FACE_COUNTER_CLOCKWISE;

        // The pointer is checked first because draws without instancing leave it null.
        step.drawBlock = drawBlock(draw, camera.view, side, step.instances && step.instances->colors);
        switch (draw.kind) {
        case Draw3D::Kind::sky: step.block = padded(skyBlock(draw.sky)); break;
        case Draw3D::Kind::dust: step.block = padded(dustBlock(draw.dust)); break;
        case Draw3D::Kind::mesh:
        case Draw3D::Kind::sprite:
            step.block = padded(materialBlock(m, resources));
            step.readsMaps = true;
            break;
        }
        steps.push_back(step);
    };
    // An opaque double-sided draw needs just one step without culling, as the depth test sorts out
    // its faces.
    for (const Item& item : opaque) add(item, draws[item.index].material.side);
    for (const Item& item : blended) {
        const Draw3D& draw = draws[item.index];
        // A blended double-sided mesh is drawn twice, back faces before front faces, so that its
        // far side is blended beneath its near side. A single unculled drawing would blend them in
        // triangle order.
        if (draw.kind == Draw3D::Kind::mesh && draw.material.side == Material3D::Side::doubleSided) {
            add(item, Material3D::Side::back);
            add(item, Material3D::Side::front);
        } else {
            add(item, draw.material.side);
        }
    }
    return steps;
}

} // namespace velbo
