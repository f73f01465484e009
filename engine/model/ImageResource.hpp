#pragma once

#include "ImageCodec.hpp"

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace velbo {

// Image sources of frame descriptions: "data:image/…" URIs (base64, or
// percent-encoded SVG text) or paths relative to the project folder `root`.
struct ImageResource {
    // The source's bytes: "Invalid image data URI", "Invalid base64 image",
    // "Invalid embedded SVG", the path guard's "Path escapes project: …" or the
    // file's read error.
    static std::string rawBytes(std::string_view source, const std::filesystem::path& root);
    // As rawBytes, with compact SVG arc flags repaired for SVG sources.
    static std::string bytes(std::string_view source, const std::filesystem::path& root);
    static bool isSVG(std::string_view source);
    // The decoded picture; small SVG images are drawn 256 pixels on their longer
    // side. "Cannot load image <first 100 characters of source>" when nothing
    // decodes it.
    static Bitmap load(std::string_view source, const std::filesystem::path& root);
    // [width, height] in pixels (an SVG's own size); [0, 0] on any failure.
    static std::array<std::int64_t, 2> dimensions(std::string_view source, const std::filesystem::path& root);

    // Base64 ignoring characters outside its alphabet; nothing when it cannot decode.
    static std::optional<std::string> decodeBase64(std::string_view text);
    // Nothing for a bad escape or a result that is not UTF-8.
    static std::optional<std::string> removingPercentEncoding(std::string_view text);
};

} // namespace velbo
