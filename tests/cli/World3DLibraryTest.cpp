// End-to-end: the script library's 3D API writes the worlds the engine renders.
#include "tests/support/ProjectFiles.hpp"
#include "tests/support/TypeCheck.hpp"

#include "engine/base/FileData.hpp"
#include "engine/model/ImageCodec.hpp"

#include <gtest/gtest.h>

namespace velbo::test {
namespace {

namespace fs = std::filesystem;

// The world as the library builds it, and as it is written out by hand. Ids count up
// across materials, textures and draws; colours given as triples are linear already.
const std::string libraryWorld = R"(import { defineRuzodi, world3d, shape3d, Scene3D, Canvas } from "velbo";

export default defineRuzodi({
  title: "Library", width: 160, height: 120, duration: 1, fps: 10, background: "#ffffff",
  frame: () => {
    const world = world3d({
      camera: { position: [0, 0, 5] },
      environment: { preset: "sunset", blur: 0.2 },
      bloom: { strength: 0.5, radius: 0.3, threshold: 0.5 },
    });
    world.directionalLight({ direction: [1, 2, 3], intensity: 2, castShadow: true });
    const red = world.material({ color: [1, 0, 0] });
    const green = world.material({ kind: "basic", map: world.texture(new Canvas(8, 8).rect(0, 0, 8, 8, "#00ff00"), "green") });
    world
      .mesh(shape3d.sphere(0.8), red, { position: [-1, 0, 0], castShadow: true })
      .mesh(shape3d.box(1, 1, 1), green, { position: [1.2, 0, 0] })
      .instances(shape3d.box(0.2, 0.2, 0.2), red, [{ position: [0, 1.2, 0] }, { position: [0, -1.2, 0] }], { key: "pair" });
    return <Scene3D world={world} w={160} h={120} />;
  },
});
)";

// The part both hand-written materials share. It has no braces and no trailing comma because it is
// spliced in as the tail of an object that has already listed its id, kind, colour and map. It
// must stay defined above handWorld, since strings at namespace scope in one source file are
// initialised from top to bottom.
const std::string material = R"("side":"front","blending":"normal","emissiveRGB":[0,0,0],"sheenRGB":[0,0,0],
  "roughness":0.5,"metalness":0,"clearcoat":0,"clearcoatRoughness":0,"opacity":1,"emissiveIntensity":1,"sheen":0,
  "sheenRoughness":1,"anisotropy":0,"alphaTest":0,"depthWrite":true,"depthTest":true,"transparent":false,
  "shadowCatcher":false,"normalMapId":0,"roughnessMapId":0,"metalnessMapId":0,"emissiveMapId":0)";

// Ids follow the order in which the library script creates things: red is 1, the canvas texture is
// 2 because it is evaluated as an argument before its material, green is 3, and the draws are 4 to
// 6. Matrices keep the translation in their last four numbers, so the sphere at x = -1 ends in
// -1,0,0,1, and the two instance matrices lie end to end in one array. Green's colour is white
// because the script gives it only a map. Changing the library script means changing these numbers
// too.
const std::string handWorld = R"(export default { title: 'Hand', width: 160, height: 120, duration: 1, fps: 10,
  scenes: [{ id: 'a', name: 'A', start: 0, duration: 1 }] };
const red = {"id":1,"kind":"physical","colorRGB":[1,0,0],"mapId":0,)" + material + R"(};
const green = {"id":3,"kind":"basic","colorRGB":[1,1,1],"mapId":2,)" + material + R"(};
const world = {
  "camWorld":[1,0,0,0, 0,1,0,0, 0,0,1,0, 0,0,5,1],"camFov":50,"camNear":0.1,"camFar":200,
  "hasEnv":true,"envPreset":3,"envBlur":0.2,"envIntensity":1,"exposure":1,"neutralTone":true,"time":0,
  "transparent":false,
  "grade":{"aberration":0,"vignette":0,"grain":0,"fade":0,"fadeColor":[0,0,0],"tint":[1,1,1]},
  "bloom":{"strength":0.5,"radius":0.3,"threshold":0.5},
  "lights":[{"kind":"directional","pos":[1,2,3],"colorRGB":[1,1,1],"intensity":2,"castShadow":true}],
  "textures":[{"id":2,"kind":"canvas","key":"green","w":8,"h":8,
    "cmds":[{"op":"fill","path":{"box":[0,0,8,8]},"paint":{"color":"#00ff00"}}]}],
  "draws":[
    {"id":4,"kind":"mesh","renderOrder":0,"castShadow":true,"world":[1,0,0,0, 0,1,0,0, 0,0,1,0, -1,0,0,1],
     "geo":{"kind":"sphere","params":[0.8,32,16,0]},"mat":red},
    {"id":5,"kind":"mesh","renderOrder":0,"world":[1,0,0,0, 0,1,0,0, 0,0,1,0, 1.2,0,0,1],
     "geo":{"kind":"box","params":[1,1,1,0]},"mat":green},
    {"id":6,"kind":"mesh","renderOrder":0,"world":[1,0,0,0, 0,1,0,0, 0,0,1,0, 0,0,0,1],
     "geo":{"kind":"box","params":[0.2,0.2,0.2,0]},"mat":red,
     "instances":{"key":"pair","count":2,"matrices":[1,0,0,0, 0,1,0,0, 0,0,1,0, 0,1.2,0,1, 1,0,0,0, 0,1,0,0, 0,0,1,0, 0,-1.2,0,1]}}]};
(globalThis as any).__velboEvalFrame = (t: number) => ({ tSecs: t, width: 160, height: 120, layers: [
  { sceneId: 'a', root: { kind: 'rect', x: 0, y: 0, w: 160, h: 120, fill: '#ffffff' } },
  { sceneId: 'a', root: { kind: 'canvas2d', x: 0, y: 0, w: 160, h: 120,
    drawCmds: [{ op: 'scene3d', scene3d: world, dx: 0, dy: 0, dw: 160, dh: 120 }] } }] });
)";

// Writes the text as the single file of a project folder, renders it with the temporary folder as
// working directory and decodes the PNG. A failed run is recorded but does not stop the test here;
// when no image was written the result is empty, so callers must check it before use.
std::optional<Bitmap> renderProject(const std::string& file, const std::string& text, const TempDir& dir,
                                    const std::string& name) {
    dir.write(name + "/" + file, text);
    Result r = runVelbo({"render", name, "-o", name + ".png"}, dir.path());
    EXPECT_EQ(r.status, 0) << name << ": " << r.err;
    if (!fs::exists(dir.path() / (name + ".png"))) return std::nullopt;
    return ImageCodec::decodeRaster(FileData::read(dir.path() / (name + ".png")));
}

// Compares the two images byte for byte, which covers the library's defaults as well as the values
// the script sets: a default that drifts from the hand-written number changes pixels.
TEST(World3DLibrary, TheLibrarysWorldRendersAsTheHandWrittenOne) {
    TempDir dir;
    auto library = renderProject("project.tsx", libraryWorld, dir, "library");
    auto hand = renderProject("project.ts", handWorld, dir, "hand");
    ASSERT_TRUE(library && hand);
    // The pixel offset below assumes rows of 160 pixels, so the width has to hold before going on.
    ASSERT_EQ(library->width, 160);
    // Plain equality inside EXPECT_TRUE keeps a failure from printing the two buffers of 160 * 120
    // * 4 = 76800 bytes.
    EXPECT_TRUE(library->bytes == hand->bytes);
    // Something was drawn: the centre of the red sphere is red.
    const auto* p = library->bytes.data() + (static_cast<size_t>(60) * 160 + 48) * 4;
    // Bytes run blue, green, red, so p[2] is red. The margin of 40 over green rules out the white
    // background and any grey, where the two are equal.
    EXPECT_GT(p[2], p[1] + 40) << int(p[2]) << "," << int(p[1]) << "," << int(p[0]);
}

// The guide's 3D project and the example project render, and type-check.
TEST(World3DLibrary, GuideAndExampleProjectsRender) {
    std::string guide = FileData::readText(fs::path(VELBO_SOURCE_DIR) / "docs/scripting.md");
    // Searching from this heading on keeps a project block of an earlier section from being picked
    // up.
    size_t at = guide.find("## 3D worlds");
    ASSERT_NE(at, std::string::npos);
    const std::string open = "```tsx\n// project.tsx\n";
    // Seven characters are the opening fence: three backticks, tsx and the line break. The file
    // name comment behind it stays in the extracted source, where it does no harm, and the block
    // runs to the next three backticks.
    size_t start = guide.find(open, at) + 7;
    std::string project = guide.substr(start, guide.find("```", start) - start);

    TempDir dir;
    // This project is never rendered; it supplies the declarations and compiler settings that are
    // copied next to the two real ones.
    ASSERT_EQ(runVelbo({"init", (dir.path() / "base").string()}).status, 0);
    // Both projects below one folder with the declarations, type-checked in one run.
    dir.write("worlds/guide/project.tsx", project);
    dir.write("worlds/orbit/project.tsx", FileData::readText(fs::path(VELBO_SOURCE_DIR) / "examples/orbit/project.tsx"));
    fs::copy_file(dir.path() / "base/velbo.d.ts", dir.path() / "worlds/velbo.d.ts");
    fs::copy_file(dir.path() / "base/tsconfig.json", dir.path() / "worlds/tsconfig.json");
    // Empty output means that the compiler had nothing to report for either project.
    EXPECT_EQ(typeCheck(dir.path() / "worlds"), "");
    for (const char* name : {"guide", "orbit"}) {
        std::string out = std::string(name) + ".png";
        // The status is asserted before the image is read, so a failed render shows its own error
        // text rather than a missing file.
        Result r = runVelbo({"render", std::string("worlds/") + name, "-o", out, "--width", "256", "--at", "1"}, dir.path());
        ASSERT_EQ(r.status, 0) << name << ": " << r.err;
        auto image = ImageCodec::decodeRaster(FileData::read(dir.path() / out));
        ASSERT_TRUE(image);
        // Not one flat colour: the world is lit.
        std::set<std::uint32_t> colours;
        // Looks at one pixel in 97 and packs its three colour bytes into one number, for example
        // 1, 2, 3 into 0x030201. Since 97 shares no factor with the width of 256, the samples
        // wander across the columns instead of staying in one. The bound of i + 3 keeps every read
        // inside the buffer.
        for (size_t i = 0; i + 3 < image->bytes.size(); i += 4 * 97)
            colours.insert(static_cast<std::uint32_t>(image->bytes[i] | image->bytes[i + 1] << 8 | image->bytes[i + 2] << 16));
        // A background with a few flat shapes on it stays at or below 20 colours; shading gives
        // many more.
        EXPECT_GT(colours.size(), 20u) << name;
        // Setting this variable keeps the pictures for viewing. The folder must already exist, as
        // copy_file does not create it, and overwriting is needed because the names are the same
        // on each run.
        if (const char* keep = std::getenv("VELBO_TEST_PNG_DIR"))
            fs::copy_file(dir.path() / out, fs::path(keep) / ("world3d-" + out), fs::copy_options::overwrite_existing);
    }
}

} // namespace
} // namespace velbo::test
