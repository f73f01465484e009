// End-to-end: 3D scenes inside 2D frames, rendered by the velbo binary.
#include "tests/support/ProjectFiles.hpp"
#include "tests/support/WorldJSON.hpp"

#include "engine/base/FileData.hpp"
#include "engine/model/ImageCodec.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace velbo::test {
namespace {

using json = nlohmann::json;
using RGBA = std::array<int, 4>;

// Runs the velbo binary on small generated projects that place one 3D world inside a 2D frame,
// then checks exit status, error text and pixels. A test builds a world as JSON, film wraps it in
// a project, and render writes that to a temporary folder, runs the binary and decodes the picture
// if one was written. Failing worlds go through a parameterised suite that compares the first
// error line; the other tests look at the picture. pixel turns the stored B, G, R, A order round,
// so expectations read as red, green, blue, alpha.
RGBA pixel(const Bitmap& bitmap, int x, int y) {
    const auto* p = bitmap.bytes.data() + (static_cast<size_t>(y) * bitmap.width + x) * 4;
    return {p[2], p[1], p[0], p[3]};
}

// A 256 × 144 film: a white background, then one canvas whose only command is the
// world placed at (64, 16, 128, 112). `records`, when given, are handed over first
// (their list is index 0). The world is read from world.json so that the script stays
// the same from world to world and its compiled module is reused.
Files film(const json& world, const std::string& records = "") {
    // The text is pasted into the script as JavaScript source, so it may hold values JSON cannot,
    // such as Infinity. With no records the call is left out altogether, which is what the
    // NoRecords case relies on.
    std::string handOver = records.empty() ? "" : "g.__velboRecords(new Float64Array(" + records + "));\n  ";
    return {{"p/world.json", world.dump()},
            {"p/project.ts",
             "export default { title: 'Scene', width: 256, height: 144, duration: 1, fps: 10,\n"
             "  scenes: [{ id: 'a', name: 'A', start: 0, duration: 1 }] };\n"
             "(globalThis as any).__velboEvalFrame = (t: number) => {\n  const g = globalThis as any;\n  " +
                 handOver +
                 "const world = JSON.parse(g.__velboReadAssetText('world.json'));\n"
                 "  return { tSecs: t, width: 256, height: 144, layers: [\n"
                 "    { sceneId: 'a', root: { kind: 'rect', x: 0, y: 0, w: 256, h: 144, fill: '#ffffff' } },\n"
                 "    { sceneId: 'a', root: { kind: 'canvas2d', x: 0, y: 0, w: 256, h: 144,\n"
                 "      drawCmds: [{ op: 'scene3d', scene3d: world, dx: 64, dy: 16, dw: 128, dh: 112 }] } }] };\n};\n"}};
}

// The image stays empty when no PNG was written, so a failed run can be inspected without a second
// error.
struct Rendered {
    Result result;
    std::optional<Bitmap> image;
};

Rendered render(const Files& project) {
    TempDir dir;
    writeFiles(dir, project);
    Rendered out;
    out.result = runVelbo({"render", "p", "-o", "frame.png"}, dir.path());
    if (std::filesystem::exists(dir.path() / "frame.png"))
        out.image = ImageCodec::decodeRaster(FileData::read(dir.path() / "frame.png"));
    return out;
}

// A missing image gives an empty string, which cannot equal the bytes of a picture already
// asserted to exist.
std::string bytes(const Rendered& r) { return r.image ? std::string(r.image->bytes.begin(), r.image->bytes.end()) : ""; }

json box() { return WorldJSON::shape("box", {1, 1, 1, 0}); }

// A lit red box seen from the front, over a mesh-run material list.
json meshRunWorld() {
    json w = WorldJSON::minimal();
    json material = WorldJSON::material("basic");
    material["colorRGB"] = {1, 0, 0};
    w["meshRun"] = {{"batch", 0}, {"materials", {material}}, {"shapes", {box()}}};
    return w;
}

// One mesh record as a JavaScript array of 21 numbers: five leading values, then a 4 × 4 identity
// matrix. The parameters replace single entries so that a case can spoil exactly one of them.
std::string record(const std::string& id = "1", const std::string& flags = "3", const std::string& matrixEnd = "1") {
    return "[" + id + ", 0, 0, 0, " + flags + ", 1,0,0,0, 0,1,0,0, 0,0,1,0, 0,0,0," + matrixEnd + "]";
}

struct FailureCase {
    // Becomes the suffix of the test's name, so it must be unique and, by GoogleTest's rule, hold
    // only letters, digits and underscores.
    std::string name;
    json world;
    std::string records;
    // The part of the error line after the scene id; the test adds the prefix.
    std::string message;
};
// GoogleTest finds this by argument-dependent lookup and prints the short name instead of the
// whole struct.
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

std::vector<FailureCase> failures() {
    std::vector<FailureCase> cases;
    cases.push_back({"NoRecords", meshRunWorld(), "", "Missing Canvas records"});
    // Strips the brackets from two records and joins them with one extra number: 21 + 21 + 1 = 43,
    // which is not a whole number of records.
    std::string fortyThree = "[" + record().substr(1, record().size() - 2) + ", " +
                             record().substr(1, record().size() - 2) + ", 0]";
    cases.push_back({"RecordLength", meshRunWorld(), fortyThree, "Invalid 3D mesh records"});
    cases.push_back({"Flags", meshRunWorld(), record("1", "4"), "Invalid 3D mesh reference"});
    cases.push_back({"FractionalIndex", meshRunWorld(), record("1.5"), "Invalid canvas index"});
    cases.push_back({"InfiniteMatrix", meshRunWorld(), record("1", "3", "Infinity"), "Invalid canvas record"});

    json texture = WorldJSON::minimal();
    // The outer braces make a one-element array around the object. The entry has a key but no
    // pixels, and the message names that key.
    texture["textures"] = {{{"id", 1}, {"kind", "c"}, {"key", "t1"}}};
    cases.push_back({"TextureWithoutPixels", texture, "", "Invalid 3D texture t1"});

    json instanced = WorldJSON::minimal();
    json draw = WorldJSON::draw("mesh");
    draw["geo"] = box();
    // Three instances need 3 × 16 = 48 numbers, so 47 is one short.
    std::vector<double> matrices(47, 0.0);
    draw["instances"] = {{"key", "i"}, {"count", 3}, {"matrices", matrices}};
    instanced["draws"] = {draw};
    cases.push_back({"InstanceMatrices", instanced, "", "Invalid instance matrices"});

    json cube = WorldJSON::minimal();
    cube["draws"] = {WorldJSON::draw("cube")};
    cases.push_back({"UnsupportedKind", cube, "", "Unsupported 3D primitive cube"});

    json camera = WorldJSON::minimal();
    camera["camFov"] = 180;
    cases.push_back({"Camera", camera, "", "Invalid 3D viewport or camera"});
    return cases;
}

class Scene3DFailures : public ::testing::TestWithParam<FailureCase> {};

TEST_P(Scene3DFailures, ExitOneWithTheMessageAndNoFile) {
    const FailureCase& c = GetParam();
    Rendered r = render(film(c.world, c.records));
    EXPECT_EQ(r.result.status, 1);
    // Compares just the first line, so further output on standard error does not matter. The 'a'
    // is the id of the scene that holds the canvas.
    EXPECT_EQ(r.result.err.substr(0, r.result.err.find('\n')), "velbo: Frame at 0.0s: a: " + c.message);
    EXPECT_FALSE(r.image.has_value());
}

INSTANTIATE_TEST_SUITE_P(Scene3DRender, Scene3DFailures, ::testing::ValuesIn(failures()),
                         [](const auto& p) { return p.param.name; });

TEST(Scene3DRender, MeshRunDrawsARedBoxInsideTheRectangleOnly) {
    Rendered r = render(film(meshRunWorld(), record()));
    ASSERT_EQ(r.result.status, 0) << r.result.err;
    ASSERT_TRUE(r.image);
    ASSERT_EQ(r.image->width, 256);
    // The middle of the placed rectangle: 64 + 128 / 2 = 128 and 16 + 112 / 2 = 72. The bounds are
    // loose because lighting decides the exact shade.
    RGBA centre = pixel(*r.image, 128, 72);
    EXPECT_GT(centre[0], 200);
    EXPECT_LT(centre[1], 40);
    EXPECT_LT(centre[2], 40);
    EXPECT_EQ(pixel(*r.image, 10, 72), (RGBA{255, 255, 255, 255}));   // outside the rectangle
    EXPECT_EQ(pixel(*r.image, 70, 20), (RGBA{0, 0, 0, 255}));          // inside, the opaque black clear
}

TEST(Scene3DRender, ADrawWithAZeroMatrixIsSkippedBeforeItsKindIsRead) {
    json w = WorldJSON::minimal();
    json cube = WorldJSON::draw("cube");
    // The same kind fails the frame in the UnsupportedKind case; here the zero matrix must drop
    // the draw before that check.
    cube["world"] = std::vector<double>(16, 0.0);
    w["draws"] = {cube};
    Rendered r = render(film(w));
    EXPECT_EQ(r.result.status, 0) << r.result.err;
    EXPECT_TRUE(r.image);
}

TEST(Scene3DRender, TransparentSceneLeavesTheBackgroundAndOpaqueGradeZeroIsBlack) {
    json clear = WorldJSON::minimal();
    clear["transparent"] = true;
    Rendered see = render(film(clear));
    ASSERT_TRUE(see.image) << see.result.err;
    // The rectangle covers x 64 to 191 and y 16 to 127, so the outer probes lie one pixel inside
    // opposite corners and the middle one at its centre.
    for (auto [x, y] : {std::pair{65, 17}, {128, 72}, {190, 126}})
        EXPECT_EQ(pixel(*see.image, x, y), (RGBA{255, 255, 255, 255})) << x << "," << y;

    json opaque = WorldJSON::minimal();
    Rendered black = render(film(opaque));
    ASSERT_TRUE(black.image) << black.result.err;
    for (auto [x, y] : {std::pair{65, 17}, {128, 72}, {190, 126}}) {
        RGBA p = pixel(*black.image, x, y);
        // Colour may be one step off black, but alpha must be exactly 255.
        for (int k = 0; k < 3; ++k) EXPECT_LE(p[k], 1) << x << "," << y;
        EXPECT_EQ(p[3], 255);
    }
    // One pixel left of the rectangle's edge at x = 64, so the black must not spill over.
    EXPECT_EQ(pixel(*black.image, 63, 72), (RGBA{255, 255, 255, 255}));
}

// A shiny sphere lit only by the environment.
json environmentWorld(bool hasEnv, int preset, double blur) {
    json w = WorldJSON::minimal();
    w["hasEnv"] = hasEnv;
    w["envPreset"] = preset;
    w["envBlur"] = blur;
    json draw = WorldJSON::draw("mesh");
    draw["geo"] = WorldJSON::shape("sphere", {1.2, 32, 16, 0});
    json material = WorldJSON::material("physical");
    material["metalness"] = 1;
    material["roughness"] = 0.3;
    draw["mat"] = material;
    w["draws"] = {draw};
    return w;
}

TEST(Scene3DRender, EnvironmentPresetsAndTheirFallback) {
    Rendered room = render(film(environmentWorld(true, 0, 0)));
    ASSERT_TRUE(room.image) << room.result.err;
    // The sphere reflects the lit room.
    RGBA centre = pixel(*room.image, 128, 72);
    EXPECT_GT(centre[0] + centre[1] + centre[2], 30);
    // An unknown preset must give the same bytes as preset 0. The next check shows that a known
    // preset does change the picture, so this equality means something.
    EXPECT_EQ(bytes(render(film(environmentWorld(true, 99, 0)))), bytes(room));
    EXPECT_NE(bytes(render(film(environmentWorld(true, 3, 0)))), bytes(room));

    // Without an environment, its preset and blur change nothing.
    Rendered plain = render(film(environmentWorld(false, 0, 0)));
    ASSERT_TRUE(plain.image) << plain.result.err;
    EXPECT_EQ(bytes(render(film(environmentWorld(false, 2, 0.4)))), bytes(plain));
    EXPECT_NE(bytes(plain), bytes(room));
}

} // namespace
} // namespace velbo::test
