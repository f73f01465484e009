/*
 * Turns a world description into one Frame3D on the CPU. resolve checks the viewport, empties the
 * caches when memory is over budget, copies the camera, light and effect settings, then walks the
 * mesh run and the single draws. Textures, instance sets and dust go to the Store as they are met,
 * while shape meshes first get negative placeholders that buildMeshes swaps for real handles at
 * the end. That delay lets the frame's vertex total be checked before a shape mesh is built. The
 * caches handles_ and meshes_ outlive the call and must be emptied together with the Store.
 */
#include "FrameResolver.hpp"

#include "Geometry.hpp"
#include "engine/base/RuzodiError.hpp"

#include <algorithm>
#include <cmath>

namespace velbo {

namespace {

// Below this absolute determinant a model matrix counts as flattened. A uniform scale of 1e-5
// gives 1e-15 and is kept, while 1e-7 gives 1e-21 and is dropped.
constexpr double minDeterminant = 1e-18;

// The sign is ignored, so a mirroring matrix with determinant -1 is kept. A NaN determinant
// compares false and is not degenerate.
bool degenerate(const Matrix4& m) { return std::abs(m.determinant()) < minDeterminant; }

// A record number that must be finite ("Invalid canvas record") and whole within the
// 64-bit range ("Invalid canvas index").
std::int64_t wholeNumber(double v) {
    if (!std::isfinite(v)) throw RuzodiError("Invalid canvas record");
    // The upper bound is exclusive because 2^63 is a double but not a 64-bit integer, and casting
    // it would be undefined. 3.5 fails the trunc test; 1e300 is whole but fails the range.
    if (v != std::trunc(v) || !(v >= -9223372036854775808.0 && v < 9223372036854775808.0))
        throw RuzodiError("Invalid canvas index");
    return static_cast<std::int64_t>(v);
}

double finiteNumber(double v) {
    if (!std::isfinite(v)) throw RuzodiError("Invalid canvas record");
    return v;
}

} // namespace

// The distinct shapes one frame draws, in order of first use, with what is cached of
// them and their total of vertices.
class FrameResolver::FrameShapes {
public:
    // The pointer leads into the world being resolved, so an entry is valid only during that
    // resolve call.
    struct Entry {
        const World::Shape* shape;
        Built built; // handle 0: not built yet
    };
    // Hash and Equal look through the pointer, so equal shapes at different addresses share one
    // entry and are counted once.
    struct Hash {
        std::size_t operator()(const World::Shape* s) const { return std::hash<World::Shape>{}(*s); }
    };
    struct Equal {
        bool operator()(const World::Shape* a, const World::Shape* b) const { return *a == *b; }
    };

    std::vector<Entry> entries;
    std::unordered_map<const World::Shape*, std::size_t, Hash, Equal> index;
    std::uint64_t vertices = 0;
};

void FrameResolver::checkViewport(const World& world, std::int64_t width, std::int64_t height) {
    bool ok = width >= 1 && width <= maxTargetSize && height >= 1 && height <= maxTargetSize &&
              world.camNear > 0 && world.camNear < world.camFar && world.camFov > 0 && world.camFov < 180;
    if (!ok) throw RuzodiError("Invalid 3D viewport or camera");
}

Frame3D FrameResolver::resolve(const World& world, std::int64_t width, std::int64_t height,
                               std::span<const std::vector<double>> records, Store& store) {
    checkViewport(world, width, height);
    // This has to happen before the frame takes any handle: a cleared store numbers from 1 again,
    // so a cached handle left behind could name a different resource. The size is tested only
    // here, so a single frame may still grow past the budget.
    if (store.liveBytes() + sourceBytes_ > budgetBytes) {
        store.clear();
        handles_.clear();
        meshes_.clear();
        sourceBytes_ = 0;
    }

    Frame3D frame;
    frame.width = width;
    frame.height = height;
    frame.cameraWorld = matrix(world.camWorld);
    frame.fov = world.camFov;
    frame.near = world.camNear;
    frame.far = world.camFar;

    frame.lights.reserve(world.lights.size());
    for (const World::Light& light : world.lights) frame.lights.push_back(velbo::resolve(light));

    if (world.hasEnv) frame.environment = world.envBlur;
    // A raw value outside 0 to 3, such as 7, falls back to room instead of failing the frame.
    frame.environmentPreset = environmentPreset3D(world.envPreset).value_or(EnvironmentPreset3D::room);
    frame.environmentIntensity = world.envIntensity;
    frame.neutralToneMapping = world.neutralTone;
    frame.exposure = world.exposure;
    frame.bloomStrength = world.bloom.strength;
    frame.bloomRadius = world.bloom.radius;
    frame.bloomThreshold = world.bloom.threshold;
    frame.aberration = world.grade.aberration;
    frame.vignette = world.grade.vignette;
    frame.grain = world.grade.grain;
    frame.fade = world.grade.fade;
    frame.fadeColor = Vec3F::of(world.grade.fadeColor);
    frame.tint = Vec3F::of(world.grade.tint);
    frame.time = world.time;
    frame.transparent = world.transparent;

    // A later texture with the same id takes it; equal keys share one upload.
    TextureTable textures;
    for (const World::Texture& texture : world.textures)
        textures[texture.id] = keyed(texture.key, [&] { return store.addTexture(texture); });

    FrameShapes shapes;
    if (world.meshRun) append(*world.meshRun, textures, records, frame, shapes);

    for (const World::Draw& d : world.draws) {
        Matrix4 model = matrix(d.world);
        // A flattened draw is skipped before its kind is looked at, so it raises no error for
        // missing geometry or an unknown kind.
        if (degenerate(model)) continue;
        Draw3D draw;
        if (d.mat) draw.material = velbo::resolve(*d.mat, textures);
        if (d.kind == "mesh") {
            if (!d.geo) throw RuzodiError("Missing 3D geometry");
            draw.kind = Draw3D::Kind::mesh;
            draw.geometry = geometry(*d.geo, shapes);
            if (d.instances) {
                if (d.instances->count == 0) continue; // the mesh is built, nothing is drawn
                draw.instances = keyed(d.instances->key, [&] { return instances(*d.instances, store); });
            }
        } else if (d.kind == "sprite") {
            draw.kind = Draw3D::Kind::sprite;
        } else if (d.kind == "sky") {
            if (!d.sky) throw RuzodiError("Missing sky");
            draw.kind = Draw3D::Kind::sky;
            const World::Sky& s = *d.sky;
            draw.sky = {Vec3F::of(s.topRGB), Vec3F::of(s.midRGB), Vec3F::of(s.botRGB),
                        Vec3F::of(s.glowDir), Vec3F::of(s.glowRGB), s.glow, s.stars};
        } else if (d.kind == "dust") {
            if (!d.dust) throw RuzodiError("Missing dust");
            if (d.dust->alpha <= 0) continue; // a NaN alpha is drawn
            draw.kind = Draw3D::Kind::dust;
            draw.geometry = keyed(d.dust->key, [&] { return dust(*d.dust, store); });
            draw.dust = {Vec3F::of(d.dust->colorRGB), d.dust->alpha, d.dust->pixelRatio};
        } else {
            throw RuzodiError("Unsupported 3D primitive " + d.kind);
        }
        draw.renderOrder = d.renderOrder;
        draw.groupOrder = 0;
        draw.id = d.id;
        draw.world = model;
        draw.castShadow = d.castShadow.value_or(false);
        draw.receiveShadow = d.receiveShadow.value_or(false);
        frame.draws.push_back(std::move(draw));
    }
    // Until this call the mesh draws hold placeholders, so the frame must not leave resolve
    // without it.
    buildMeshes(shapes, frame, store);
    return frame;
}

template <class Build>
std::int64_t FrameResolver::keyed(const std::string& key, Build build) {
    if (auto found = handles_.find(key); found != handles_.end()) return found->second;
    // If build throws, nothing is stored under the key and the next use tries again.
    std::int64_t handle = build();
    handles_.emplace(key, handle);
    return handle;
}

void FrameResolver::forget(std::span<const std::int64_t> handles) {
    if (handles.empty()) return;
    // The map is ordered by key, not by handle, so every entry is tested. Only the keys go; the
    // store and meshes_ are left as they are.
    std::erase_if(handles_, [&](const auto& entry) {
        return std::find(handles.begin(), handles.end(), entry.second) != handles.end();
    });
}

std::int64_t FrameResolver::geometry(const World::Shape& shape, FrameShapes& shapes) {
    auto [at, added] = shapes.index.try_emplace(&shape, shapes.entries.size());
    if (added) {
        auto found = meshes_.find(shape);
        // A shape not cached yet gets handle 0 and a vertex count worked out without building its
        // mesh, which is what lets the limit be tested first.
        Built built = found != meshes_.end() ? found->second : Built{0, vertexCount(shape)};
        shapes.entries.push_back({&shape, built});
        // Each count is far below 2^63, so the sum saturates rather than wraps.
        shapes.vertices = std::min<std::uint64_t>(shapes.vertices + built.vertices, std::uint64_t(1) << 63);
    }
    // Entry 0 becomes -1 and entry 3 becomes -4. The result is never 0, which means no mesh, and
    // never positive, which is a real handle.
    return -1 - static_cast<std::int64_t>(at->second);
}

void FrameResolver::buildMeshes(FrameShapes& shapes, Frame3D& frame, Store& store) {
    // Shapes cached from earlier frames count too. Exactly 4,000,000 vertices pass and 4,000,001
    // throw, before any addMesh call for a shape.
    if (shapes.vertices > maxWorldVertices)
        throw RuzodiError("3D world has " + std::to_string(shapes.vertices) + " vertices, more than the " +
                          std::to_string(maxWorldVertices) + " allowed");
    for (FrameShapes::Entry& entry : shapes.entries) {
        if (entry.built.handle != 0) continue;
        entry.built.handle = store.addMesh(make(*entry.shape));
        // The cache is keyed by the shape's value, not its address, so an equal shape in a later
        // frame finds this mesh.
        meshes_.emplace(*entry.shape, entry.built);
        // A shape with 10 points adds 96 + 80 = 176 bytes. The sum joins the store's own bytes in
        // the budget test of the next resolve.
        sourceBytes_ += 96 + 8 * static_cast<std::int64_t>(entry.shape->points ? entry.shape->points->size() : 0);
    }
    // Undoes the placeholder formula: -4 gives index -1 + 4 = 3. Dust draws already carry real
    // handles and are left alone.
    for (Draw3D& draw : frame.draws)
        if (draw.kind == Draw3D::Kind::mesh && draw.geometry < 0)
            draw.geometry = shapes.entries[static_cast<std::size_t>(-1 - draw.geometry)].built.handle;
}

void FrameResolver::append(const World::MeshRun& run, const TextureTable& textures,
                           std::span<const std::vector<double>> records, Frame3D& frame, FrameShapes& meshes) {
    std::vector<Material3D> materials;
    materials.reserve(run.materials.size());
    for (const World::Material& m : run.materials) materials.push_back(velbo::resolve(m, textures));
    // Each shape is looked up once per run, on its first use.
    std::vector<std::int64_t> shapes(run.shapes.size(), 0);

    if (run.batch < 0 || static_cast<std::uint64_t>(run.batch) >= records.size())
        throw RuzodiError("Missing Canvas records");
    const std::vector<double>& list = records[static_cast<std::size_t>(run.batch)];
    if (list.size() % recordSize != 0) throw RuzodiError("Invalid 3D mesh records");
    frame.draws.reserve(frame.draws.size() + list.size() / recordSize);

    for (std::size_t at = 0; at < list.size(); at += recordSize) {
        // A record is id, render order, material index, shape index and flags, then 16 matrix
        // numbers in column-major order: 5 + 16 = 21.
        const double* r = &list[at];
        std::int64_t id = wholeNumber(r[0]);
        double renderOrder = finiteNumber(r[1]);
        std::int64_t material = wholeNumber(r[2]);
        std::int64_t shape = wholeNumber(r[3]);
        std::int64_t flags = wholeNumber(r[4]);
        if (material < 0 || static_cast<std::size_t>(material) >= materials.size() || shape < 0 ||
            static_cast<std::size_t>(shape) >= shapes.size() || flags < 0 || flags > 3)
            throw RuzodiError("Invalid 3D mesh reference");
        // The matrix is checked before the determinant, because a NaN would pass the degenerate
        // test and reach the frame.
        for (std::size_t k = 5; k < recordSize; ++k) finiteNumber(r[k]);
        Matrix4 model = Matrix4::columnMajor(std::span<const double, 16>(r + 5, 16));
        if (degenerate(model)) continue;

        std::int64_t& handle = shapes[static_cast<std::size_t>(shape)];
        // 0 can mark a shape not looked up yet because geometry returns only negative numbers. A
        // shape used only by skipped records is never counted or built.
        if (handle == 0) handle = geometry(run.shapes[static_cast<std::size_t>(shape)], meshes);

        Draw3D draw;
        draw.kind = Draw3D::Kind::mesh;
        draw.geometry = handle;
        draw.material = materials[static_cast<std::size_t>(material)];
        draw.renderOrder = renderOrder;
        draw.id = id;
        draw.world = model;
        // Bit 1 casts and bit 2 receives shadows, so flags 3 does both.
        draw.castShadow = flags & 1;
        draw.receiveShadow = flags & 2;
        frame.draws.push_back(std::move(draw));
    }
}

std::int64_t FrameResolver::instances(const World::Instances& set, Store& store) {
    const std::int64_t count = set.count;
    // Dividing the size avoids an overflow of count * 16. With 40 floats, 40 / 16 is 2, so a count
    // of 3 is refused; floats beyond the last used matrix are ignored.
    if (!set.matrices || count < 1 || static_cast<std::uint64_t>(count) > set.matrices->size() / 16)
        throw RuzodiError("Invalid instance matrices");
    auto n = static_cast<std::size_t>(count);
    if (set.colors && set.colors->size() < 4 * n) throw RuzodiError("Invalid instance colors");
    std::span<const float> matrices(set.matrices->data(), 16 * n);
    std::span<const float> colors;
    if (set.colors) colors = std::span<const float>(set.colors->data(), 4 * n);
    return store.addInstances(matrices, colors);
}

std::int64_t FrameResolver::dust(const World::Dust& cloud, Store& store) {
    // Three position numbers belong to each seed, so 100 seeds need exactly 300. The cloud is
    // stored as a mesh but is not part of the frame's vertex total.
    if (!cloud.positions || !cloud.seeds || cloud.positions->size() != 3 * cloud.seeds->size())
        throw RuzodiError("Invalid dust particles");
    return store.addMesh(Geometry::points(*cloud.positions, *cloud.seeds));
}

} // namespace velbo
