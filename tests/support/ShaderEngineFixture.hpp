#pragma once

#include "tests/support/GPUTestSupport.hpp"
#include "tests/support/ProjectFiles.hpp"

#include "engine/gpu/GPUBuffer.hpp"
#include "engine/gpu/GPUDevice.hpp"
#include "engine/gpu/GPUImage.hpp"
#include "engine/model/Frame.hpp"
#include "engine/bindings/RenderBindings.hpp"
#include "engine/render2d/MetalCanvas.hpp"
#include "engine/render2d/RenderResources.hpp"
#include "engine/render2d/ScenePainter.hpp"
#include "engine/runtime/JSContext.hpp"

#include <array>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace velbo::test {

// A project's shader engine with its host functions in a context of their own, and a
// 32×32 canvas and painter to flush it and to place its targets into frames.
class ShaderEngineTest : public GPUTest {
protected:
    static constexpr int side = 32;
    TempDir dir;
    RenderResources resources{std::filesystem::canonical(dir.path())};
    ShaderEngine& engine = resources.shaders();
    MetalCanvas canvas{side, side};
    ScenePainter painter{resources, canvas, {0, 0, side, side}};
    JSContext js;

    void SetUp() override {
        GPUTest::SetUp();
        RenderBindings::install(js, resources.sharedShaders());
        js.checked(js.evaluate("globalThis.gpu = (kind, id, value) => "
                               "__velboGPUEncode(kind, id, typeof value === 'string' ? value : JSON.stringify(value));"),
                   "gpu");
    }
    void TearDown() override {
        endFrame();
        GPUTest::TearDown();
    }

    void script(const std::string& text) { js.checked(js.evaluate(text), "test"); }
    void flush() { painter.flushShaders(); }
    // Ends the frame as the renderer does: the canvas's encoding, then a frame scope.
    void endFrame() {
        canvas.endEncoding();
        FrameScope ended = resources.frame(FrameSettings{});
    }
    std::string failure() const { return engine.failure().value_or(""); }

    // Each script in a frame of its own: what its flush throws ("" when nothing).
    struct FlushCase {
        std::string script;
        std::string message;
    };
    void expectFlushFailures(const std::vector<FlushCase>& cases) {
        for (const FlushCase& c : cases) {
            script(c.script);
            EXPECT_EQ(errorOf([&] { flush(); }), c.message) << c.script;
            endFrame();
        }
    }

    // The frame with the commands drawn over it (a full-stage canvas, one unit a pixel),
    // after the engine's flush; the frame ends.
    std::shared_ptr<GPUPixelBuffer> frame(const std::string& commands) {
        Frame decoded = Frame::decodeText(R"({"layers":[{"sceneId":"a","root":{"kind":"canvas2d","x":0,"y":0,"w":32,"h":32,"drawCmds":)" +
                                          commands + "}}]}");
        auto submission = canvas.encodeFrame(painter.build(decoded, side, side));
        endFrame();
        submission->finish();
        return submission->pixels;
    }
    // Target `id` placed over the whole frame.
    std::shared_ptr<GPUPixelBuffer> placed(int id) {
        return frame(R"([{"op":"gpuTarget","gpuTargetId":)" + std::to_string(id) + R"(,"dw":32,"dh":32}])");
    }

    // The bytes of a target's texture, rows tightly packed.
    template <class T>
    std::vector<T> contents(std::int64_t id) {
        auto texture = engine.texture(id);
        auto commands = GPUDevice::shared().makeCommandBuffer();
        auto bytes = commands->readbackBytes(texture);
        commands->commit();
        commands->waitUntilCompleted();
        std::vector<T> values(bytes->size() / sizeof(T));
        std::memcpy(values.data(), bytes->contents(), values.size() * sizeof(T));
        return values;
    }
};

using RGBA = std::array<int, 4>;

inline RGBA rgba(const GPUPixelBuffer& pixels, int x, int y) {
    auto p = pixels.pixel(std::uint32_t(x), std::uint32_t(y));
    return {p[2], p[1], p[0], p[3]};
}

} // namespace velbo::test
