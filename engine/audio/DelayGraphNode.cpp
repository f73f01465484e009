/*
 * Delays audio through one ring of samples per channel, all sharing a single writeIndex. Outside a
 * cycle processBlock() writes and reads each frame in one pass. Inside a cycle readCycleBlock()
 * runs first and writeCycleBlock() later in the same quantum, which alone moves writeIndex. Both
 * writers go through admit(), which allocates the rings and counts down nonZeroRemaining so that a
 * line full of zeros costs nothing.
 */
#include "engine/audio/DelayGraphNode.hpp"

#include <algorithm>
#include <cmath>

namespace velbo {

namespace {

// Two planes are held from the start, as a stereo line needs.
constexpr std::int64_t heldPlanes = 2;

} // namespace

// The two extra frames leave room for the frame being written and for the older neighbour that
// interpolation reads. A maximum of 1 second at 48000 Hz in a longer graph gives 48002 frames, and
// a full delay reads the frames 48000 and 48001 back.
DelayGraphNode::DelayGraphNode(std::int64_t nodeId, double maxDelay, double sampleRate, std::int64_t graphLength,
                               std::shared_ptr<AudioGraphBudget> budget)
    : GraphNode(nodeId, kClass),
      maxDelayTime(maxDelay),
      // A graph writes graphLength frames in all: older ones are never read.
      bufferLength(std::max(std::min(static_cast<std::int64_t>(std::ceil(maxDelay * sampleRate)), graphLength + kQuantum),
                            kQuantum) + 2),
      share_(std::move(budget), AudioGraphBudget::Pool::delay) {
    share_.add(heldPlanes * bufferLength * static_cast<std::int64_t>(sizeof(float)), "createDelay");
}

// The count only grows, and must be raised before admit(), which sizes the ring from it.
void DelayGraphNode::ensureChannels(std::int64_t n) { activeChannels = std::max(activeChannels, std::max<std::int64_t>(n, 1)); }

bool DelayGraphNode::admit(bool silent, std::int64_t count) {
    if (silent) {
        // The line is already all zeros, so writing and moving writeIndex can both be skipped.
        if (nonZeroRemaining == 0) return false;
        nonZeroRemaining = std::max<std::int64_t>(nonZeroRemaining - count, 0);
    } else {
        // Only after bufferLength further silent frames has every slot been overwritten with
        // zeros.
        nonZeroRemaining = bufferLength;
    }
    const auto planes = static_cast<std::size_t>(std::max(activeChannels, heldPlanes));
    if (ring.size() < planes) {
        // The constructor already charged two planes, so the first allocation pays only for those
        // beyond: 6 channels on an empty ring add 4. The charge comes before the resize, so a
        // refusal leaves the ring as it was.
        const auto have = static_cast<std::int64_t>(std::max(ring.size(), static_cast<std::size_t>(heldPlanes)));
        share_.add((static_cast<std::int64_t>(planes) - have) * bufferLength * static_cast<std::int64_t>(sizeof(float)), "delay");
        ring.resize(planes, std::vector<float>(static_cast<std::size_t>(bufferLength), 0.0f));
    }
    return true;
}

float DelayGraphNode::read(const float* channel, std::int64_t w, double d) const {
    const auto i = static_cast<std::int64_t>(d);
    const float f = static_cast<float>(d - static_cast<double>(i));
    std::int64_t ia = (w - i) % bufferLength;
    if (ia < 0) ia += bufferLength;
    const std::int64_t ib = ia == 0 ? bufferLength - 1 : ia - 1;
    const float a = channel[ia], b = channel[ib];
    return a + (b - a) * f;
}

double DelayGraphNode::clampDelay(double seconds, double sampleRate, bool cyclic) const {
    const double d = sampleRate * seconds;
    // Past the line's length only silence was ever written.
    const double maxFrames = std::min(sampleRate * maxDelayTime, static_cast<double>(bufferLength - 2));
    // In a cycle this quantum's input is not written yet, so a shorter delay would read slots
    // still holding old sound. The lower bound wins even over a smaller maxDelayTime, and the line
    // is always long enough for it.
    if (cyclic) return d <= kQuantum ? static_cast<double>(kQuantum) : std::min(std::max(maxFrames, double(kQuantum)), d);
    return d <= 0 ? 0.0 : std::min(maxFrames, d);
}

bool DelayGraphNode::processBlock(const float* inBase, std::int64_t inStride, std::int64_t inChannels, bool isSilent,
                                  float* outBase, std::int64_t outStride, std::int64_t count, std::int64_t startFrame,
                                  double sampleRate, ParamEvaluator& delayEval) {
    ensureChannels(inChannels);
    const bool silent = isSilent || !inBase;
    if (!admit(silent, count)) return true;
    const BlockParam delay = evaluateBlock(delayEval, startFrame, count, sampleRate, delayScratch.data());
    const double constant = delay.constant ? clampDelay(delay.value, sampleRate, false) : 0.0;
    for (std::int64_t c = 0; c < inChannels; ++c) {
        float* line = ring[static_cast<std::size_t>(c)].data();
        const float* in = silent ? nullptr : inBase + c * inStride;
        float* out = outBase + c * outStride;
        // Each channel starts from the same position, so the member moves only once, after the
        // loop.
        std::int64_t w = writeIndex;
        for (std::int64_t k = 0; k < count; ++k) {
            // Write first: a delay of 0 passes the current frame through.
            line[w] = in ? in[k] : 0.0f;
            const double d = delay.constant ? constant : clampDelay(delay.frames[k], sampleRate, false);
            out[k] = read(line, w, d);
            w = w + 1 == bufferLength ? 0 : w + 1;
        }
    }
    writeIndex = (writeIndex + count) % bufferLength;
    return false;
}

bool DelayGraphNode::readCycleBlock(float* outBase, std::int64_t outStride, std::int64_t count,
                                    std::int64_t startFrame, double sampleRate, ParamEvaluator& delayEval) {
    if (nonZeroRemaining == 0) return true;
    const BlockParam delay = evaluateBlock(delayEval, startFrame, count, sampleRate, delayScratch.data());
    const double constant = delay.constant ? clampDelay(delay.value, sampleRate, true) : 0.0;
    for (std::int64_t c = 0; c < activeChannels; ++c) {
        const float* line = ring[static_cast<std::size_t>(c)].data();
        float* out = outBase + c * outStride;
        for (std::int64_t k = 0; k < count; ++k) {
            const double d = delay.constant ? constant : clampDelay(delay.frames[k], sampleRate, true);
            // Frame k is read as if writeIndex had already reached it, matching where
            // writeCycleBlock() will later store frame k.
            out[k] = read(line, (writeIndex + k) % bufferLength, d);
        }
    }
    return false;
}

void DelayGraphNode::writeCycleBlock(const float* inBase, std::int64_t inStride, std::int64_t inChannels,
                                     bool isSilent, std::int64_t count) {
    ensureChannels(inChannels);
    const bool silent = isSilent || !inBase;
    if (!admit(silent, count)) return;
    for (std::int64_t c = 0; c < activeChannels; ++c) {
        float* line = ring[static_cast<std::size_t>(c)].data();
        // Planes beyond the input's width repeat its last channel, so mono input reaches both
        // planes of a stereo line. Writing every active plane also keeps the countdown in admit()
        // true for each of them.
        const float* in = silent ? nullptr : inBase + std::min(c, inChannels - 1) * inStride;
        std::int64_t w = writeIndex;
        for (std::int64_t k = 0; k < count; ++k) {
            line[w] = in ? in[k] : 0.0f;
            w = w + 1 == bufferLength ? 0 : w + 1;
        }
    }
    writeIndex = (writeIndex + count) % bufferLength;
}

} // namespace velbo
