// The paper shaders as the script library sees them: the provider's noise and texts,
// its failure, install, and the instructions the library's effects send to the engine.
#include "engine/runtime/PaperShaders.hpp"

#include "engine/base/FileData.hpp"
#include "engine/base/RuzodiError.hpp"
#include "engine/gpu/GPUShaderCompiler.hpp"
#include "engine/media/PNGWriter.hpp"
#include "engine/model/ImageCodec.hpp"
#include "engine/runtime/JSContext.hpp"
#include "engine/runtime/Modules.hpp"
#include "engine/bindings/RuzodiProject.hpp"
#include "engine/msl/MetalTranslator.hpp"
#include "engine/render2d/ShaderPass.hpp"

#include "tests/support/ProjectFiles.hpp"
#include "tests/support/ProjectScript.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstring>
#include <memory>
#include <vector>

namespace velbo {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// One text covers each way the noise can be unusable, whether it reaches C++ as an error or a
// script as an exception.
const std::string noiseFailure = "Cannot load the PaperNoise.png shader texture";

// A context with the provider as the global `provide`.
struct ProviderScript {
    JSContext js;
    explicit ProviderScript(const fs::path& noise) { js.global().setProperty("provide", PaperShaders::provider(js, noise)); }
    // A result without a string form reads as empty, which then fails the comparison in the test.
    std::string run(const std::string& script) { return js.checked(js.evaluate(script), "t").toString().value_or(""); }
};

TEST(PaperShaders, ProviderGivesANewObjectWithNewNoiseAtEveryCall) {
    ProviderScript s(PaperShaders::noiseImage());
    // The length is 128 × 128 pixels times four channels, 65536 floats, each scaled to the range 0
    // to 1.
    EXPECT_EQ(s.run("const a = provide(), b = provide();"
                    "[a !== b, a.noise !== b.noise, a.noise instanceof Float32Array, a.noise.length, b.noise.length,"
                    " a.noise.every(v => v >= 0 && v <= 1), typeof a.sizing, typeof a.paper, typeof a.grain].join()"),
              "true,true,true,65536,65536,true,string,string,string");
    // The arrays are the script's own: changing one leaves the next call's alone.
    EXPECT_EQ(s.run("const c = provide(); c.noise[0] = 7; String(provide().noise[0] !== 7)"), "true");
}

TEST(PaperShaders, NoiseIsRGBARowByRowFromTheTopLeftPixel) {
    // The same picture is decoded separately here to serve as the reference. Its pixels are in
    // BGRA order while the noise is RGBA, so the comparisons below swap the first and third
    // channels.
    auto bitmap = ImageCodec::decodeRaster(FileData::read(PaperShaders::noiseImage()));
    ASSERT_TRUE(bitmap);
    ASSERT_EQ(bitmap->width, 128);
    ASSERT_EQ(bitmap->height, 128);
    JSContext js;
    auto bytes = PaperShaders::noise(js).typedArrayBytes();
    ASSERT_TRUE(bytes);
    ASSERT_EQ(bytes->type, kJSTypedArrayTypeFloat32Array);
    // This length counts bytes, 262144 for 65536 floats. It must be confirmed before the copy
    // below, which writes that many bytes into a vector of exactly this size.
    ASSERT_EQ(bytes->length, 65536 * sizeof(float));
    std::vector<float> noise(65536);
    std::memcpy(noise.data(), bytes->bytes, bytes->length);
    // The top-left pixel, then one further right and down, so rows and channels both show.
    for (auto [x, y] : {std::pair{0, 0}, {5, 3}, {127, 127}}) {
        const std::uint8_t* bgra = bitmap->row(y) + x * 4;
        // Index of the pixel's red value. For x 5 and y 3 it is (3 × 128 + 5) × 4 = 1556, and for
        // 127, 127 it is 65532, the start of the last four floats.
        size_t at = (size_t(y) * 128 + size_t(x)) * 4;
        EXPECT_FLOAT_EQ(noise[at + 0], bgra[2] / 255.0f) << x << "," << y;
        EXPECT_FLOAT_EQ(noise[at + 1], bgra[1] / 255.0f) << x << "," << y;
        EXPECT_FLOAT_EQ(noise[at + 2], bgra[0] / 255.0f) << x << "," << y;
        EXPECT_FLOAT_EQ(noise[at + 3], bgra[3] / 255.0f) << x << "," << y;
    }
}

TEST(PaperShaders, UnusableNoiseRaisesTheLoadErrorInTheScript) {
    TempDir dir;
    // A valid picture of the wrong size, 64 by 64 instead of 128 by 128. Together with a file that
    // doesn't decode and one that doesn't exist, it must give the same message.
    std::vector<std::uint8_t> small(64 * 64 * 4, 255);
    PNGWriter::write(dir.path() / "small.png", small.data(), 64, 64, 64 * 4);
    dir.write("text.png", "not a picture");
    for (const char* name : {"small.png", "text.png", "missing.png"}) {
        ProviderScript s(dir.path() / name);
        // The assignment to got never happens when provide throws, so "none" after the message
        // shows that no partial object came back.
        EXPECT_EQ(s.run("let got = 'none'; try { got = provide(); 'no error' } catch (e) { e.message + ' ' + got }"),
                  noiseFailure + " none")
            << name;
        EXPECT_EQ(test::errorOf([&] { PaperShaders::noise(s.js, dir.path() / name); }), noiseFailure) << name;
    }
}

TEST(PaperShaders, InstallHandsTheTargetAndAProviderToTheModule) {
    JSContext js;
    JSValue module = js.checked(js.evaluate("({ install(t, p) { t.texts = p(); t.calls = (t.calls || 0) + 1; } })"), "m");
    JSValue target = js.object();
    PaperShaders::install(target, module, js);
    js.global().setProperty("target", target);
    EXPECT_EQ(js.checked(js.evaluate("[target.calls, target.texts.noise.length, target.texts.paper.includes('float4 shade(')].join()"), "t")
                  .toString(),
              "1,65536,true");
}

TEST(PaperShaders, InstallFailuresNameThePaperModule) {
    struct Case {
        const char* module;
        const char* error;
    };
    // The cases are an error thrown by install, an engine TypeError and a module with no install
    // at all. The TypeError's wording belongs to the script engine, so only its beginning is
    // given.
    for (const Case& c : {Case{"({ install() { throw new Error('boom'); } })", "paper.ts: Error: boom"},
                          Case{"({ install(t, p) { p = null; return t.missing.x; } })", "paper.ts: TypeError: "},
                          Case{"({})", "paper.ts: Error: install is not a function"}}) {
        JSContext js;
        JSValue module = js.checked(js.evaluate(c.module), "m");
        std::string error = test::errorOf([&] { PaperShaders::install(js.object(), module, js); });
        // Searching backwards from position 0 can only match at the very start, so this is a
        // prefix test.
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
        // Once the failure has been passed on as a C++ error, no exception may stay pending in the
        // context.
        EXPECT_FALSE(js.exception()) << c.module;
    }
    // The provider's own failure inside install surfaces the same way.
    TempDir dir;
    JSContext js;
    JSValue module = js.checked(js.evaluate("({ install(t, p) { p(); } })"), "m");
    // The provider throws into the script first, which adds "Error: ", and install then puts the
    // module's name in front.
    EXPECT_EQ(test::errorOf([&] { PaperShaders::install(js.object(), module, js, dir.path() / "none.png"); }),
              "paper.ts: Error: " + noiseFailure);
}

TEST(PaperShaders, TheLibraryModuleGivesAKitBothEffectsAsItsLayers) {
    TempDir dir;
    JSContext js;
    // The project folder is empty, so the paper module must come from the library. With no
    // importer given, its private name is allowed.
    auto modules = std::make_shared<Modules>(fs::canonical(dir.path()), js);
    JSValue paper = modules->load("velbo/_paper", std::nullopt);
    // The smallest kit the effects need here: a Layer class with a command list. Both effects must
    // return instances of this class, not of one of their own.
    JSValue kit = js.checked(js.evaluate("({ Layer: class Layer { constructor() { this.cmds = []; } } })"), "kit");
    PaperShaders::install(kit, paper, js);
    js.global().setProperty("kit", kit);
    // The last item calls paperTexture again with the same size and no key, and expects a new id.
    EXPECT_EQ(js.checked(js.evaluate("const a = kit.paperTexture(300, 200), b = kit.grainGradient(40, 30);"
                                     "[a instanceof kit.Layer, b instanceof kit.Layer, a.width, a.height, a.cmds[0].op,"
                                     " a.cmds[0].dw, b.cmds[0].dh, a.id !== kit.paperTexture(300, 200).id].join()"),
                          "t")
                  .toString(),
              "true,true,300,200,gpuTarget,300,30,true");
}

// Runs the library's effects in a project with host functions that record every
// instruction, and returns the record as JSON.
nlohmann::json instructions(const std::string& calls) {
    TempDir dir;
    // The entry module publishes the library as a global, since the script runs outside any module
    // and cannot import it.
    dir.write("project.tsx", "import * as velbo from 'velbo';\nObject.assign(globalThis as any, { velbo });\n"
                             "export default velbo.defineRuzodi({ title: 'P', width: 320, height: 180, duration: 1 });\n");
    RuzodiProject project(dir.path(), std::nullopt);
    // The recorders replace the host functions after the project has opened and before the effects
    // run. An encoded instruction is logged as its kind, its id and the parsed JSON. Byte uploads
    // log just the array's length and type name, which keeps the noise itself out of the record.
    std::string script =
        "const log = [];"
        "globalThis.__velboGPUEncode = (kind, id, json) => log.push([kind, id, JSON.parse(json)]);"
        "globalThis.__velboGPUBytes = (id, a) => log.push(['bytes', id, a.length, a.constructor.name]);"
        "globalThis.__velboGPURelease = (id) => log.push(['release', id]);" +
        calls + ";JSON.stringify(log)";
    return nlohmann::json::parse(test::run(project, script));
}

std::vector<std::string> kinds(const nlohmann::json& log) {
    std::vector<std::string> out;
    for (const auto& entry : log) out.push_back(entry[0]);
    return out;
}

TEST(PaperShaders, PaperTextureDrawsTheSizingAndPaperTextsOverTheNoise) {
    // The first call logs entries 0 to 5: noise target, its bytes, program, output target, release
    // and draw. The second logs entries 6 to 9, sending the bytes again but creating only an
    // output target. The indices used below depend on this order.
    auto log = instructions("velbo.paperTexture(300, 200, { crumples: 0.5 }); velbo.paperTexture(300, 200)");
    using V = std::vector<std::string>;
    // The second effect reuses the noise target and the program.
    EXPECT_EQ(kinds(log), (V{"target", "bytes", "program", "target", "release", "draw", "bytes", "target", "release", "draw"}));
    std::int64_t noise = log[0][1], program = log[2][1], out = log[3][1];
    // The noise target's id lies at or above 2^30, 1073741824.
    EXPECT_GE(noise, std::int64_t(1) << 30);
    EXPECT_EQ(log[0][2], nlohmann::json::parse(R"({"width":128,"height":128,"pixelWidth":128,"pixelHeight":128,"format":"unorm"})"));
    EXPECT_EQ(log[1], nlohmann::json::parse("[\"bytes\"," + std::to_string(noise) + ",65536,\"Float32Array\"]"));

    const auto& p = log[2][2];
    V names;
    for (const auto& f : p["fields"]) names.push_back(f["name"]);
    // The order counts as well as the names: 28 floats come first, then three colours, so index 30
    // is colorShadow. The paper declaration in the compile test below lists the same fields and
    // has to be kept in step.
    EXPECT_EQ(names, (V{"isImage", "clip", "fit", "zoom", "rotation", "offsetX", "offsetY", "originX", "originY", "angle",
                        "seed", "crumples", "crumpleCount", "wrinkles", "wrinkleSize", "folds", "foldOffsetX", "foldOffsetY",
                        "foldSizeX", "foldSizeY", "roughness", "roughnessSize", "roughnessRows", "fiber", "fiberSize", "drops",
                        "distortion", "blending", "colorBack", "colorPaper", "colorShadow"}));
    EXPECT_EQ(p["fields"][30]["type"], "float4");
    EXPECT_EQ(p["inputCount"], 2);
    EXPECT_EQ(p["mesh"], false);
    std::string source = p["source"];
    // The sizing text comes first so that its struct is declared ahead of the effect code that
    // follows it.
    EXPECT_LT(source.find("struct Sizing"), source.find("float4 shade(PassIn q, constant Uniforms& un, texture2d<float> image, texture2d<float> noise)"));

    EXPECT_EQ(log[3][2]["width"], 300);
    EXPECT_EQ(log[4][1], out); // a target of this frame only
    const auto& draw = log[5];
    EXPECT_EQ(draw[1], out);
    EXPECT_EQ(draw[2]["program"], program);
    // No image was passed, so the noise also fills the image slot and isImage is 0. The program
    // still gets the two inputs it declares.
    EXPECT_EQ(draw[2]["inputs"], nlohmann::json::array({noise, noise}));
    EXPECT_EQ(draw[2]["uniforms"]["isImage"], nlohmann::json::array({0}));
    // Uniform values are sent as arrays even when they hold one number; a colour has four.
    EXPECT_EQ(draw[2]["uniforms"]["crumples"], nlohmann::json::array({0.5}));
    EXPECT_EQ(draw[2]["uniforms"]["colorPaper"].size(), 4u);
    // Without a key the second effect gets an output target of its own.
    EXPECT_NE(log[7][1], out);
}

TEST(PaperShaders, GrainGradientAndKeyedEffectsKeepTheirTargets) {
    auto log = instructions(
        "velbo.grainGradient(64, 32, { key: 'g', shape: 'sphere', colors: ['#ff0000', 'blue'] });"
        "velbo.grainGradient(64, 32, { key: 'g', shape: 'sphere', colors: ['#ff0000', 'blue'] })");
    using V = std::vector<std::string>;
    // With the same key, the second call adds only bytes and a draw. Its layer keeps the first
    // call's target, so there is one output target and no release.
    EXPECT_EQ(kinds(log), (V{"target", "bytes", "program", "target", "draw", "bytes", "draw"}));
    const auto& draw = log[4][2];
    EXPECT_EQ(draw["inputs"], nlohmann::json::array({log[0][1]}));
    // The shape travels as a number, 7 for "sphere", because the uniform fields carry only
    // numbers.
    EXPECT_EQ(draw["uniforms"]["shape"], nlohmann::json::array({7}));
    EXPECT_EQ(draw["uniforms"]["colorsCount"], nlohmann::json::array({2}));
    // Both ways of writing a colour become four values from 0 to 1 with full opacity. Slots beyond
    // the two given colours are zeros, as color6 shows.
    EXPECT_EQ(draw["uniforms"]["color0"], nlohmann::json::array({1, 0, 0, 1}));
    EXPECT_EQ(draw["uniforms"]["color1"], nlohmann::json::array({0, 0, 1, 1}));
    EXPECT_EQ(draw["uniforms"]["color6"], nlohmann::json::array({0, 0, 0, 0}));
    EXPECT_EQ(log[2][2]["inputCount"], 1);
    // Both draws go to the same target, the one kept under the key.
    EXPECT_EQ(log[6][1], log[4][1]);
}

// The Uniforms declaration of float fields followed by float4 ones, in that order.
std::string uniforms(const std::vector<std::string>& floats, const std::vector<std::string>& colours) {
    // Fields come out in the order given, so the caller's lists fix the layout. For example, {"a"}
    // and {"b"} give "float a;" followed by "float4 b;" inside the struct.
    std::string members;
    for (const auto& name : floats) members += "float " + name + ";\n";
    for (const auto& name : colours) members += "float4 " + name + ";\n";
    return "struct Uniforms { " + members + " };\n";
}

// The effects as the library builds them: the sizing text, then the effect's, then
// translated and compiled for the GPU.
TEST(PaperShaders, EffectProgramsTranslateAndCompile) {
    struct Case {
        const char* name;
        std::string effect;
        std::int64_t inputs;
        std::string declaration;
    };
    const Case cases[] = {
        {"paper", PaperShaders::paperSource(), 2,
         uniforms({"isImage", "clip", "fit", "zoom", "rotation", "offsetX", "offsetY", "originX", "originY", "angle", "seed",
                   "crumples", "crumpleCount", "wrinkles", "wrinkleSize", "folds", "foldOffsetX", "foldOffsetY", "foldSizeX",
                   "foldSizeY", "roughness", "roughnessSize", "roughnessRows", "fiber", "fiberSize", "drops", "distortion",
                   "blending"},
                  {"colorBack", "colorPaper", "colorShadow"})},
        {"grain", PaperShaders::grainSource(), 1,
         uniforms({"fit", "zoom", "rotation", "offsetX", "offsetY", "originX", "originY", "worldWidth", "worldHeight", "time",
                   "shape", "intensity", "noise", "softness", "colorsCount"},
                  {"color0", "color1", "color2", "color3", "color4", "color5", "color6", "colorBack"})},
    };
    for (const Case& c : cases) {
        ShaderPass pass;
        // The sizing text must precede the effect, the same order the instruction test checks for
        // the program the library sends.
        pass.source = PaperShaders::sizingSource() + "\n" + c.effect;
        // Has to agree with the number of textures the effect takes, two for paper and one for
        // grain.
        pass.inputCount = c.inputs;
        MetalTranslation t;
        // A failed translation ends the test here, because the compile step below has nothing to
        // work on without its result.
        ASSERT_NO_THROW(t = MetalTranslator::translate(pass.pieces(c.declaration, false), "passVertex", "passFragment")) << c.name;
        EXPECT_NO_THROW(GPUShaderCompiler::compile(VK_SHADER_STAGE_FRAGMENT_BIT, t.fragmentGLSL, c.name)) << c.name;
        // The paper text brings its own hash22, so the prelude leaves its own out.
        std::string whole = pass.shader(c.declaration, false);
        // The second search starts one character after the first match, so the pair of checks asks
        // for exactly one definition. Two would be a redefinition, none would leave calls to it
        // unresolved.
        size_t first = whole.find("float2 hash22(");
        EXPECT_NE(first, std::string::npos) << c.name;
        EXPECT_EQ(whole.find("float2 hash22(", first + 1), std::string::npos) << c.name;
    }
}

} // namespace
} // namespace velbo
