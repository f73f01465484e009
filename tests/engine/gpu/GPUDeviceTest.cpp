/*
 * Exercises the shared GPU device: what it offers once created, how it reuses render passes and
 * pipelines, and how failures surface. Shader, image and driver failures arrive as a RuzodiError
 * whose description carries the message, while validation errors are collected on the device and
 * fetched by a separate call. The GPUTest cases all run on one shared device, so the
 * missing-driver case needs a process of its own.
 */
#include "engine/gpu/GPUDevice.hpp"

#include "engine/base/RuzodiError.hpp"
#include "engine/gpu/GPUImage.hpp"
#include "tests/support/GPUTestSupport.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

namespace velbo {
namespace {

using test::GPUTest;

TEST_F(GPUTest, SharedDeviceHasSamplersBlankTextureAndFourSamples) {
    EXPECT_EQ(&gpu(), &GPUDevice::shared());
    EXPECT_EQ(gpu().samples(), VK_SAMPLE_COUNT_4_BIT); // lavapipe has 1 and 4
    EXPECT_NE(gpu().linearClamp(), VK_NULL_HANDLE);
    EXPECT_NE(gpu().trilinear(), VK_NULL_HANDLE);
    EXPECT_NE(gpu().linearClamp(), gpu().trilinear());
    ASSERT_TRUE(gpu().blank());
    EXPECT_EQ(gpu().blank()->width(), 1u);
    EXPECT_EQ(gpu().blank()->height(), 1u);
    EXPECT_EQ(gpu().blank()->format(), VK_FORMAT_R8G8B8A8_UNORM);
    EXPECT_EQ(gpu().blank()->layout(), VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
}

// Proves that the test environment really runs the validation layer, so that the
// other GPU tests' "no validation errors" means something.
TEST_F(GPUTest, ValidationErrorsAreRecorded) {
    // Without an installed messenger nothing would be recorded, so the test stops here instead of
    // failing later with a less clear cause.
    ASSERT_TRUE(gpu().validationMessengerInstalled());
    VkBufferCreateInfo info{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
    info.size = 0; // invalid: a buffer must have a size
    info.usage = VK_BUFFER_USAGE_VERTEX_BUFFER_BIT;
    VkBuffer buffer = VK_NULL_HANDLE;
    vkCreateBuffer(gpu().device(), &info, nullptr, &buffer);
    // A driver may still hand out a buffer for the invalid request, and it would leak if it were
    // not destroyed.
    if (buffer) vkDestroyBuffer(gpu().device(), buffer, nullptr);
    auto errors = gpu().takeValidationErrors();
    // The assertion ends the test on an empty list, because front() below needs at least one
    // element.
    ASSERT_FALSE(errors.empty()) << "run with VK_INSTANCE_LAYERS=VK_LAYER_KHRONOS_validation";
    EXPECT_NE(errors.front().find("size"), std::string::npos) << errors.front();
}

TEST_F(GPUTest, ShaderCompileErrorCarriesTheCompilerMessage) {
    try {
        gpu().shaderModule(VK_SHADER_STAGE_FRAGMENT_BIT, "#version 450\nvoid main() { undeclared = 1.0; }\n",
                           "broken.frag");
        FAIL() << "no error";
    } catch (const RuzodiError& error) {
        EXPECT_NE(error.description().find("broken.frag:2"), std::string::npos) << error.description();
        EXPECT_NE(error.description().find("undeclared"), std::string::npos) << error.description();
    }
}

TEST_F(GPUTest, PipelineWithBrokenShaderFailsAndCachesAreShared) {
    GPURenderPassLayout layout;
    const GPURenderPass& pass = gpu().renderPass(layout);
    // Comparing addresses shows that an equal layout yields the same cached object, not just an
    // equal one.
    EXPECT_EQ(&pass, &gpu().renderPass(layout));

    GPUPipelineDescription description;
    description.name = "quad";
    description.vertexSource = "#version 450\nvoid main() { gl_Position = vec4(0.0, 0.0, 0.0, 1.0); }\n";
    description.fragmentSource = "#version 450\nlayout(location = 0) out vec4 c;\nvoid main() { c = vec4(1.0); }\n";
    auto pipeline = gpu().pipeline(pass, description);
    EXPECT_EQ(pipeline, gpu().pipeline(pass, description));
    // Blending is part of what identifies a pipeline: the same name and sources with another blend
    // must not return the cached one.
    description.blend = GPUBlend::premultipliedOver;
    EXPECT_NE(pipeline, gpu().pipeline(pass, description));

    description.fragmentSource = "#version 450\nvoid main() { oops }\n";
    // The name is still "quad", so a cache lookup by name would wrongly find a working pipeline
    // and nothing would be thrown.
    EXPECT_THROW(gpu().pipeline(pass, description), RuzodiError);

    GPUComputeDescription compute;
    compute.name = "broken";
    compute.source = "#version 450\nlayout(local_size_x = 1) in;\nvoid main() { nothing(); }\n";
    EXPECT_THROW(gpu().computePipeline(compute), RuzodiError);
}

TEST_F(GPUTest, ImageLargerThanTheDeviceLimitFails) {
    GPUImageDescription description;
    description.width = gpu().properties().limits.maxImageDimension2D + 1;
    EXPECT_THROW(GPUImage::make(description), RuzodiError);
}

// Without any Vulkan driver the device cannot be made; run in a fresh process.
TEST(GPUDeviceUnavailable, FailsWithTheVulkanMessage) {
    // The threadsafe style re-executes the test binary for the child, so no shared device made
    // earlier is inherited and the variables below take effect.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            setenv("VK_DRIVER_FILES", "/nonexistent/velbo_icd.json", 1);
            setenv("VK_ICD_FILENAMES", "/nonexistent/velbo_icd.json", 1);
            try {
                // If this call returns, the child exits with 0 and the test fails; only a
                // RuzodiError leads to the expected code 3.
                GPUDevice::shared();
            } catch (const RuzodiError& error) {
                std::fprintf(stderr, "velbo: %s\n", error.description().c_str());
                std::exit(3);
            }
            std::exit(0);
        },
        ::testing::ExitedWithCode(3), "velbo: Vulkan device unavailable");
}

} // namespace
} // namespace velbo
