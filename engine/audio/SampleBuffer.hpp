#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace velbo {

// A planar buffer of 32-bit float channels, all of one length, at a fixed rate.
// Shared by reference: graph buffers, impulse responses, source sounds and results.
struct SampleBuffer {
    std::vector<std::vector<float>> channels;
    double sampleRate = 0;

    // Zero-filled; at least one channel. Each plane is made in place: a prototype plane
    // copied into every channel would write each byte twice.
    SampleBuffer(std::int64_t channelCount, std::int64_t length, double rate) : sampleRate(rate) {
        channels.reserve(static_cast<std::size_t>(channelCount < 1 ? 1 : channelCount));
        for (std::int64_t c = 0; c < (channelCount < 1 ? 1 : channelCount); ++c)
            channels.emplace_back(static_cast<std::size_t>(length < 0 ? 0 : length), 0.0f);
    }

    // Around channel arrays a rendering produced.
    SampleBuffer(std::vector<std::vector<float>> planes, double rate)
        : channels(std::move(planes)), sampleRate(rate) {}

    std::int64_t length() const { return channels.empty() ? 0 : static_cast<std::int64_t>(channels[0].size()); }
    std::int64_t channelCount() const { return static_cast<std::int64_t>(channels.size()); }
};

using SampleBufferRef = std::shared_ptr<SampleBuffer>;

} // namespace velbo
