/*
 * Sets up one Vulkan device with one queue for the process and manages its memory, caches and
 * submitted work. A command buffer gets a pooled slot from makeCommandBuffer(), goes through
 * submit() onto the queue and inFlight_, and is finished by reap() on a background thread, which
 * completes it, recycles its slot and wakes waiters. flightMutex_ guards the free slots and
 * inFlight_, queueMutex_ the submission and cacheMutex_ the caches; where the first two are held
 * together, queueMutex_ is taken first. Pipelines and shader modules are built unlocked, so two
 * threads may build the same one; the first stored is kept.
 */
#include "engine/gpu/GPUDevice.hpp"

#include "engine/base/RuzodiError.hpp"
#include "engine/gpu/GPUCommandSlot.hpp"
#include "engine/gpu/GPUImage.hpp"
#include "engine/gpu/GPUShaderCompiler.hpp"
#include "engine/gpu/VulkanResult.hpp"

#include <bit>
#include <cstdio>
#include <cstring>
#include <thread>
#include <utility>

namespace velbo {

namespace {

constexpr const char* unavailable = "Vulkan device unavailable";
// Upper bound on idle slots held in freeSlots_ for reuse; it does not limit how many buffers can
// be in flight.
constexpr std::size_t keptSlots = 16;

// The first call only asks for the count, the second fills the vector. With no extensions the
// vector is empty and the answer is false.
bool hasInstanceExtension(const char* name) {
    std::uint32_t count = 0;
    vkEnumerateInstanceExtensionProperties(nullptr, &count, nullptr);
    std::vector<VkExtensionProperties> extensions(count);
    vkEnumerateInstanceExtensionProperties(nullptr, &count, extensions.data());
    for (const auto& extension : extensions)
        if (std::strcmp(extension.extensionName, name) == 0) return true;
    return false;
}

// Lower is better. The worst rank must stay below the starting value of `best` in the constructor,
// or devices of that type could not be chosen.
int typeRank(VkPhysicalDeviceType type) {
    switch (type) {
    case VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU: return 0;
    case VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU: return 1;
    case VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU: return 2;
    case VK_PHYSICAL_DEVICE_TYPE_CPU: return 3;
    default: return 4;
    }
}

// Looks for one family that does both graphics and compute, because all work goes through a single
// queue. Returns the first match, or nullopt, which rules the device out.
std::optional<std::uint32_t> graphicsFamily(VkPhysicalDevice device) {
    std::uint32_t count = 0;
    vkGetPhysicalDeviceQueueFamilyProperties(device, &count, nullptr);
    std::vector<VkQueueFamilyProperties> families(count);
    vkGetPhysicalDeviceQueueFamilyProperties(device, &count, families.data());
    for (std::uint32_t i = 0; i < count; ++i) {
        VkQueueFlags want = VK_QUEUE_GRAPHICS_BIT | VK_QUEUE_COMPUTE_BIT;
        // Both bits must be present: with graphics 1 and compute 2 the mask is 3, so a family with
        // flags 6 gives 2 and is passed over, while flags 7 give 3 and match.
        if ((families[i].queueFlags & want) == want && families[i].queueCount > 0) return i;
    }
    return std::nullopt;
}

// Makes a new sampler on each call; sampler() is the cached way to get one.
VkSampler makeSampler(VkDevice device, const GPUSamplerDescription& description) {
    VkFilter filter = description.linear ? VK_FILTER_LINEAR : VK_FILTER_NEAREST;
    auto address = [](bool repeat) {
        return repeat ? VK_SAMPLER_ADDRESS_MODE_REPEAT : VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    };
    VkSamplerCreateInfo info{VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO};
    info.magFilter = filter;
    info.minFilter = filter;
    info.mipmapMode = description.mipLinear ? VK_SAMPLER_MIPMAP_MODE_LINEAR : VK_SAMPLER_MIPMAP_MODE_NEAREST;
    info.addressModeU = address(description.repeatU);
    info.addressModeV = address(description.repeatV);
    info.addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    info.compareEnable = description.compareLessOrEqual ? VK_TRUE : VK_FALSE;
    // Has no effect unless compareEnable is set, so it can be filled in for ordinary samplers too.
    info.compareOp = VK_COMPARE_OP_LESS_OR_EQUAL;
    // Without a mip filter only level 0 is read.
    info.maxLod = description.mipLinear ? VK_LOD_CLAMP_NONE : 0.0f;
    VkSampler sampler = VK_NULL_HANDLE;
    VulkanResult::check(vkCreateSampler(device, &info, nullptr, &sampler), "create a Vulkan sampler");
    return sampler;
}

} // namespace

namespace {
// Set only once construction has succeeded, so that started() cannot hand out a half-built device.
std::atomic<GPUDevice*> sharedDevice{nullptr};
}

// The static's initialisation runs once even when several threads arrive together; the others wait
// for it. If the constructor throws, nothing is stored and the next call tries again.
GPUDevice& GPUDevice::shared() {
    // Never released: resources may be freed by the reaper until the process ends.
    static GPUDevice* device = [] {
        auto* made = new GPUDevice();
        sharedDevice.store(made);
        return made;
    }();
    return *device;
}

// Returns null until shared() has succeeded, and does not start the device itself.
GPUDevice* GPUDevice::started() { return sharedDevice.load(); }

// Each step needs the handles made before it: instance, physical device, logical device and queue,
// then formats and samplers. Nothing here may call shared(), whose static is still being
// initialised at this point.
GPUDevice::GPUDevice() {
    std::uint32_t version = 0;
    // This is the version of the Vulkan loader. The version of each physical device is separate
    // and is checked in the selection loop below.
    if (vkEnumerateInstanceVersion(&version) != VK_SUCCESS || version < VK_API_VERSION_1_3)
        throw RuzodiError(unavailable);

    VkApplicationInfo app{VK_STRUCTURE_TYPE_APPLICATION_INFO};
    app.pApplicationName = "velbo";
    app.pEngineName = "velbo";
    app.apiVersion = VK_API_VERSION_1_3;

    // The validation layer, when the environment enables it, reports through debug utils.
    bool debugUtils = hasInstanceExtension(VK_EXT_DEBUG_UTILS_EXTENSION_NAME);
    const char* extensions[] = {VK_EXT_DEBUG_UTILS_EXTENSION_NAME};
    VkDebugUtilsMessengerCreateInfoEXT messenger{VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT};
    messenger.messageSeverity = VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT;
    messenger.messageType = VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT;
    messenger.pfnUserCallback = &GPUDevice::onDebugMessage;
    // The callback gets this pointer back as `user`, so the object has to outlive the messenger.
    messenger.pUserData = this;

    VkInstanceCreateInfo instanceInfo{VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO};
    instanceInfo.pApplicationInfo = &app;
    if (debugUtils) {
        instanceInfo.enabledExtensionCount = 1;
        instanceInfo.ppEnabledExtensionNames = extensions;
        // Chaining the messenger here also reports errors from vkCreateInstance itself, before
        // messenger_ can exist.
        instanceInfo.pNext = &messenger;
    }
    if (vkCreateInstance(&instanceInfo, nullptr, &instance_) != VK_SUCCESS) throw RuzodiError(unavailable);
    if (debugUtils) {
        // Extension functions are looked up at run time. If the lookup gives null, the device
        // works on without a messenger.
        auto create = reinterpret_cast<PFN_vkCreateDebugUtilsMessengerEXT>(
            vkGetInstanceProcAddr(instance_, "vkCreateDebugUtilsMessengerEXT"));
        if (create) create(instance_, &messenger, nullptr, &messenger_);
    }

    // The most capable device with Vulkan 1.3 and a graphics and compute queue.
    std::uint32_t count = 0;
    vkEnumeratePhysicalDevices(instance_, &count, nullptr);
    std::vector<VkPhysicalDevice> devices(count);
    vkEnumeratePhysicalDevices(instance_, &count, devices.data());
    // One worse than the worst typeRank(), so the first suitable device is accepted whatever its
    // type. An integrated GPU (1 < 5) is taken, a discrete one after it (0 < 1) replaces it, and a
    // second discrete one (0 < 0) does not: the first of equals stays.
    int best = 5;
    for (VkPhysicalDevice candidate : devices) {
        VkPhysicalDeviceProperties properties;
        vkGetPhysicalDeviceProperties(candidate, &properties);
        auto family = graphicsFamily(candidate);
        if (properties.apiVersion < VK_API_VERSION_1_3 || !family) continue;
        if (typeRank(properties.deviceType) < best) {
            best = typeRank(properties.deviceType);
            physical_ = candidate;
            properties_ = properties;
            queueFamily_ = *family;
        }
    }
    if (!physical_) throw RuzodiError(unavailable);
    vkGetPhysicalDeviceMemoryProperties(physical_, &memory_);

    // The three structures are linked through pNext, so the single query below fills them all.
    VkPhysicalDeviceVulkan13Features supported13{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES};
    VkPhysicalDeviceVulkan12Features supported12{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES, &supported13};
    VkPhysicalDeviceFeatures2 supported{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2, &supported12};
    vkGetPhysicalDeviceFeatures2(physical_, &supported);

    // Per-sample shading lets blend programs read each sample of a multisampled destination;
    // maintenance4 is needed by compute shaders compiled for SPIR-V 1.6; script shader programs
    // read their uniforms from std430 uniform blocks, laid out like Metal's structs.
    VkPhysicalDeviceVulkan13Features enabled13{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES};
    // Features are copied from the supported set, not simply switched on: asking for one the
    // device lacks makes vkCreateDevice fail. A missing feature is just left off, so code that
    // depends on it has to allow for that.
    enabled13.maintenance4 = supported13.maintenance4;
    VkPhysicalDeviceVulkan12Features enabled12{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES, &enabled13};
    enabled12.uniformBufferStandardLayout = supported12.uniformBufferStandardLayout;
    enabled12.scalarBlockLayout = supported12.scalarBlockLayout;
    VkPhysicalDeviceFeatures2 enabled{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2, &enabled12};
    enabled.features.sampleRateShading = supported.features.sampleRateShading;
    enabled.features.fillModeNonSolid = supported.features.fillModeNonSolid;
    enabled.features.independentBlend = supported.features.independentBlend;

    float priority = 1.0f;
    VkDeviceQueueCreateInfo queueInfo{VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO};
    queueInfo.queueFamilyIndex = queueFamily_;
    queueInfo.queueCount = 1;
    queueInfo.pQueuePriorities = &priority;
    // The features travel in the pNext chain, which requires pEnabledFeatures to stay null. The
    // chained structures must live until vkCreateDevice returns.
    VkDeviceCreateInfo deviceInfo{VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO, &enabled};
    deviceInfo.queueCreateInfoCount = 1;
    deviceInfo.pQueueCreateInfos = &queueInfo;
    if (vkCreateDevice(physical_, &deviceInfo, nullptr, &device_) != VK_SUCCESS) throw RuzodiError(unavailable);
    vkGetDeviceQueue(device_, queueFamily_, 0, &queue_);

    const VkPhysicalDeviceLimits& limits = properties_.limits;
    // Four samples are used only if colour and stencil attachments both support them. Colour
    // counts 5 (1 and 4 samples) with stencil counts 1 give 5 & 1 & 4 = 0, which falls back to a
    // single sample.
    VkSampleCountFlags four = limits.framebufferColorSampleCounts & limits.framebufferStencilSampleCounts &
                              VK_SAMPLE_COUNT_4_BIT;
    samples_ = four ? VK_SAMPLE_COUNT_4_BIT : VK_SAMPLE_COUNT_1_BIT;

    stencilFormat_ = VK_FORMAT_UNDEFINED;
    // Tried in order, first supported wins: stencil alone, then the formats that carry depth
    // beside it.
    for (VkFormat format : {VK_FORMAT_S8_UINT, VK_FORMAT_D24_UNORM_S8_UINT, VK_FORMAT_D32_SFLOAT_S8_UINT}) {
        VkFormatProperties properties;
        vkGetPhysicalDeviceFormatProperties(physical_, format, &properties);
        if (properties.optimalTilingFeatures & VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT) {
            stencilFormat_ = format;
            break;
        }
    }
    if (stencilFormat_ == VK_FORMAT_UNDEFINED) throw RuzodiError(unavailable);

    VkPipelineCacheCreateInfo cacheInfo{VK_STRUCTURE_TYPE_PIPELINE_CACHE_CREATE_INFO};
    VulkanResult::check(vkCreatePipelineCache(device_, &cacheInfo, nullptr, &pipelineCache_),
                        "create a Vulkan pipeline cache");
    // These go through the cache, so a later request with the same description returns the same
    // sampler.
    linearClamp_ = sampler({true, false, false, false});
    trilinear_ = sampler({true, true, false, false});
    nearestClamp_ = sampler({false, false, false, false});

    // Last, once nothing can fail: the reaper uses this object for the process's life.
    std::thread([this] { reap(); }).detach();
}

// The first call submits work and waits for it, so it must not come from a completed handler: that
// runs on the reaper thread, which would then wait for itself.
const std::shared_ptr<GPUImage>& GPUDevice::blank() {
    // Made on first use: images and command buffers need the finished shared device.
    std::call_once(blankOnce_, [this] {
        GPUImageDescription description;
        description.format = VK_FORMAT_R8G8B8A8_UNORM;
        description.usage = VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
        auto blank = std::make_shared<GPUImage>(description);
        auto commands = makeCommandBuffer();
        commands->clear(blank, {0, 0, 0, 0});
        commands->commit();
        commands->waitUntilCompleted();
        // An exception leaves blankOnce_ unset, so the next call tries again. blank_ is assigned
        // only after the clear has succeeded, so a failed image is not kept.
        if (auto error = commands->error()) throw RuzodiError(*error);
        blank_ = blank;
    });
    return blank_;
}

// Asks whether a linear-tiled BGRA8 2D image with this usage can be created. Only the result code
// counts, the limits are ignored, and a device that does not draw on the CPU gets false without a
// query.
bool GPUDevice::hostReadable(VkImageUsageFlags usage) const {
    if (!drawsOnCPU()) return false;
    VkImageFormatProperties limits;
    return vkGetPhysicalDeviceImageFormatProperties(physical_, VK_FORMAT_B8G8R8A8_UNORM, VK_IMAGE_TYPE_2D,
                                                    VK_IMAGE_TILING_LINEAR, usage, 0, &limits) == VK_SUCCESS;
}

// Picks, among the types allowed by typeBits that have all required flags, the one with the most
// preferred flags. Preferred flags only rank: a type with none of them can still be chosen.
std::uint32_t GPUDevice::memoryType(std::uint32_t typeBits, VkMemoryPropertyFlags required,
                                    VkMemoryPropertyFlags preferred) const {
    int best = -1;
    int bestScore = -1;
    for (std::uint32_t i = 0; i < memory_.memoryTypeCount; ++i) {
        VkMemoryPropertyFlags flags = memory_.memoryTypes[i].propertyFlags;
        if (!(typeBits & (1u << i)) || (flags & required) != required) continue;
        int score = std::popcount(flags & preferred);
        // Starting from -1 lets a score of 0 win, and the strict comparison keeps the lowest index
        // on a tie. With two preferred flags, types scoring 1, 2, 2 give index 1.
        if (score > bestScore) {
            best = int(i);
            bestScore = score;
        }
    }
    if (best < 0) throw RuzodiError("Cannot find Vulkan memory for a GPU resource");
    return std::uint32_t(best);
}

// `type` is an index such as memoryType() returns and must be below memoryTypeCount.
VkMemoryPropertyFlags GPUDevice::memoryFlags(std::uint32_t type) const {
    return memory_.memoryTypes[type].propertyFlags;
}

// The caller owns the result and gives it back through release() with the same requirements.size;
// a different size would leave liveBytes_ off by the difference.
VkDeviceMemory GPUDevice::allocate(const VkMemoryRequirements& requirements, VkMemoryPropertyFlags required,
                                   VkMemoryPropertyFlags preferred, const std::string& what) {
    VkMemoryAllocateInfo info{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
    info.allocationSize = requirements.size;
    info.memoryTypeIndex = memoryType(requirements.memoryTypeBits, required, preferred);
    VkDeviceMemory memory = VK_NULL_HANDLE;
    VulkanResult::check(vkAllocateMemory(device_, &info, nullptr, &memory), "allocate GPU memory for " + what);
    // Counted only after the allocation has succeeded, so a failure leaves the totals alone.
    liveAllocations_.fetch_add(1);
    liveBytes_.fetch_add(static_cast<std::int64_t>(requirements.size));
    return memory;
}

// Null memory is ignored and not counted, so a resource whose allocation failed can still call
// this. The GPU must be finished with the memory.
void GPUDevice::release(VkDeviceMemory memory, VkDeviceSize size) {
    if (!memory) return;
    vkFreeMemory(device_, memory, nullptr);
    liveAllocations_.fetch_sub(1);
    liveBytes_.fetch_sub(static_cast<std::int64_t>(size));
}

// Reuses the slot returned last, if there is one. A new slot is made after the lock is dropped, so
// its Vulkan calls do not hold up submission or the reaper.
std::shared_ptr<GPUCommandBuffer> GPUDevice::makeCommandBuffer() {
    std::unique_ptr<GPUCommandBuffer::Slot> slot;
    {
        std::lock_guard lock(flightMutex_);
        if (!freeSlots_.empty()) {
            slot = std::move(freeSlots_.back());
            freeSlots_.pop_back();
        }
    }
    if (!slot) slot = std::make_unique<GPUCommandBuffer::Slot>(device_, queueFamily_);
    return std::make_shared<GPUCommandBuffer>(std::move(slot));
}

// Takes flightMutex_ itself, so the caller must not hold it. The GPU must be done with the slot,
// since reset() makes its objects ready for another recording.
void GPUDevice::recycle(std::unique_ptr<GPUCommandBuffer::Slot> slot) {
    if (!slot) return;
    slot->reset(device_);
    std::lock_guard lock(flightMutex_);
    if (freeSlots_.size() < keptSlots) freeSlots_.push_back(std::move(slot));
}

void GPUDevice::submit(std::shared_ptr<GPUCommandBuffer> commands) {
    VkResult result;
    {
        // In flight in the order the queue sees them, so the reaper takes them in commit order.
        std::lock_guard queueLock(queueMutex_);
        VkCommandBuffer handle = commands->handle();
        VkSubmitInfo info{VK_STRUCTURE_TYPE_SUBMIT_INFO};
        info.commandBufferCount = 1;
        info.pCommandBuffers = &handle;
        // Vulkan requires that only one thread at a time uses a queue, which queueMutex_ ensures
        // here. The fence signals when this submission ends and is what reap() waits on.
        result = vkQueueSubmit(queue_, 1, &info, commands->slot_->fence);
        if (result == VK_SUCCESS) {
            std::lock_guard lock(flightMutex_);
            // This reference keeps the buffer alive until the reaper is done with it, even if the
            // caller drops its own right after committing.
            inFlight_.push_back(commands);
        }
    }
    if (result != VK_SUCCESS) {
        // Completed at once with the error; handlers run outside the locks.
        commands->complete("Cannot submit Vulkan work: " + VulkanResult::describe(result));
        recycle(commands->takeSlot());
        // Taken and released at once, for ordering: a waiter in waitFor() that has just seen the
        // old status still holds this mutex until it sleeps, so the notification below cannot slip
        // in between and be missed.
        std::lock_guard lock(flightMutex_);
    }
    // The reaper and the waiters share one condition variable with different conditions, so waking
    // a single thread could pick the wrong one.
    flightChanged_.notify_all();
}

// Handles buffers strictly one after another from the front of inFlight_. One that finishes early
// on the GPU still waits its turn, and a slow handler delays all those behind it.
void GPUDevice::reap() {
    for (;;) {
        std::shared_ptr<GPUCommandBuffer> next;
        {
            std::unique_lock lock(flightMutex_);
            flightChanged_.wait(lock, [&] { return !inFlight_.empty(); });
            // The entry stays in the queue while it is processed, so waitIdle() does not return
            // before its handlers have run and its slot is recycled.
            next = inFlight_.front();
        }
        // Waits with no lock held, so other threads can go on submitting. A failure such as a lost
        // device is passed to complete() as the buffer's error, and the loop carries on.
        VkResult result = vkWaitForFences(device_, 1, &next->slot_->fence, VK_TRUE, UINT64_MAX);
        std::optional<std::string> error;
        if (result != VK_SUCCESS) error = "Vulkan work failed: " + VulkanResult::describe(result);
        // Handlers first, then the release of what the work used, then waiters wake.
        next->complete(std::move(error));
        recycle(next->takeSlot());
        {
            // The status changed before this lock is taken, so a waiter either sees it when it
            // checks or is already asleep and gets the notification.
            std::lock_guard lock(flightMutex_);
            inFlight_.pop_front();
        }
        flightChanged_.notify_all();
    }
}

// The buffer must have been committed, as completion comes only from submit() or reap(). Calling
// this on the reaper thread for work still in flight would block for good.
void GPUDevice::waitFor(const GPUCommandBuffer& commands) {
    std::unique_lock lock(flightMutex_);
    flightChanged_.wait(lock, [&] { return commands.status() == GPUCommandBuffer::Status::completed; });
}

// Also waits for work that other threads submit meanwhile. A completed handler must not call it,
// because its own buffer leaves inFlight_ only after the handler returns.
void GPUDevice::waitIdle() {
    std::unique_lock lock(flightMutex_);
    flightChanged_.wait(lock, [&] { return inFlight_.empty(); });
}

// Built under the lock, so a layout is not built twice at once. The reference is to the object
// behind the pointer, not to the map entry, so adding other layouts does not move it.
const GPURenderPass& GPUDevice::renderPass(const GPURenderPassLayout& layout) {
    std::lock_guard lock(cacheMutex_);
    auto& pass = renderPasses_[layout];
    if (!pass) pass = std::make_unique<GPURenderPass>(device_, layout, stencilFormat_);
    return *pass;
}

VkSampler GPUDevice::sampler(const GPUSamplerDescription& description) {
    std::lock_guard lock(cacheMutex_);
    auto& made = samplers_[description];
    // An entry left null by a failed attempt is tried again on the next request.
    if (!made) made = makeSampler(device_, description);
    return made;
}

// The pass handle is part of the key, so the same description used with two passes gives two
// pipelines.
std::shared_ptr<GPUPipeline> GPUDevice::pipeline(const GPURenderPass& pass, const GPUPipelineDescription& description) {
    std::string key = description.key();
    key += "|pass " + std::to_string(reinterpret_cast<std::uintptr_t>(pass.handle()));
    {
        std::lock_guard lock(cacheMutex_);
        if (auto found = pipelines_.find(key); found != pipelines_.end()) return found->second;
    }
    // Made outside the lock: lavapipe compiles a pipeline in up to half a second.
    auto made = std::make_shared<GPUPipeline>(pass, description);
    std::lock_guard lock(cacheMutex_);
    // If another thread stored the same key meanwhile, emplace() changes nothing and its pipeline
    // is returned; the one made here is dropped.
    return pipelines_.emplace(key, made).first->second;
}

// Shares pipelines_ with the graphics pipelines, whose keys carry an added "|pass " part.
std::shared_ptr<GPUPipeline> GPUDevice::computePipeline(const GPUComputeDescription& description) {
    std::string key = description.key();
    {
        std::lock_guard lock(cacheMutex_);
        if (auto found = pipelines_.find(key); found != pipelines_.end()) return found->second;
    }
    auto made = std::make_shared<GPUPipeline>(description);
    std::lock_guard lock(cacheMutex_);
    return pipelines_.emplace(key, made).first->second;
}

// The name is not part of the key: the same stage and source under another name returns the
// existing module, and errors carry the name given by the caller that compiled it. The cache keeps
// ownership, so callers must not destroy the module.
VkShaderModule GPUDevice::shaderModule(VkShaderStageFlagBits stage, const std::string& source,
                                       const std::string& name) {
    std::string key = std::to_string(stage) + "|" + source;
    {
        std::lock_guard lock(cacheMutex_);
        if (auto found = shaderModules_.find(key); found != shaderModules_.end()) return found->second;
    }
    VkShaderModule module = makeShaderModule(stage, source, name);
    std::lock_guard lock(cacheMutex_);
    auto [found, added] = shaderModules_.emplace(key, module);
    if (!added) vkDestroyShaderModule(device_, module, nullptr); // another thread was first
    return found->second;
}

std::size_t GPUDevice::cachedShaderModules() {
    std::lock_guard lock(cacheMutex_);
    return shaderModules_.size();
}

// Compiles without looking at the cache; the caller owns the module.
VkShaderModule GPUDevice::makeShaderModule(VkShaderStageFlagBits stage, const std::string& source,
                                           const std::string& name) {
    std::vector<std::uint32_t> code = GPUShaderCompiler::compile(stage, source, name);
    VkShaderModuleCreateInfo info{VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
    // Vulkan wants the size in bytes while the vector counts 32-bit words: 250 words are 1000
    // bytes.
    info.codeSize = code.size() * sizeof(std::uint32_t);
    info.pCode = code.data();
    VkShaderModule module = VK_NULL_HANDLE;
    VulkanResult::check(vkCreateShaderModule(device_, &info, nullptr, &module), "create shader module " + name);
    return module;
}

// Empties the list as it returns it, so an error is reported to one caller only.
std::vector<std::string> GPUDevice::takeValidationErrors() {
    std::lock_guard lock(validationMutex_);
    return std::exchange(validationErrors_, {});
}

void GPUDevice::recordValidationError(std::string message) {
    // Also on standard error, so that tests driving the command line see them.
    std::fprintf(stderr, "Vulkan validation: %s\n", message.c_str());
    std::lock_guard lock(validationMutex_);
    // The cap keeps a fault repeated every frame from growing the list without end; later messages
    // still reach standard error.
    if (validationErrors_.size() < 1000) validationErrors_.push_back(std::move(message));
}

// Called by Vulkan on whichever thread made the offending call, which is why the list has its own
// mutex.
VkBool32 GPUDevice::onDebugMessage(VkDebugUtilsMessageSeverityFlagBitsEXT severity, VkDebugUtilsMessageTypeFlagsEXT,
                                   const VkDebugUtilsMessengerCallbackDataEXT* data, void* user) {
    if (severity & VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT)
        static_cast<GPUDevice*>(user)->recordValidationError(data && data->pMessage ? data->pMessage : "");
    // False lets the Vulkan call that raised the message go on as normal.
    return VK_FALSE;
}

} // namespace velbo
