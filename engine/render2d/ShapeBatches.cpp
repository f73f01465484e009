#include "ShapeBatches.hpp"

#include "engine/base/RuzodiError.hpp"
#include "engine/gpu/GPUBuffer.hpp"
#include "engine/runtime/JSContext.hpp"

#include <cstring>

namespace velbo {

std::shared_ptr<GPUBuffer> ShapeBatches::instanceBuffer(const void* bytes, size_t size) {
    try {
        return GPUBuffer::make(bytes, size, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT);
    } catch (const RuzodiError&) {
        return nullptr;
    }
}

void ShapeBatches::install(JSContext& js) {
    std::weak_ptr<ShapeBatches> weak = weak_from_this();
    JSValue global = js.global();
    // Both refuse with -1 and never throw into the script.
    global.setProperty("__velboShapes", js.function("__velboShapes", [weak](JSContext& c, const JSValue&, std::span<const JSValue> args) {
        auto batches = weak.lock();
        if (!batches || !batches->device || args.empty()) return c.number(-1);
        auto typed = args[0].typedArrayBytes();
        if (!typed || typed->length == 0 || typed->length % instanceBytes != 0 || !typed->bytes) return c.number(-1);
        auto buffer = instanceBuffer(typed->bytes, typed->length);
        if (!buffer) return c.number(-1);
        batches->buffers.push_back(std::move(buffer));
        return c.number(static_cast<double>(batches->buffers.size() - 1));
    }));
    global.setProperty("__velboRecords", js.function("__velboRecords", [weak](JSContext& c, const JSValue&, std::span<const JSValue> args) {
        auto batches = weak.lock();
        if (!batches || !batches->device || args.empty()) return c.number(-1);
        auto typed = args[0].typedArrayBytes();
        if (!typed || typed->type != kJSTypedArrayTypeFloat64Array || typed->length < sizeof(double) || !typed->bytes)
            return c.number(-1);
        std::vector<double> values(typed->length / sizeof(double));
        std::memcpy(values.data(), typed->bytes, values.size() * sizeof(double));
        batches->commands.push_back(std::move(values));
        return c.number(static_cast<double>(batches->commands.size() - 1));
    }));
}

void ShapeBatches::finish() {
    device = nullptr;
    buffers.clear();
    commands.clear();
}

} // namespace velbo
