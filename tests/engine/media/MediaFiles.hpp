#pragma once

// Helpers of the media tests: small videos made with the ffmpeg command, frames and
// properties read back with ffmpeg and ffprobe, and picture comparisons.

#include "engine/base/PixelBuffer.hpp"
#include "engine/base/Sha256.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

namespace velbo::test {

// Standard output of a shell command, and its exit status.
inline std::string shellStatus(const std::string& command, int& status) {
    std::string out;
    status = -1;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return out;
    char buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    status = ::pclose(pipe);
    return out;
}

// Standard output of a shell command; fails the test when it does not exit with 0.
inline std::string shell(const std::string& command) {
    int status = -1;
    std::string out = shellStatus(command, status);
    EXPECT_EQ(status, 0) << command;
    return out;
}

inline std::string quoted(const std::filesystem::path& path) { return "'" + path.string() + "'"; }

// Runs ffmpeg quietly with `arguments` and writes `file`. What it made is kept in the
// tests' cache folder, under the arguments with each quoted input file standing for its
// bytes, so that later runs copy it instead of starting ffmpeg again.
inline std::filesystem::path ffmpeg(const std::filesystem::path& file, const std::string& arguments) {
    namespace fs = std::filesystem;
    auto bytesOf = [](const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    std::optional<fs::path> kept;
    if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache && *cache == '/') {
        static const std::regex quotedPath("'([^']+)'");
        std::smatch m;
        std::string rest = arguments, described;
        bool cacheable = true;
        while (std::regex_search(rest, m, quotedPath)) {
            std::error_code ec;
            fs::path input = m[1].str();
            described += m.prefix().str();
            if (!input.is_absolute()) described += m[0].str();
            else if (fs::is_regular_file(input, ec))
                described += "<" + Sha256::hex(Sha256::digest(bytesOf(input))) + input.extension().string() + ">";
            else cacheable = false; // a pattern or a folder: this run's paths would be the key
            rest = m.suffix().str();
        }
        std::string key = described + rest + " -> " + file.extension().string();
        if (cacheable)
            kept = fs::path(cache) / "velbo-test-media" / (Sha256::hex(Sha256::digest(key)) + file.extension().string());
        std::error_code ec;
        if (kept && fs::is_regular_file(*kept, ec)) {
            fs::remove(file, ec);
            if (fs::copy_file(*kept, file, ec)) return file;
        }
    }
    const std::string command = "ffmpeg -nostdin -v error -y " + arguments + " " + quoted(file);
    int status = -1;
    shellStatus(command, status);
    EXPECT_EQ(status, 0) << command;
    if (kept && status == 0) {
        // Whole files only: another test process may be reading the same entry.
        std::error_code ec;
        fs::create_directories(kept->parent_path(), ec);
        fs::path partial = kept->string() + "." + std::to_string(::getpid()) + ".part";
        if (fs::copy_file(file, partial, fs::copy_options::overwrite_existing, ec)) fs::rename(partial, *kept, ec);
        if (ec) fs::remove(partial, ec);
    }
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
