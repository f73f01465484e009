#pragma once

#include "engine/base/FrameScope.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace velbo {

class GPUBuffer;

// The shape-instance buffers and numeric record lists the script hands over while it
// describes one rendered frame, referred to by index from the frame description.
// Indices start again at 0 after every frame; only a drawn frame takes any.
class ShapeBatches : public FrameParticipant {
public:
    // Bytes of one shape instance: geometry, premultiplied colour, params (kind third).
    static constexpr size_t instanceBytes = 48;
    // Shapes one frame may draw in batches and shape commands: far more than a 4K frame
    // has room to show.
    static constexpr std::int64_t maxShapes = 1000000;

    // Whether a drawn frame is open: the script's buffers and records are taken only then.
    bool accepting() const { return accepting_; }
    const std::vector<std::shared_ptr<GPUBuffer>>& buffers() const { return buffers_; }
    const std::vector<std::vector<double>>& commands() const { return commands_; }

    // A buffer holding a copy of `size` bytes of instances; null when the device
    // cannot make it.
    static std::shared_ptr<GPUBuffer> instanceBuffer(const void* bytes, size_t size);

    // A buffer holding a copy of a whole number of instances: its index in the frame,
    // or -1 when refused (no drawn frame, no bytes, a partial instance, no memory);
    // the instances count against the frame's shapes.
    std::int64_t addShapes(const void* bytes, size_t length);
    // Counts `shapes` more for the frame; throws RuzodiError "Frame has more than
    // 1000000 shapes in batches" past the limit.
    void spend(std::int64_t shapes);
    // A list of at least one number: its index in the frame, or -1 when refused (no
    // drawn frame, no number).
    std::int64_t addRecords(std::vector<double> values);

private:
    void beginFrame(const FrameSettings& settings) override;
    // No buffers, no records (capacity kept), and nothing taken until the next drawn frame.
    void endFrame() noexcept override;

    bool accepting_ = false;
    std::int64_t shapes_ = 0;
    std::vector<std::shared_ptr<GPUBuffer>> buffers_;
    std::vector<std::vector<double>> commands_;
};

} // namespace velbo
