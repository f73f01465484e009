#include "tests/support/GPUTestSupport.hpp"

#include "engine/base/RuzodiError.hpp"

namespace velbo::test {

void GPUTest::SetUp() {
    try {
        gpu_ = &GPUDevice::shared();
    } catch (const RuzodiError& error) {
        FAIL() << error.description();
    }
    expectNoValidationErrors();
}

void GPUTest::TearDown() {
    if (!gpu_) return;
    gpu_->waitIdle();
    expectNoValidationErrors();
}

void expectNoValidationErrors() {
    for (const auto& message : GPUDevice::shared().takeValidationErrors()) ADD_FAILURE() << "Vulkan validation: " << message;
}

} // namespace velbo::test
