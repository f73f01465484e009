/*
 * Ties each GPU test to the shared device and turns validation messages into test failures, before
 * the body runs and again after it. Also builds a small pipeline that draws an image through a
 * given shader expression.
 */
#include "tests/support/GPUTestSupport.hpp"

#include "engine/base/RuzodiError.hpp"

namespace velbo::test {

void GPUTest::SetUp() {
    try {
        gpu_ = &GPUDevice::shared();
    } catch (const RuzodiError& error) {
        // FAIL returns at once, so gpu_ stays unassigned and TearDown has a null check before it
        // touches the device.
        FAIL() << error.description();
    }
    expectNoValidationErrors();
}

void GPUTest::TearDown() {
    if (!gpu_) return;
    // Submitted work must finish first, so that messages it causes are counted against this test.
    gpu_->waitIdle();
    expectNoValidationErrors();
}

void expectNoValidationErrors() {
    for (const auto& message : GPUDevice::shared().takeValidationErrors()) ADD_FAILURE() << "Vulkan validation: " << message;
}

std::shared_ptr<GPUPipeline> imagePipeline(const GPURenderPass& pass, const std::string& name,
                                           const std::string& expression) {
    GPUPipelineDescription description;
    description.name = name;
    // The corners land at (-1, -1), (3, -1) and (-1, 3): one triangle that covers the whole
    // target, with uv from 0 to 1 across the visible part.
    description.vertexSource = R"(#version 450
layout(location = 0) out vec2 uv;
void main() {
    vec2 corners[3] = vec2[](vec2(0, 0), vec2(2, 0), vec2(0, 2));
    uv = corners[gl_VertexIndex];
    gl_Position = vec4(uv * 2.0 - 1.0, 0.0, 1.0);
}
)";
    // The expression becomes the pixel's colour and may use `image` and `uv`; it must yield a
    // vec4, as in texture(image, uv).
    description.fragmentSource = R"(#version 450
layout(set = 0, binding = 0) uniform sampler2D image;
layout(location = 0) in vec2 uv;
layout(location = 0) out vec4 colour;
void main() { colour = )" + expression + "; }\n";
    description.resources = {{0, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, VK_SHADER_STAGE_FRAGMENT_BIT}};
    return GPUDevice::shared().pipeline(pass, description);
}

} // namespace velbo::test
