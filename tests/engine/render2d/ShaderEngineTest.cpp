/*
 * Checks how the shader engine takes instructions from script, queues them and runs them. Targets
 * and programs are defined at once, while clears, uploads, draws and layers wait in operations()
 * for a flush. A host call that fails records a message that makes flushes fail until endFrame(),
 * which also drops the queue and carries out releases. The later tests follow finished targets
 * into frames, where building the frame or rasterising a layer flushes by itself.
 */
#include "tests/support/ShaderEngineFixture.hpp"

#include "engine/base/JSONReader.hpp"
#include "engine/gpu/GPUPixelBuffer.hpp"
#include "engine/render2d/LayerRasterizer.hpp"

#include <gtest/gtest.h>

#include <memory>

namespace velbo::test {
namespace {

// Logical and pixel sizes are equal, so one unit is one pixel. It has no id; tests paste it in
// after the id they choose.
const char* target32 = "{width: 32, height: 32, pixelWidth: 32, pixelHeight: 32, format: 'display'}";

// A failing host call does not throw into the script: in the last case the second call still runs
// after the first has failed. The message names the instruction and id as the script gave them,
// except for byte uploads, which have no prefix.
TEST_F(ShaderEngineTest, HostFunctionsRecordFailuresBehindTheirPrefix) {
    struct Case {
        std::string script;
        std::string failure;
    };
    // The first two cases pin the size limit from both sides: 16384 pixels pass, 16385 do not.
    // Zero is refused for logical and pixel sizes alike. An upload must be a typed array with
    // content, so an empty one, a plain list and a missing argument all fail the same way.
    const Case cases[] = {
        {"gpu('target', 1, {width: 1, height: 1, pixelWidth: 16384, pixelHeight: 1, format: ''})", ""},
        {"gpu('target', 1, {width: 1, height: 1, pixelWidth: 16385, pixelHeight: 1, format: ''})",
         "GPU target #1: Invalid Metal target size"},
        {"gpu('target', 7, {width: 1, height: 1, pixelWidth: 1, pixelHeight: 0, format: ''})",
         "GPU target #7: Invalid Metal target size"},
        {"gpu('target', 1, {width: 0, height: 1, pixelWidth: 1, pixelHeight: 1, format: ''})",
         "GPU target #1: Invalid Metal target size"},
        {"gpu('Draw', 2, {})", "GPU Draw #2: Unknown GPU instruction Draw"},
        {"gpu('clear', 3, {})", "GPU clear #3: Expected a list at the top level, found an object"},
        {"gpu('target', 1, {width: 1.5, height: 1, pixelWidth: 1, pixelHeight: 1, format: ''})",
         "GPU target #1: Expected an integer at width, found 1.5"},
        {"gpu('program', 4, {fields: [], source: '', inputCount: 0})", "GPU program #4: Missing key \"mesh\" at the top level"},
        {"__velboGPUBytes(1, new Float32Array(0))", "Invalid Metal buffer"},
        {"__velboGPUBytes(1, [1, 2, 3, 4])", "Invalid Metal buffer"},
        {"__velboGPUBytes(1)", "Invalid Metal buffer"},
        // The latest failure replaces earlier ones.
        {"gpu('Draw', 2, {}); gpu('nope', 5, {})", "GPU nope #5: Unknown GPU instruction nope"},
    };
    for (const Case& c : cases) {
        script(c.script);
        EXPECT_EQ(failure(), c.failure) << c.script;
        // Forgets the recorded failure, which would otherwise still be there for the next case.
        endFrame();
    }
    script("gpu('clear', 1, '[1,')");
    // Only the start is compared, because the JSON reader adds its own details after it.
    EXPECT_EQ(failure().rfind("GPU clear #1: Invalid JSON", 0), 0u) << failure();
}

TEST_F(ShaderEngineTest, InstructionsTakeEffectOrQueue) {
    script(std::string("gpu('target', 1, ") + target32 + "); gpu('program', 2, {fields: [{name: 'a', type: 'float'}], "
           "source: 's', inputCount: 0, mesh: false}); gpu('clear', 1, [1]); gpu('clear', 1, []); "
           "gpu('clear', 1, [1, 2, 3, 4, 5]); gpu('draw', 1, {program: 2, uniforms: {a: [1]}, inputs: [], blend: 'add', "
           "second: null}); gpu('layer', 1, {width: 2, height: 3, decode: true, cmds: [{op: 'clear'}]});"
           "__velboGPURelease(2)");
    EXPECT_EQ(failure(), "");
    // True without any flush, since definitions do not pass through the queue.
    EXPECT_TRUE(engine.hasTarget(1));
    EXPECT_TRUE(engine.hasProgram(2));
    const auto& operations = engine.operations();
    // Three clears, the draw and the layer. The two definitions and the release add no operation.
    ASSERT_EQ(operations.size(), 5u);
    using Colour = ShaderEngine::Colour;
    // Missing channels become 0, so [1] is red with alpha 0 and an empty list is transparent
    // black. In the five-value clear, the fifth is ignored.
    EXPECT_EQ(std::get<ShaderEngine::Clear>(operations[0].work).colour, (Colour{1, 0, 0, 0}));
    EXPECT_EQ(std::get<ShaderEngine::Clear>(operations[1].work).colour, (Colour{0, 0, 0, 0}));
    EXPECT_EQ(std::get<ShaderEngine::Clear>(operations[2].work).colour, (Colour{1, 2, 3, 4}));
    // std::get throws if the operation holds another kind of work, so these reads also check that
    // the queue keeps the order of the script.
    const auto& draw = std::get<ShaderEngine::Draw>(operations[3].work);
    EXPECT_EQ(draw.program, 2);
    EXPECT_EQ(draw.blend, "add");
    // An explicit null and an absent key both leave the option empty: second is sent as null, mesh
    // is not sent.
    EXPECT_FALSE(draw.second);
    EXPECT_FALSE(draw.mesh);
    const auto& layer = std::get<ShaderEngine::Layer>(operations[4].work);
    EXPECT_EQ(layer.cmds.size(), 1u);
    EXPECT_TRUE(layer.decode);
    // Released ids last until the end of the frame.
    EXPECT_TRUE(engine.hasProgram(2));
    // Ends the frame without a flush: the queue is dropped unrun and program 2 goes, as it was
    // released. Target 1 was not released and stays.
    endFrame();
    EXPECT_TRUE(engine.operations().empty());
    EXPECT_FALSE(engine.hasProgram(2));
    EXPECT_TRUE(engine.hasTarget(1));
}

TEST_F(ShaderEngineTest, BytesAreCopiedWhenSent) {
    script("const a = new Float32Array([1, 2]); __velboGPUBytes(9, a); a[0] = 5;"
           "__velboGPUBytes(9, new Uint8Array(new ArrayBuffer(8), 4, 3))");
    ASSERT_EQ(engine.operations().size(), 2u);
    // Two floats make 8 bytes. The script sets a[0] to 5 after sending, so reading 1 here shows
    // that the upload does not share the script's memory.
    const auto& bytes = std::get<ShaderEngine::Upload>(engine.operations()[0].work).bytes;
    ASSERT_EQ(bytes.size(), 8u);
    float first;
    // The upload is plain bytes, so the float is copied out instead of being read through a cast
    // pointer.
    std::memcpy(&first, bytes.data(), 4);
    EXPECT_EQ(first, 1.0f);
    // The view covers 3 bytes from offset 4 of an 8-byte buffer, and only those 3 are taken. The
    // second upload to id 9 is queued beside the first and does not replace it.
    EXPECT_EQ(std::get<ShaderEngine::Upload>(engine.operations()[1].work).bytes.size(), 3u);
}

// Stands apart from the fixture because it has to destroy the engine while the script context
// lives on.
TEST(ShaderEngineHost, FunctionsDoNothingOnceTheEngineIsGone) {
    JSContext js;
    auto engine = std::make_shared<ShaderEngine>();
    RenderBindings::install(js, engine);
    // This drops the test's own reference. The installed functions must not keep the engine alive
    // and must cope with its absence on every call.
    engine.reset();
    js.checked(js.evaluate("__velboGPUEncode('target', 1, '{}'); __velboGPUBytes(1, new Float32Array(1)); "
                           "__velboGPURelease(1); 1"),
               "test");
}

TEST_F(ShaderEngineTest, FailureStaysUntilTheFrameEnds) {
    script(std::string("gpu('target', 1, ") + target32 + "); gpu('clear', 1, [1, 0, 0, 1]); gpu('Draw', 1, {})");
    // Flushing twice shows that reporting the failure does not clear it.
    for (int i = 0; i < 2; ++i) EXPECT_EQ(errorOf([&] { flush(); }), "GPU Draw #1: Unknown GPU instruction Draw");
    // The valid clear is still queued behind the failure; the unknown instruction was never added.
    EXPECT_EQ(engine.operations().size(), 1u);
    EXPECT_TRUE(canvas.passes().empty());
    endFrame();
    flush(); // nothing queued: no command buffer
    EXPECT_TRUE(canvas.passes().empty());
    EXPECT_EQ(errorOf([&] { engine.texture(1); }), "Missing GPU output 1"); // the clear never ran
}

TEST_F(ShaderEngineTest, AFailingOperationKeepsTheQueue) {
    script(std::string("gpu('target', 1, ") + target32 + "); gpu('clear', 1, [1]); gpu('clear', 9, [1])");
    // The clear of target 1 is valid and comes first, yet it is neither run nor removed when the
    // later one fails, so both operations remain and no pass is recorded.
    EXPECT_EQ(errorOf([&] { flush(); }), "Unknown GPU target 9");
    EXPECT_EQ(engine.operations().size(), 2u);
    EXPECT_TRUE(canvas.passes().empty());
    endFrame();
    EXPECT_TRUE(engine.operations().empty());

    // Target 1 is still defined here. The first layer has both an unknown target and no width, and
    // the target is what gets reported. The upload holds two floats for each of the 32 * 32
    // pixels, which matches neither one channel nor four. A draw with an undefined program gives
    // the same message as one with the wrong number of inputs.
    expectFlushFailures({
        {"gpu('layer', 5, {width: 0, height: 1, decode: false, cmds: []})", "Unknown GPU target 5"},
        {"gpu('layer', 1, {width: 0, height: 1, decode: false, cmds: []})", "Empty shader input"},
        {"gpu('layer', 1, {width: 1, height: -1, decode: false, cmds: []})", "Empty shader input"},
        {"gpu('layer', 1, {width: 1, height: 1, decode: false, cmds: [{op: 'Fill'}]})", "Unsupported Canvas command Fill"},
        {"__velboGPUBytes(1, new Float32Array(2 * 32 * 32))", "Expected R or RGBA floating-point texture"},
        {"gpu('draw', 1, {program: 3, uniforms: {}, inputs: [], blend: 'normal'})", "Invalid GPU program or texture count"},
    });
}

TEST_F(ShaderEngineTest, ReleasedIdsStayUsableForTheFrame) {
    script("__velboGPUBytes(3, new Float32Array([1, 2, 3]))");
    flush();
    endFrame();
    // With no target 3 defined yet, the upload became a buffer, and it outlives the frame because
    // nothing released it.
    EXPECT_TRUE(engine.hasBuffer(3));
    // Now a target, a program and a buffer share id 3, and one release covers all three. The clear
    // comes after the release and must still find its target.
    script(std::string("gpu('target', 3, ") + target32 + "); gpu('program', 3, {fields: [], source: '', inputCount: 0, "
           "mesh: false}); __velboGPURelease(3); gpu('clear', 3, [0, 1, 0, 1])");
    EXPECT_TRUE(engine.hasTarget(3) && engine.hasProgram(3) && engine.hasBuffer(3));
    auto pixels = placed(3);
    EXPECT_EQ(rgba(*pixels, 5, 5), (RGBA{0, 255, 0, 255}));
    // Placing the target completed the frame, and with it the release.
    EXPECT_FALSE(engine.hasTarget(3) || engine.hasProgram(3) || engine.hasBuffer(3));
}

TEST_F(ShaderEngineTest, UploadsFillTargetsElseBuffers) {
    // One channel into RGBA8: grey with full alpha, halves away from zero, clamped; NaN
    // and magnitudes past 2^63 give 0.
    script("gpu('target', 1, {width: 3, height: 2, pixelWidth: 3, pixelHeight: 2, format: 'unorm'});"
           "__velboGPUBytes(1, new Float32Array([0.5, 1, 2, -0.5, NaN, 1e30]));"
           "gpu('target', 2, {width: 1, height: 1, pixelWidth: 1, pixelHeight: 1, format: 'display'});"
           "__velboGPUBytes(2, new Float32Array([0.2, 0.4, 0.6, 0.8]));"
           "gpu('target', 3, {width: 2, height: 1, pixelWidth: 2, pixelHeight: 1, format: 'float'});"
           "__velboGPUBytes(3, new Uint8Array([...new Uint8Array(new Float32Array([1.25, -3, 1e-3, 7, 0, 0.5, "
           "Infinity, 2]).buffer), 1, 2, 3]));"
           "gpu('target', 4, {width: 2, height: 1, pixelWidth: 2, pixelHeight: 1, format: 'float'});"
           "__velboGPUBytes(4, new Float32Array([0.25, 9]));"
           "gpu('target', 5, {width: 4, height: 1, pixelWidth: 4, pixelHeight: 1, format: 'half'});"
           "__velboGPUBytes(5, new Float32Array([0.5, 65520, 1e-7, -2]));"
           "__velboGPUBytes(6, new Float32Array([1, 2]))");
    flush();
    EXPECT_TRUE(engine.hasBuffer(6));
    // A target with the same id takes the bytes, so no buffer is made for it.
    EXPECT_FALSE(engine.hasBuffer(1));
    using Bytes = std::vector<std::uint8_t>;
    // 0.5 * 255 is 127.5 and rounds up to 128, while 2 is clamped to 255 and -0.5 to 0. Each value
    // fills red, green and blue.
    EXPECT_EQ(contents<std::uint8_t>(1), (Bytes{128, 128, 128, 255, 255, 255, 255, 255, 255, 255, 255, 255,
                                                0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255}));
    // Four floats for one pixel are read as its four channels: 0.2 * 255 = 51, and so on.
    EXPECT_EQ(contents<std::uint8_t>(2), (Bytes{51, 102, 153, 204}));
    using Floats = std::vector<float>;
    // The upload is 35 bytes long; eight whole floats are used and the last three bytes are
    // ignored. Float targets keep negative, large and infinite values.
    EXPECT_EQ(contents<float>(3), (Floats{1.25f, -3, 1e-3f, 7, 0, 0.5f, INFINITY, 2}));
    // Two floats for two pixels mean one channel, spread to grey with alpha 1 and without
    // clamping.
    EXPECT_EQ(contents<float>(4), (Floats{0.25f, 0.25f, 0.25f, 1, 9, 9, 9, 1}));
    using Halves = std::vector<std::uint16_t>;
    // 65520 is past the largest half, 65504, and rounds to infinity, 0x7C00. 1e-7 is about 1.7
    // steps of the smallest half, 2^-24, and rounds to 2 steps, 0x0002.
    EXPECT_EQ(contents<std::uint16_t>(5), (Halves{0x3800, 0x3800, 0x3800, 0x3C00, 0x7C00, 0x7C00, 0x7C00, 0x3C00,
                                                  0x0002, 0x0002, 0x0002, 0x3C00, 0xC000, 0xC000, 0xC000, 0x3C00}));
}

TEST_F(ShaderEngineTest, ClearsAndLayersWriteTargetsThatFramesPlace) {
    script(std::string("gpu('target', 1, ") + target32 + "); gpu('clear', 1, [0, 0, 1, 1]);" +
           "gpu('target', 2, {width: 16, height: 16, pixelWidth: 32, pixelHeight: 32, format: 'float'});" +
           "gpu('clear', 2, [0, 1, 0, 1]);"
           // Layer commands are in the layer's own units, scaled to the target's pixels.
           "gpu('layer', 2, {width: 4, height: 4, decode: false, cmds: [{op: 'fill', path: {box: [0, 0, 2, 4]}, "
           "paint: {color: '#f00'}}]})");
    EXPECT_EQ(errorOf([&] { engine.texture(1); }), "Missing GPU output 1"); // not flushed yet
    // Target 2 covers x 16 to 32 here. Its layer is 4 units wide and filled up to unit 2, so red
    // reaches x 24 and the rest is transparent.
    auto pixels = frame(R"([{"op":"gpuTarget","gpuTargetId":1,"dw":32,"dh":32},
                            {"op":"gpuTarget","gpuTargetId":2,"dx":16,"dy":0,"dw":16,"dh":32}])");
    EXPECT_EQ(rgba(*pixels, 3, 3), (RGBA{0, 0, 255, 255}));
    EXPECT_EQ(rgba(*pixels, 18, 20), (RGBA{255, 0, 0, 255}));
    // A layer replaces the cleared texture: target 1 shows through where it drew nothing.
    EXPECT_EQ(rgba(*pixels, 29, 20), (RGBA{0, 0, 255, 255}));
    // Redefined, a target is unwritten again.
    script(std::string("gpu('target', 1, ") + target32 + ")");
    EXPECT_EQ(errorOf([&] { engine.texture(1); }), "Missing GPU output 1");
    // Work queued after the frame's flush is dropped at its end.
    flush();
    script("gpu('clear', 1, [1, 1, 1, 1])");
    endFrame();
    EXPECT_TRUE(engine.operations().empty());
    EXPECT_EQ(errorOf([&] { engine.texture(1); }), "Missing GPU output 1");
}

TEST_F(ShaderEngineTest, EveryTargetFormatCanBePlaced) {
    script("for (const [id, format] of [[1, 'display'], [2, 'float'], [3, 'half']]) {"
           "  gpu('target', id, {width: 2, height: 2, pixelWidth: 2, pixelHeight: 2, format});"
           "  gpu('clear', id, [0, 0.5, 0, 0.5]); }");
    // Each target fills a column 10 wide, and the loop below samples the columns at their middles.
    auto pixels = frame(R"([{"op":"gpuTarget","gpuTargetId":1,"dw":10,"dh":32},
                            {"op":"gpuTarget","gpuTargetId":2,"dx":10,"dw":10,"dh":32},
                            {"op":"gpuTarget","gpuTargetId":3,"dx":20,"dw":10,"dh":32}])");
    for (int x : {5, 15, 25}) {
        RGBA p = rgba(*pixels, x, 16);
        // Half of 255 is 127.5, so 127 and 128 are both accepted whichever way a format rounds.
        EXPECT_NEAR(p[1], 128, 1) << x;
        EXPECT_NEAR(p[3], 128, 1) << x;
    }
}

TEST_F(ShaderEngineTest, FlushIsCommittedAheadOfTheFrame) {
    script(std::string("gpu('target', 1, ") + target32 + "); gpu('clear', 1, [1, 0, 0, 1])");
    flush();
    ASSERT_EQ(canvas.passes().size(), 1u);
    // A status other than recording means that flush() has already handed the command buffer on,
    // before any frame is built.
    EXPECT_NE(canvas.passes()[0]->status(), GPUCommandBuffer::Status::recording);
    // The painter's build flushes again: nothing left, nothing new.
    auto pixels = placed(1);
    EXPECT_EQ(rgba(*pixels, 0, 31), (RGBA{255, 0, 0, 255}));
}

TEST_F(ShaderEngineTest, LayerRasterisationFlushesFirst) {
    script(std::string("gpu('target', 1, ") + target32 + "); gpu('clear', 1, [1, 1, 0, 1])");
    auto rasterizer = std::make_shared<LayerRasterizer>(resources);
    auto commands = Command::decodeList(
        JSONDocument::parse(R"([{"op":"gpuTarget","gpuTargetId":1,"dw":4,"dh":4}])")->root(), {});
    // There is no flush() in this test: the rasteriser has to reach the engine through the shared
    // resources and run the clear itself. The empty queue afterwards confirms that it did.
    auto pixels = rasterizer->render(commands, 4, 4);
    EXPECT_EQ(rgba(*pixels, 2, 2), (RGBA{255, 255, 0, 255}));
    EXPECT_TRUE(engine.operations().empty());
}

TEST_F(ShaderEngineTest, DecodedLayersAreSampledAsLinear) {
    // The two layers overwrite the same target, each followed by a draw that copies it elsewhere.
    // Targets 2 and 3 therefore differ only if the queue runs strictly in order.
    script(R"(gpu('target', 1, {width: 2, height: 2, pixelWidth: 2, pixelHeight: 2, format: ''});
        gpu('target', 2, {width: 1, height: 1, pixelWidth: 1, pixelHeight: 1, format: 'float'});
        gpu('target', 3, {width: 1, height: 1, pixelWidth: 1, pixelHeight: 1, format: 'float'});
        gpu('program', 4, {fields: [], inputCount: 1, mesh: false,
            source: 'float4 shade(PassIn p, constant Uniforms& u, texture2d<float> t0) { return t0.sample(nearestClamp, p.uv); }'});
        const grey = [{op: 'fill', path: {box: [0, 0, 2, 2]}, paint: {color: '#808080'}}];
        gpu('layer', 1, {width: 2, height: 2, decode: true, cmds: grey});
        gpu('draw', 2, {program: 4, uniforms: {}, inputs: [1], blend: 'replace'});
        gpu('layer', 1, {width: 2, height: 2, decode: false, cmds: grey});
        gpu('draw', 3, {program: 4, uniforms: {}, inputs: [1], blend: 'replace'});)");
    flush();
    // 128 / 255 is 0.502, and the sRGB curve gives ((0.502 + 0.055) / 1.055) ^ 2.4, about 0.216.
    // Without decoding, the stored 0.502 is read as it is.
    EXPECT_NEAR(contents<float>(2)[0], 0.2158, 0.002); // sRGB 128 decoded
    EXPECT_NEAR(contents<float>(3)[0], 128.0 / 255, 0.002);
    endFrame();
    // Placed in a frame, a decoded layer shows its linear values too.
    script("gpu('layer', 1, {width: 2, height: 2, decode: true, cmds: grey})");
    auto pixels = placed(1);
    // 0.2158 * 255 is about 55, so the linear value is placed without being encoded again.
    EXPECT_NEAR(rgba(*pixels, 16, 16)[1], 55, 1);
}

} // namespace
} // namespace velbo::test
