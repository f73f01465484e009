/*
 * Turns an image source, either an inline data URI or a path under the project root, into bytes, a
 * bitmap or a size. Both load and dimensions start from bytes, which builds on rawBytes, so they
 * see the same data with the same SVG repair. The content then picks the decoder, raster first and
 * SVG second; the source's own text matters just for the repair and for enlarging small drawings.
 * When nothing decodes, load throws while dimensions returns zeros.
 */
#include "ImageResource.hpp"

#include "SVGArcFlags.hpp"
#include "engine/base/ErrorText.hpp"
#include "engine/base/FileData.hpp"
#include "engine/base/PathGuard.hpp"
#include "engine/base/RuzodiError.hpp"
#include "engine/base/Utf8.hpp"

#include <cmath>

namespace velbo {

namespace {

// The prefix is compared exactly, so a source that starts with "DATA:" is taken for a path.
bool isDataURI(std::string_view source) { return source.starts_with("data:image/"); }

std::string lowered(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

} // namespace

// Each digit adds 6 bits to buffer, and a byte is taken off the top once 8 are waiting. "TWE=" has
// the digits 19, 22 and 4: two make 12 bits, giving 77 ('M') and leaving 4; the third makes 10,
// giving 97 ('a').
std::optional<std::string> ImageResource::decodeBase64(std::string_view text) {
    auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    std::string out;
    out.reserve(text.size() * 3 / 4);
    unsigned buffer = 0;
    int bits = 0, digits = 0, padding = 0;
    for (char c : text) {
        if (c == '=') {
            ++padding;
            continue;
        }
        int v = value(c);
        // Skipped before the padding test, so a line break after the final "=" does no harm.
        if (v < 0) continue;
        if (padding > 0) return std::nullopt; // data after the padding
        buffer = (buffer << 6) | static_cast<unsigned>(v);
        bits += 6;
        ++digits;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((buffer >> bits) & 0xff));
        }
    }
    // One digit left over holds 6 bits, too few for a byte. Padding may be missing, so "TWE"
    // passes, but where present it must complete the last group of four.
    if (digits % 4 == 1 || padding > 2 || (padding > 0 && (digits + padding) % 4 != 0)) return std::nullopt;
    return out;
}

std::optional<std::string> ImageResource::removingPercentEncoding(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out.push_back(text[i]);
            continue;
        }
        // Both hex digits must be there: text ending in "%4" stops here, before the reads below.
        if (i + 2 >= text.size()) return std::nullopt;
        int hi = hexValue(text[i + 1]), lo = hexValue(text[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
    }
    if (!Utf8::valid(out)) return std::nullopt;
    return out;
}

std::string ImageResource::rawBytes(std::string_view source, const std::filesystem::path& root) {
    if (isDataURI(source)) {
        std::size_t comma = source.find(',');
        if (comma == std::string_view::npos) throw RuzodiError("Invalid image data URI");
        std::string_view header = source.substr(0, comma), payload = source.substr(comma + 1);
        if (header.ends_with(";base64")) {
            auto decoded = decodeBase64(payload);
            if (!decoded) throw RuzodiError("Invalid base64 image");
            return std::move(*decoded);
        }
        // A header without ";base64" means percent-encoded text, whatever image type it names. The
        // result must be UTF-8, so binary formats such as PNG need base64.
        auto text = removingPercentEncoding(payload);
        if (!text) throw RuzodiError("Invalid embedded SVG");
        return std::move(*text);
    }
    return FileData::read(PathGuard::file(root, source));
}

bool ImageResource::isSVG(std::string_view source) {
    if (isDataURI(source)) {
        // Parameters such as ";charset=utf-8" are cut off before the comparison; with neither
        // separator the whole source is compared.
        std::size_t end = source.find_first_of(";,");
        return lowered(source.substr(0, end)) == "data:image/svg+xml";
    }
    return source.size() >= 4 && lowered(source.substr(source.size() - 4)) == ".svg";
}

std::string ImageResource::bytes(std::string_view source, const std::filesystem::path& root) {
    std::string raw = rawBytes(source, root);
    return isSVG(source) ? SVGArcFlags::fix(raw) : raw;
}

Bitmap ImageResource::load(std::string_view source, const std::filesystem::path& root) {
    std::string data = bytes(source, root);
    if (auto image = ImageCodec::decodeRaster(data)) return std::move(*image);
    if (auto size = ImageCodec::svgSize(data)) {
        auto [w, h] = *size;
        double longer = std::max(w, h);
        // The small subtraction keeps rounding noise from adding a pixel: 256.00000000000006
        // becomes 256, not 257. At least one pixel remains.
        auto pixels = [](double v) { return static_cast<int>(std::max(1.0, std::ceil(v - 1e-9))); };
        // A 64 × 32 drawing gets scale 4 and is drawn at 256 × 128. If that fails, its own size is
        // tried below.
        if (isSVG(source) && longer > 0 && longer < 256) {
            double scale = 256 / longer;
            if (auto image = ImageCodec::renderSVG(data, pixels(w * scale), pixels(h * scale))) return std::move(*image);
        }
        if (auto image = ImageCodec::renderSVG(data, pixels(w), pixels(h))) return std::move(*image);
    }
    // The first 100 characters, not bytes: a cut never splits one.
    std::string shown;
    std::size_t characters = 0;
    // The lead byte gives the character's length. At a truncated end substr stops at the text's
    // end, and i moves past it to finish the loop.
    for (std::size_t i = 0; i < source.size() && characters < 100; ++characters) {
        std::size_t length = 1;
        unsigned char lead = static_cast<unsigned char>(source[i]);
        if (lead >= 0xf0) length = 4;
        else if (lead >= 0xe0) length = 3;
        else if (lead >= 0xc0) length = 2;
        shown.append(source.substr(i, length));
        i += length;
    }
    throw RuzodiError("Cannot load image " + ErrorText::shown(shown));
}

std::array<std::int64_t, 2> ImageResource::dimensions(std::string_view source, const std::filesystem::path& root) {
    std::string data;
    try {
        data = bytes(source, root);
    } catch (const std::exception&) {
        return {0, 0};
    }
    if (auto size = ImageCodec::rasterSize(data)) return *size;
    if (auto size = ImageCodec::svgSize(data)) {
        auto [w, h] = *size;
        // Sizes that are not finite or do not fit count as unreadable.
        if (!(w < 9.2e18) || !(h < 9.2e18)) return {0, 0};
        // Fractions are dropped here, whereas load rounds up: a width of 300.5 reports 300.
        return {static_cast<std::int64_t>(w), static_cast<std::int64_t>(h)};
    }
    return {0, 0};
}

} // namespace velbo
