#pragma once

// Small sound files for the audio tests: float WAV written sample by sample, and
// compressed files made with the ffmpeg command.

#include "engine/audio/AudioTrack.hpp"
#include "tests/engine/media/MediaFiles.hpp"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace velbo::test {

// A track decoded from its JSON text, as a film's list holds it.
inline AudioTrack decodedTrack(const std::string& json) {
    auto document = JSONDocument::parse(json);
    return AudioTrack::decode(document->root(), {});
}

// A 32-bit float WAV file of interleaved samples.
inline std::filesystem::path writeFloatWav(const std::filesystem::path& file, int channels, int rate, const std::vector<float>& interleaved) {
    std::string b;
    auto u32 = [&](std::uint32_t v) { for (int i = 0; i < 4; ++i) b.push_back(static_cast<char>((v >> (8 * i)) & 0xFF)); };
    auto u16 = [&](std::uint16_t v) { for (int i = 0; i < 2; ++i) b.push_back(static_cast<char>((v >> (8 * i)) & 0xFF)); };
    auto data = static_cast<std::uint32_t>(interleaved.size() * 4);
    b += "RIFF";
    u32(4 + 24 + 8 + data);
    b += "WAVEfmt ";
    u32(16);
    u16(3);
    u16(static_cast<std::uint16_t>(channels));
    u32(static_cast<std::uint32_t>(rate));
    u32(static_cast<std::uint32_t>(rate * channels * 4));
    u16(static_cast<std::uint16_t>(channels * 4));
    u16(32);
    b += "data";
    u32(data);
    b.append(reinterpret_cast<const char*>(interleaved.data()), interleaved.size() * 4);
    std::ofstream(file, std::ios::binary) << b;
    return file;
}

// `frames` frames of one constant value on every channel.
inline std::filesystem::path writeConstantWav(const std::filesystem::path& file, int channels, int rate, std::int64_t frames, float value) {
    return writeFloatWav(file, channels, rate, std::vector<float>(static_cast<std::size_t>(frames * channels), value));
}

// Frame i holds i / scale on the left and -i / scale on the right: every sample tells
// where it came from.
inline std::vector<float> rampSamples(std::int64_t frames, int channels, float scale) {
    std::vector<float> s(static_cast<std::size_t>(frames * channels));
    for (std::int64_t i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c) s[static_cast<std::size_t>(i * channels + c)] = (c == 0 ? 1.0f : -1.0f) * static_cast<float>(i) / scale;
    return s;
}

// A tone (peaks about 0.5) with some movement, made by ffmpeg into `file` with the given encoder options.
inline std::filesystem::path toneFile(const std::filesystem::path& file, int rate, double seconds, int channels, const std::string& codec) {
    return ffmpeg(file, "-f lavfi -i 'sine=f=441:r=" + std::to_string(rate) + ":d=" + std::to_string(seconds) +
                            "' -af 'volume=3*(1+0.4*sin(2*PI*3*t)):eval=frame' -ac " + std::to_string(channels) + " " + codec);
}

} // namespace velbo::test
