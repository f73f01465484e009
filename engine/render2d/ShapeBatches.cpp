/*
 * Collects the instance buffers and number lists of one frame and hands back the index of each.
 * beginFrame() opens the collection for a drawn frame, and endFrame() closes and empties it, so
 * indices hold only in between.
 */
#include "ShapeBatches.hpp"

#include "engine/base/RuzodiError.hpp"
#include "engine/gpu/GPUBuffer.hpp"

#include <string>

namespace velbo {

std::shared_ptr<GPUBuffer> ShapeBatches::instanceBuffer(const void* bytes, size_t size) {
    try {
        return GPUBuffer::make(bytes, size, GPUBufferUsage::storage);
    } catch (const RuzodiError&) {
        return nullptr;
    }
}

std::int64_t ShapeBatches::addShapes(const void* bytes, size_t length) {
    if (!accepting_ || length == 0 || length % instanceBytes != 0 || !bytes) return -1;
    // Counted before the buffer is made, so a batch past the limit throws without allocating; 96
    // bytes count as 2 shapes. A batch whose buffer then fails stays counted.
    spend(static_cast<std::int64_t>(length / instanceBytes));
    auto buffer = instanceBuffer(bytes, length);
    if (!buffer) return -1;
    buffers_.push_back(std::move(buffer));
    return static_cast<std::int64_t>(buffers_.size() - 1);
}

void ShapeBatches::spend(std::int64_t shapes) {
    // The total is raised before the test, so once over the limit it stays there and further
    // shapes throw until the frame ends. Exactly maxShapes still passes.
    shapes_ += shapes;
    if (shapes_ > maxShapes) throw RuzodiError("Frame has more than " + std::to_string(maxShapes) + " shapes in batches");
}

std::int64_t ShapeBatches::addRecords(std::vector<double> values) {
    if (!accepting_ || values.empty()) return -1;
    commands_.push_back(std::move(values));
    return static_cast<std::int64_t>(commands_.size() - 1);
}

void ShapeBatches::beginFrame(const FrameSettings& settings) {
    accepting_ = settings.drawn();
    shapes_ = 0;
}

void ShapeBatches::endFrame() noexcept {
    accepting_ = false;
    shapes_ = 0;
    buffers_.clear();
    commands_.clear();
}

} // namespace velbo
