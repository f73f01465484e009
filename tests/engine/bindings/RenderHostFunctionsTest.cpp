/*
 * Runs scripts against an open project to check the host functions tied to rendering: rasterising
 * a command list to pixels, handing over shape and record arrays, and asking for cached layers.
 * The last two work on state in the project's resources, the batches and the layer cache, which
 * the tests also inspect directly. That state follows the frame: a FrameScope opens it, its
 * destruction closes it, and the FrameSettings given decide whether arrays are accepted and which
 * layers count as available.
 */
#include "engine/bindings/RuzodiProject.hpp"

#include "engine/gpu/GPUDevice.hpp"
#include "engine/render2d/MetalCanvas.hpp"
#include "engine/render2d/ScenePainter.hpp"
#include "tests/support/ProjectFiles.hpp"

#include <gtest/gtest.h>

namespace velbo {
namespace {

using test::TempDir;

class RenderHostFunctions : public ::testing::Test {
protected:
    // Declared before the project, so the project is destroyed first, while the folder object it
    // was opened on still exists.
    TempDir dir;
    std::unique_ptr<RuzodiProject> project;

    void SetUp() override {
        dir.write("p/project.ts", test::rawFilm());
        project = std::make_unique<RuzodiProject>(dir.path() / "p", std::nullopt);
    }
    std::string run(const std::string& script) {
        return project->context().checked(project->context().evaluate(script), "t").toString().value_or("");
    }
    // The message the script sees, or "none".
    std::string thrown(const std::string& call) {
        // The call's own result is dropped; only the message of an exception, or its absence, is
        // reported.
        return run("(() => { try { " + call + "; return 'none'; } catch (e) { return e.message; } })()");
    }
};

TEST_F(RenderHostFunctions, RasterLayerPixels) {
    // An empty command list still gives a full picture: 2 x 2 pixels of 4 bytes, 16 zeros, which
    // is transparent black.
    EXPECT_EQ(run("(() => { const b = __velboRasterLayerPixels(2, 2, '[]'); "
                  "return [b instanceof Uint8ClampedArray, b.length, b.every((v) => v === 0)].join(); })()"),
              "true,16,true");
    EXPECT_EQ(thrown("__velboRasterLayerPixels(0, 10, '[]')"), "Layer.pixels: Invalid layer dimensions 0.0\u00D710.0");
    EXPECT_EQ(thrown("__velboRasterLayerPixels(10.5, 1, '[]')"), "Layer.pixels: Invalid layer dimensions 10.5\u00D71.0");
    EXPECT_EQ(thrown("__velboRasterLayerPixels(16385, 1, '[]')"),
              "Layer.pixels: Invalid layer dimensions 16385.0\u00D71.0");
    // The largest width accepted; one more is refused above, as are zero and fractions.
    EXPECT_EQ(thrown("__velboRasterLayerPixels(16384, 1, '[]')"), "none");
    // Command names are case-sensitive: "Fill" is refused, while "fill" draws below.
    EXPECT_EQ(thrown("__velboRasterLayerPixels(2, 2, '[{\"op\":\"Fill\"}]')"), "Layer.pixels: Unsupported Canvas command Fill");
    // Compares the prefix alone, since the rest is the JSON parser's wording.
    EXPECT_EQ(thrown("__velboRasterLayerPixels(2, 2, 'not json')").rfind("Layer.pixels: ", 0), 0u);

    // RGBA order, rows from the top: red on the top row, translucent blue below.
    const std::string commands =
        R"('[{"op":"fill","path":{"box":[0,0,3,1]},"paint":{"color":"#f00"}},{"op":"fill","path":{"box":[0,1,3,1]},"paint":{"color":"#00f"},"alpha":0.5}]')";
    // Colours come premultiplied by alpha: blue at 0.5 is 0,0,128,128, with 255 x 0.5 = 127.5
    // rounded up, and not 0,0,255,128.
    EXPECT_EQ(run("Array.from(__velboRasterLayerPixels(3, 2, " + commands + ")).join()"),
              "255,0,0,255,255,0,0,255,255,0,0,255,0,0,128,128,0,0,128,128,0,0,128,128");
    // The __zq name returns a plain Array holding the same values as the typed array of the
    // __velbo name.
    EXPECT_EQ(run("(() => { const a = __zqRasterLayerPixels(3, 2, " + commands +
                  "); const b = __velboRasterLayerPixels(3, 2, " + commands +
                  "); return [Array.isArray(a), a.length === b.length && a.every((v, i) => v === b[i])].join(); })()"),
              "true,true");
    EXPECT_TRUE(GPUDevice::shared().takeValidationErrors().empty());
}

TEST_F(RenderHostFunctions, ShapesAndRecordsOnlyWithADevice) {
    const std::string calls = "[__velboShapes(new Float32Array(12)), __velboRecords(new Float64Array([1]))].join()";
    EXPECT_EQ(run(calls), "-1,-1");

    ShapeBatches& batches = project->resources().batches();
    {
        FrameScope drawn = project->resources().frame(FrameSettings{1.0});
        EXPECT_EQ(run("[__velboShapes(new Float32Array(12)), __velboShapes(new Float32Array(12))].join()"), "0,1");
        // Size is judged in bytes, not by element type: 96 bytes of a Uint8Array pass, while 13
        // floats, 52 bytes, do not. Refused calls use up no index, so the accepted one gets 2.
        EXPECT_EQ(run("[__velboShapes(new Float32Array(13)), __velboShapes(new Float32Array(0)), __velboShapes([1, 2]), "
                      "__velboShapes(), __velboShapes(new Uint8Array(96))].join()"),
                  "-1,-1,-1,-1,2");
        // A view into a larger buffer hands over its own bytes only.
        EXPECT_EQ(run("__velboShapes(new Float32Array(new Float32Array(36).fill(7).buffer, 48, 12))"), "3");
        ASSERT_EQ(batches.buffers().size(), 4u);
        EXPECT_EQ(batches.buffers()[2]->size(), 96u);
        // The view starts at byte 48, float 12 of 36, and float 11 of the stored buffer is the
        // last of its 12.
        EXPECT_EQ(reinterpret_cast<const float*>(batches.buffers()[3]->contents())[11], 7.0f);

        // Records have their own numbering from 0 and are accepted here only as a Float64Array
        // that is not empty.
        EXPECT_EQ(run("[__velboRecords(new Float32Array(4)), __velboRecords([1, 2]), __velboRecords(new Float64Array(0)), "
                      "__velboRecords(new Float64Array([1, 2.5]))].join()"),
                  "-1,-1,-1,0");
        EXPECT_EQ(batches.commands().at(0), (std::vector<double>{1, 2.5}));
    }
    EXPECT_EQ(run(calls), "-1,-1");
    {
        FrameScope described = project->resources().frame(FrameSettings{});
        // An open frame is not enough: with default settings the arrays are refused just as they
        // are outside a frame.
        EXPECT_EQ(run(calls), "-1,-1");
    }
    FrameScope drawn = project->resources().frame(FrameSettings{1.0});
    // Both numberings begin at 0 again, so an index is valid only within the frame that gave it
    // out.
    EXPECT_EQ(run(calls), "0,0");
}

TEST_F(RenderHostFunctions, LayerAvailabilityFollowsTheScale) {
    LayerCache& cache = project->resources().layers();
    EXPECT_EQ(run("String(__velboLayerAvailable('title'))"), "false");
    {
        FrameScope drawn = project->resources().frame(FrameSettings{1.0});
        MetalCanvas canvas(64, 64);
        ScenePainter painter(project->resources(), canvas, {0, 0, 64, 64});
        DrawingState state;
        // Painting a cachedLayer command is what puts 'title' in the cache; the script function
        // only asks about it.
        Command layer = Command::decodeList(JSONDocument::parse(R"([{"op":"cachedLayer","layerKey":"title","sw":8,"sh":8,"children":[]}])")->root(), {})[0];
        painter.commandList({layer}, {0, 0, 64, 64}, state, state.matrix);
        canvas.endEncoding();
    }
    {
        FrameScope drawn = project->resources().frame(FrameSettings{1.0});
        EXPECT_EQ(run("String(__velboLayerAvailable('title'))"), "true");
        // Asking pinned the layer, which holds until the frame closes; the check after the block
        // finds nothing pinned.
        EXPECT_EQ(cache.pinned().count("title"), 1u);
    }
    EXPECT_TRUE(cache.pinned().empty());
    FrameScope drawn = project->resources().frame(FrameSettings{2.0});
    // The layer was drawn in a frame of 1.0, so a frame of 2.0 does not count it as available.
    EXPECT_EQ(run("String(__velboLayerAvailable('title'))"), "false");
}

} // namespace
} // namespace velbo
