/*
 * Turns Vulkan result codes into readable errors: check() does nothing on success and otherwise
 * throws a message built from the caller's phrase and describe().
 */
#include "engine/gpu/VulkanResult.hpp"

#include "engine/base/RuzodiError.hpp"

namespace velbo {

std::string VulkanResult::describe(VkResult result) {
    switch (result) {
    case VK_SUCCESS: return "success";
    case VK_NOT_READY: return "not ready";
    case VK_TIMEOUT: return "timed out";
    case VK_ERROR_OUT_OF_HOST_MEMORY: return "out of host memory";
    case VK_ERROR_OUT_OF_DEVICE_MEMORY: return "out of device memory";
    case VK_ERROR_INITIALIZATION_FAILED: return "initialisation failed";
    case VK_ERROR_DEVICE_LOST: return "device lost";
    case VK_ERROR_MEMORY_MAP_FAILED: return "memory map failed";
    case VK_ERROR_LAYER_NOT_PRESENT: return "layer not present";
    case VK_ERROR_EXTENSION_NOT_PRESENT: return "extension not present";
    case VK_ERROR_FEATURE_NOT_PRESENT: return "feature not present";
    case VK_ERROR_INCOMPATIBLE_DRIVER: return "no compatible driver";
    case VK_ERROR_TOO_MANY_OBJECTS: return "too many objects";
    case VK_ERROR_FORMAT_NOT_SUPPORTED: return "format not supported";
    case VK_ERROR_FRAGMENTED_POOL: return "fragmented pool";
    case VK_ERROR_OUT_OF_POOL_MEMORY: return "out of pool memory";
    // Codes without a phrase keep their number, so VK_SUBOPTIMAL_KHR reads "error 1000001003".
    default: return "error " + std::to_string(static_cast<int>(result));
    }
}

void VulkanResult::check(VkResult result, const std::string& what) {
    // Positive status codes such as VK_NOT_READY throw too, so calls that may return them normally
    // should not go through here. The phrase must follow "Cannot": "create a Vulkan render pass"
    // with a lost device gives "Cannot create a Vulkan render pass: device lost".
    if (result != VK_SUCCESS) throw RuzodiError("Cannot " + what + ": " + describe(result));
}

} // namespace velbo
