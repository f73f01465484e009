#pragma once

#include "engine/gpu/GPUDevice.hpp"

#include <gtest/gtest.h>

namespace velbo::test {

// GPU tests run on the shared device with the validation layer on (set by the test
// environment); every validation error a test causes fails it. A machine without a
// Vulkan device fails these tests rather than skipping them.
class GPUTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    GPUDevice& gpu() { return *gpu_; }

private:
    GPUDevice* gpu_ = nullptr;
};

// Fails the current test for each validation error recorded since the last check.
void expectNoValidationErrors();

// A pipeline that paints its whole target with the GLSL `expression`, which may use
// `uv` (0 to 1 across the target) and `image`, a sampler2D bound at 0. Three vertices.
std::shared_ptr<GPUPipeline> imagePipeline(const GPURenderPass& pass, const std::string& name,
                                           const std::string& expression);

} // namespace velbo::test
