#pragma once

#include <vulkan/vulkan.h>

#include <string>

namespace velbo {

// Turns a failed Vulkan call into a RuzodiError that says what failed in words.
struct VulkanResult {
    // "Cannot <what>: <reason>" unless result is VK_SUCCESS.
    static void check(VkResult result, const std::string& what);
    // The reason in words ("out of device memory", "device lost", …).
    static std::string describe(VkResult result);
};

} // namespace velbo
