/*
 * Turns an impulse response into one or two convolution engines and runs them over planar blocks.
 * make() works out the normalising scale, applies it to a copy and picks which input and impulse
 * channel each engine gets. processBlock() then runs the engines, at once on a helper thread when
 * a costly block is due, and merges their silence flags into one result.
 */
#include "engine/audio/ConvolverNode.hpp"

#include "engine/audio/HelperThread.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace velbo {

// Scales by the root mean square over all channels, then by the sample rate. An RMS of 0.05 at
// 48000 Hz gives 0.00125 / 0.05 = 0.025, times 44100 / 48000, about 0.02297.
float ConvolverNormalization::scale(const std::vector<std::vector<float>>& channels, double sampleRate) {
    const std::size_t length = channels.empty() ? 0 : channels[0].size();
    double sum = 0;
    for (const auto& channel : channels)
        for (std::size_t i = 0; i < std::min(length, channel.size()); ++i) sum += static_cast<double>(channel[i]) * channel[i];
    const float power =
        std::sqrt(static_cast<float>(sum) / (static_cast<float>(length) * static_cast<float>(channels.size())));
    // Near-silent impulses get a fixed ceiling instead of a huge gain. An empty impulse divides
    // zero by zero, and the finite check sends that NaN to the same ceiling.
    float scale = power < 0.000125f || !std::isfinite(power) ? 9.999999f : 0.00125f / power;
    if (sampleRate > 0) scale = scale * 44100.0f / static_cast<float>(sampleRate);
    if (channels.size() == 4) scale *= 0.5f;
    return scale;
}

std::unique_ptr<ConvolverNode> ConvolverNode::make(const std::vector<std::vector<float>>& impulse, bool normalize,
                                                   double sampleRate, std::int64_t inputChannels,
                                                   std::int64_t blockSize, std::int64_t maxLength) {
    if (impulse.empty() || impulse[0].empty()) return nullptr;
    std::vector<std::vector<float>> scaled;
    const std::vector<std::vector<float>>* channels = &impulse;
    if (normalize) {
        const float s = ConvolverNormalization::scale(impulse, sampleRate);
        // A scale of exactly 1 needs no copy, and the engines read the caller's samples directly.
        if (s != 1.0f) {
            scaled.reserve(impulse.size());
            for (const auto& channel : impulse) {
                // Only the frames that will be convolved are copied, though the scale came from
                // the full length.
                auto& copy = scaled.emplace_back(channel.begin(), channel.begin() + static_cast<std::ptrdiff_t>(
                                                                      std::min<std::int64_t>(maxLength, static_cast<std::int64_t>(channel.size()))));
                for (float& v : copy) v *= s;
            }
            channels = &scaled;
        }
    }
    // The engine transforms the samples while it is constructed, so pointing it at the local
    // scaled copy is enough.
    auto engine = [&](std::int64_t src, std::size_t ch) {
        const auto& samples = (*channels)[ch];
        const std::int64_t length = std::min<std::int64_t>(maxLength, static_cast<std::int64_t>(samples.size()));
        return Engine{src, std::make_unique<ConvolutionEngine>(samples.data(), length, blockSize)};
    };
    auto node = std::make_unique<ConvolverNode>();
    const bool stereoImpulse = channels->size() >= 2;
    // Mono input with a stereo impulse feeds channel 0 to both engines. Wider input uses channels
    // 0 and 1, each with its own impulse channel, or both with channel 0 of a mono impulse.
    if (inputChannels <= 1) {
        node->engines.push_back(engine(0, 0));
        if (stereoImpulse) node->engines.push_back(engine(0, 1));
    } else {
        node->engines.push_back(engine(0, 0));
        node->engines.push_back(engine(1, stereoImpulse ? 1 : 0));
    }
    node->outputChannelCount = static_cast<std::int64_t>(node->engines.size());
    return node;
}

// Must agree with the choice in make(), as the budget is charged from this count: only mono input
// with a mono impulse needs a single engine.
std::int64_t ConvolverNode::engineCount(std::int64_t impulseChannels, std::int64_t inputChannels) {
    return inputChannels <= 1 && impulseChannels < 2 ? 1 : 2;
}

bool ConvolverNode::processBlock(const float* inBase, std::int64_t inStride, std::int64_t inChannels, bool isSilent,
                                 float* outBase, std::int64_t outStride, std::int64_t count, HelperThread* helper) {
    const bool silent = isSilent || !inBase;
    auto input = [&](const Engine& e) -> const float* {
        if (silent) return nullptr;
        // An engine whose source channel is absent from this block reads channel 0 instead.
        return inBase + inStride * (e.srcChannel < inChannels ? e.srcChannel : 0);
    };
    bool silentOut[2] = {true, true};
    auto run = [&](std::size_t i) {
        silentOut[i] = engines[i].engine->processRaw(input(engines[i]), silent, count,
                                                     outBase + outStride * static_cast<std::int64_t>(i));
    };
    const bool both = engines.size() == 2;
    const bool idle = silent && both && engines[0].engine->isIdle() && engines[1].engine->isIdle();
    if (both && helper && !idle &&
        (engines[0].engine->willRunHeavyBlock(count) || engines[1].engine->willRunHeavyBlock(count))) {
        // Each half touches only its own engine, output plane and silentOut entry. The flags are
        // read below, so both halves must be finished when runPair() returns.
        helper->runPair([&] { run(0); }, [&] { run(1); });
    } else {
        for (std::size_t i = 0; i < engines.size(); ++i) run(i);
    }
    // A block completes in the next quantum of the same length: wake the helper now, so
    // that it is running when the work is offered.
    if (both && helper && (engines[0].engine->willRunHeavyBlock(count) || engines[1].engine->willRunHeavyBlock(count)))
        helper->prime();
    bool allSilent = true;
    for (std::size_t i = 0; i < engines.size(); ++i) allSilent = allSilent && silentOut[i];
    // An idle engine beside a ringing one wrote nothing: its plane must read as silence.
    if (!allSilent)
        for (std::size_t i = 0; i < engines.size(); ++i)
            if (silentOut[i])
                std::memset(outBase + outStride * static_cast<std::int64_t>(i), 0,
                            static_cast<std::size_t>(count) * sizeof(float));
    // When true, no plane of outBase was written and the caller must treat the output as silence.
    return allSilent;
}

} // namespace velbo
