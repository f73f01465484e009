// End-to-end: custom shader targets and passes in frames rendered by `velbo render`.
#include "tests/support/ProjectFiles.hpp"

#include "engine/base/FileData.hpp"
#include "engine/model/ImageCodec.hpp"
#include "engine/output/RuzodiRenderer.hpp"
#include "engine/render2d/ShaderPass.hpp"
#include "engine/bindings/RuzodiProject.hpp"

#include <gtest/gtest.h>

namespace velbo::test {
namespace {

namespace fs = std::filesystem;

// Checks custom shader instructions from the script's call to the finished pixels. shaderFilm
// builds a project whose frame function sends instructions to the shader engine and then returns
// one canvas, which may place a target. Tests of errors and of the fixture's picture run the velbo
// binary, while those that look at queued operations or compile counts use the project and
// renderer inside this process, where that state can be read. rgba turns the stored B, G, R, A
// order into R, G, B, A.
std::array<int, 4> rgba(const Bitmap& bitmap, int x, int y) {
    const auto* p = bitmap.bytes.data() + (static_cast<size_t>(y) * bitmap.width + x) * 4;
    return {p[2], p[1], p[0], p[3]};
}

// A film whose frame function first sends `instructions` to the shader engine.
std::string shaderFilm(const std::string& instructions, const std::string& drawCmds = "[]") {
    // The instructions are pasted in as statements before the return, which supplies their last
    // semicolon. With the default empty drawCmds nothing is placed, so a failure can come from the
    // instructions alone.
    return rawFilm("", "{ const g = globalThis as any; const send = (k: string, id: number, v: unknown) => "
                       "g.__velboGPUEncode(k, id, JSON.stringify(v)); " + instructions +
                       "; return { tSecs: t, width: 320, height: 180, layers: [{ sceneId: 'a', root: "
                       "{ kind: 'canvas2d', x: 0, y: 0, w: 320, h: 180, drawCmds: " + drawCmds + " } }] }; }");
}

TEST(ShaderRender, ARecordedFailureFailsTheFrame) {
    TempDir dir;
    // 16385 is one more than 16384, the largest 2D texture side on current Mac GPUs. The canvas
    // places nothing, so the error must have been recorded when the instruction was sent, and it
    // names the target instead of the scene.
    dir.write("p/project.ts", shaderFilm("send('target', 1, { width: 1, height: 1, pixelWidth: 16385, pixelHeight: 1, "
                                         "format: 'display' })"));
    Result r = runVelbo({"render", "p", "-o", "frame.png"}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.substr(0, r.err.find('\n')), "velbo: Frame at 0.0s: GPU target #1: Invalid Metal target size");
    EXPECT_FALSE(fs::exists(dir.path() / "frame.png"));
}

TEST(ShaderRender, PlacingAnUnwrittenTargetFailsTheFrame) {
    TempDir dir;
    // The target is valid but nothing writes to it, so the error comes from drawing scene 'a' and
    // carries that id.
    dir.write("p/project.ts", shaderFilm("send('target', 1, { width: 1, height: 1, pixelWidth: 1, pixelHeight: 1, "
                                         "format: 'display' })",
                                         "[{ op: 'gpuTarget', gpuTargetId: 1, dw: 10, dh: 10 }]"));
    Result r = runVelbo({"render", "p", "-o", "frame.png"}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.substr(0, r.err.find('\n')), "velbo: Frame at 0.0s: a: Missing GPU output 1");
}

TEST(ShaderRender, DescribedFramesLeaveNothingQueued) {
    TempDir dir;
    dir.write("p/project.ts", shaderFilm("send('target', 1, { width: 1, height: 1, pixelWidth: 1, pixelHeight: 1, "
                                         "format: 'display' }); send('clear', 1, [1]); send('Draw', 1, {})"));
    RuzodiProject project(dir.path() / "p", std::nullopt);
    // Describing a frame and checking the project both run the script, and its instructions with
    // it. Neither may leave operations or a failure behind, or they would reach a later frame.
    project.frameJSON(0);
    EXPECT_TRUE(project.resources().shaders().operations().empty());
    EXPECT_FALSE(project.resources().shaders().failure());
    project.check(0, 2);
    EXPECT_TRUE(project.resources().shaders().operations().empty());
    EXPECT_FALSE(project.resources().shaders().failure());
}

TEST(ShaderRender, FixtureDrawsItsPasses) {
    TempDir dir;
    Result r = runVelbo({"render", std::string(VELBO_FIXTURES) + "/shaders", "-o", (dir.path() / "s.png").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    auto bitmap = ImageCodec::decodeRaster(FileData::read(dir.path() / "s.png"));
    ASSERT_TRUE(bitmap);
    using RGBA = std::array<int, 4>;
    // Placed textures are sampled and filtered: within a step of the stored bytes.
    auto near = [&](int x, int y, RGBA want) {
        RGBA got = rgba(*bitmap, x, y);
        // A channel may differ by at most 2, alpha included: a wanted 64 accepts 62 to 66.
        // Returning an assertion result lets the failure show the position and all four channels.
        for (size_t i = 0; i < 4; ++i)
            if (std::abs(got[i] - want[i]) > 2) return ::testing::AssertionFailure() << x << "," << y << ": " << got[0] << " " << got[1] << " " << got[2] << " " << got[3];
        return ::testing::AssertionSuccess();
    };
    // The uploaded ramp, grey with full alpha, one target pixel 80 frame pixels wide.
    EXPECT_TRUE(near(40, 20, {0, 0, 0, 255}));
    // The probes at x = 40, 120, 200 and 280 are the centres of four columns 80 wide, as far as
    // possible from the borders where filtering blends neighbours.
    EXPECT_TRUE(near(120, 20, {64, 64, 64, 255}));
    EXPECT_TRUE(near(200, 20, {128, 128, 128, 255}));
    EXPECT_TRUE(near(280, 20, {255, 255, 255, 255}));
    // The ramp through the tinting program.
    EXPECT_TRUE(near(200, 60, {128, 0, 0, 255}));
    EXPECT_TRUE(near(280, 60, {255, 0, 0, 255}));
    // The layer over a cleared float target: its right half green, its left half empty.
    EXPECT_TRUE(near(120, 140, {0, 255, 0, 255}));
    EXPECT_TRUE(near(40, 140, {128, 128, 128, 255}));
}

TEST(ShaderRender, LaterFramesCompileNothing) {
    auto project = std::make_shared<RuzodiProject>(fs::path(VELBO_FIXTURES) / "shaders", std::nullopt);
    RuzodiRenderer renderer(project, 160);
    renderer.render(0);
    // Read after the first frame, which has to compile the programs, so any rise during the second
    // frame means a program was built again.
    std::size_t compiled = ShaderPass::compilations();
    auto pixels = renderer.render(0.5);
    EXPECT_EQ(ShaderPass::compilations(), compiled);
    auto p = pixels->pixel(150, 30); // B, G, R, A: the tinted ramp's right end
    // Shows that the second frame really drew the tinted ramp, so the count did not stay level
    // merely because nothing ran.
    EXPECT_NEAR(p[2], 255, 2);
    EXPECT_NEAR(p[1], 0, 2);
}

} // namespace
} // namespace velbo::test
