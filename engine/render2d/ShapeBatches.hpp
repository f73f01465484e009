#pragma once

#include <memory>
#include <vector>

namespace velbo {

class GPUBuffer;
class GPUDevice;
class JSContext;

// The shape-instance buffers and numeric record lists the script hands over while it
// describes one rendered frame, referred to by index from the frame description.
// Indices start again at 0 after every frame.
class ShapeBatches : public std::enable_shared_from_this<ShapeBatches> {
public:
    // Bytes of one shape instance: geometry, premultiplied colour, params (kind third).
    static constexpr size_t instanceBytes = 48;

    // Installs __velboShapes and __velboRecords, which hold the batches weakly.
    void install(JSContext& context);

    // Set by the renderer before it asks for a frame; none otherwise, and then both
    // host functions refuse.
    GPUDevice* device = nullptr;
    std::vector<std::shared_ptr<GPUBuffer>> buffers;
    std::vector<std::vector<double>> commands;

    // A buffer holding a copy of `size` bytes of instances; null when the device
    // cannot make it.
    static std::shared_ptr<GPUBuffer> instanceBuffer(const void* bytes, size_t size);

    // Ends the frame: no device, no buffers, no records (capacity kept).
    void finish();
};

} // namespace velbo
