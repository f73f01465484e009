#pragma once

// Helpers of the media tests: small videos made with the ffmpeg command, frames and
// properties read back with ffmpeg and ffprobe, and picture comparisons.

#include "engine/base/PixelBuffer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace velbo::test {

// Standard output of a shell command; fails the test when it does not exit with 0.
inline std::string shell(const std::string& command) {
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) {
        ADD_FAILURE() << "cannot run " << command;
        return out;
    }
    char buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    int status = ::pclose(pipe);
    EXPECT_EQ(status, 0) << command;
    return out;
}

inline std::string quoted(const std::filesystem::path& path) { return "'" + path.string() + "'"; }

// Runs ffmpeg quietly with `arguments` and writes `file`.
inline std::filesystem::path ffmpeg(const std::filesystem::path& file, const std::string& arguments) {
    shell("ffmpeg -nostdin -v error -y " + arguments + " " + quoted(file));
    return file;
}

// Every frame of a video as ffmpeg decodes it (display orientation applied), BGRA.
inline std::vector<PixelBuffer> ffmpegFrames(const std::filesystem::path& file, int width, int height) {
    std::string raw = shell("ffmpeg -nostdin -v error -i " + quoted(file) + " -vsync 0 -f rawvideo -pix_fmt bgra -");
    std::vector<PixelBuffer> frames;
    size_t size = static_cast<size_t>(width) * static_cast<size_t>(height) * 4;
    EXPECT_EQ(raw.size() % size, 0u) << file;
    for (size_t at = 0; at + size <= raw.size(); at += size) {
        PixelBuffer& picture = frames.emplace_back(width, height);
        std::copy(raw.begin() + static_cast<std::ptrdiff_t>(at), raw.begin() + static_cast<std::ptrdiff_t>(at + size), picture.bytes.begin());
    }
    return frames;
}

// Mean absolute difference per colour channel (alpha ignored); infinite for other sizes.
inline double difference(const PixelBuffer& a, const PixelBuffer& b) {
    if (a.width != b.width || a.height != b.height || a.bytes.size() != b.bytes.size() || a.bytes.empty()) return INFINITY;
    double sum = 0;
    for (size_t i = 0; i < a.bytes.size(); i += 4)
        for (size_t k = 0; k < 3; ++k) sum += std::abs(int(a.bytes[i + k]) - int(b.bytes[i + k]));
    return sum / (static_cast<double>(a.bytes.size()) / 4 * 3);
}

// One value of ffprobe's flat output (e.g. "streams.stream.0.codec_name"), quotes removed.
inline std::string probeValue(const std::string& flat, const std::string& key) {
    size_t at = flat.find("\n" + key + "=");
    if (at == std::string::npos && flat.rfind(key + "=", 0) == 0) at = 0;
    else if (at == std::string::npos) return "";
    else ++at;
    size_t start = at + key.size() + 1, end = flat.find('\n', start);
    std::string value = flat.substr(start, end - start);
    if (value.size() >= 2 && value.front() == '"') value = value.substr(1, value.size() - 2);
    return value;
}

} // namespace velbo::test
