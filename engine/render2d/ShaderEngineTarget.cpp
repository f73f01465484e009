// The targets of the shader engine: formats, textures and uploads from the script.
#include "ShaderEngine.hpp"

#include "engine/base/RuzodiError.hpp"
#include "engine/gpu/GPUCommandBuffer.hpp"
#include "engine/gpu/GPUImage.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace velbo {

namespace {

// IEEE half precision, rounded to nearest even; overflow gives infinity.
std::uint16_t half(float value) {
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    auto sign = static_cast<std::uint16_t>((bits >> 16) & 0x8000u);
    std::uint32_t exponent = (bits >> 23) & 0xFFu;
    std::uint32_t mantissa = bits & 0x7FFFFFu;
    // An infinity stays infinite; a NaN becomes one quiet NaN with its sign kept and its payload
    // dropped.
    if (exponent == 0xFF) return static_cast<std::uint16_t>(sign | 0x7C00u | (mantissa ? 0x200u : 0u));
    // Moves the exponent from single precision's bias of 127 to half's 15: 1.0 has 127 here, so e
    // is 15 and the result is 0x3C00.
    int e = static_cast<int>(exponent) - 127 + 15;
    // Exponent 31 is taken by infinity and NaN, so 65536 (e = 31) is already too large.
    if (e >= 31) return static_cast<std::uint16_t>(sign | 0x7C00u);
    if (e <= 0) {
        // Subnormal or zero: shift the full mantissa into place with rounding.
        if (e < -10) return sign;
        std::uint32_t full = mantissa | 0x800000u;
        // A half subnormal counts in steps of 2^-24, so the shift runs from 14 at e = 0 to 24 at e
        // = -10. At e = -10 a value of exactly 2^-25 is a tie and goes to the even 0, while
        // anything larger gives 1.
        int shift = 14 - e;
        std::uint32_t result = full >> shift;
        std::uint32_t rest = full & ((1u << shift) - 1);
        std::uint32_t halfway = 1u << (shift - 1);
        if (rest > halfway || (rest == halfway && (result & 1u))) ++result;
        return static_cast<std::uint16_t>(sign | result);
    }
    // Thirteen mantissa bits are dropped, with 0x1000 as the halfway point. For 65520 the result
    // is 0x7BFF with a remainder of exactly half; being odd it rounds up to 0x7C00, which is
    // infinity.
    std::uint32_t result = (static_cast<std::uint32_t>(e) << 10) | (mantissa >> 13);
    std::uint32_t rest = mantissa & 0x1FFFu;
    if (rest > 0x1000u || (rest == 0x1000u && (result & 1u))) ++result; // may carry into the exponent
    return static_cast<std::uint16_t>(sign | result);
}

// Maps 0..1 to 0..255, with halves rounded away from zero: 0.5 gives 127.5 and so 128. Finite
// values outside the range are clamped, so 2.0 gives 255, but NaN, the infinities and products of
// 2^63 or more in magnitude give 0.
std::uint8_t unorm(float value) {
    double rounded = std::round(static_cast<double>(value * 255.0f));
    if (std::isnan(rounded) || std::fabs(rounded) >= 9223372036854775808.0) return 0;
    return static_cast<std::uint8_t>(std::clamp(rounded, 0.0, 255.0));
}

} // namespace

// A format name other than these three falls through to half floats, so no name is refused here.
GPUFormat ShaderEngine::Target::pixelFormat() const {
    if (format == "display" || format == "unorm") return GPUFormat::rgba8;
    if (format == "float") return GPUFormat::rgba32Float;
    return GPUFormat::rgba16Float;
}

std::shared_ptr<GPUImage> ShaderEngine::Target::allocate(GPUFormat pixelFormat, bool shared) const {
    GPUImageDescription description;
    description.width = static_cast<std::uint32_t>(pixelWidth);
    description.height = static_cast<std::uint32_t>(pixelHeight);
    description.format = pixelFormat;
    // Transfer source too, so that its pixels can be read back. A depth texture is sampled
    // too, so that it can rest ready for sampling between passes.
    description.usage = pixelFormat == GPUFormat::depth32Float
                            ? GPUImageUsage::depthTarget | GPUImageUsage::sampled
                            : GPUImageUsage::colourTarget | GPUImageUsage::sampled |
                                  GPUImageUsage::transferSource;
    // Filled from the CPU through a copy.
    if (shared) description.usage |= GPUImageUsage::transferDestination;
    try {
        return GPUImage::make(description);
    } catch (const RuzodiError&) {
        throw RuzodiError("Cannot allocate Metal texture " + std::to_string(pixelWidth) + "x" + std::to_string(pixelHeight));
    }
}

// Builds a new image and only puts it in `texture` at the end, so a wrong size or a failed
// allocation leaves the target as it was. The byte count picks the layout: a 2x2 target takes 16
// bytes as one float per pixel or 64 bytes as RGBA.
void ShaderEngine::Target::upload(const std::vector<std::byte>& bytes, GPUCommandBuffer& commands) {
    auto n = static_cast<std::size_t>(pixelWidth) * static_cast<std::size_t>(pixelHeight);
    std::size_t floats = bytes.size() / 4;
    if (floats != n && floats != 4 * n) throw RuzodiError("Expected R or RGBA floating-point texture");
    bool grey = floats == n;
    GPUFormat pixels = pixelFormat();
    auto image = allocate(pixels, true);

    // Reads channel i of the RGBA output. Grey input repeats its one value in red, green and blue
    // with alpha 1: i = 6 reads value 1, and i = 7 gives 1.0. The copy through memcpy avoids
    // reading a float through a byte pointer.
    auto component = [&](std::size_t i) {
        float x;
        if (grey && i % 4 == 3) return 1.0f;
        std::memcpy(&x, bytes.data() + 4 * (grey ? i / 4 : i), sizeof x);
        return x;
    };
    auto rowPixels = static_cast<std::size_t>(pixelWidth);
    switch (pixels) {
    case GPUFormat::rgba8: {
        std::vector<std::uint8_t> data(4 * n);
        for (std::size_t i = 0; i < data.size(); ++i) data[i] = unorm(component(i));
        commands.upload(image, data.data(), rowPixels * 4);
        break;
    }
    case GPUFormat::rgba32Float: {
        // RGBA floats already have the layout of the image, so they go up bit for bit without a
        // second buffer.
        if (!grey) {
            commands.upload(image, bytes.data(), rowPixels * 16);
            break;
        }
        std::vector<float> data(4 * n);
        for (std::size_t i = 0; i < data.size(); ++i) data[i] = component(i);
        commands.upload(image, data.data(), rowPixels * 16);
        break;
    }
    default: {
        std::vector<std::uint16_t> data(4 * n);
        for (std::size_t i = 0; i < data.size(); ++i) data[i] = half(component(i));
        commands.upload(image, data.data(), rowPixels * 8);
        break;
    }
    }
    texture = std::move(image);
    decode = false;
    initialized = true;
}

// Gives a texture that a pass may render into. The present one is kept only if its format still
// fits, its decode flag is clear and it is not among the inputs, since a pass must not sample the
// image it writes. A replaced image lives on through the pointer in `inputs`; the new one has no
// contents yet, hence the cleared `initialized`.
std::shared_ptr<GPUImage> ShaderEngine::writable(Target& t, const std::vector<std::shared_ptr<GPUImage>>& inputs) {
    if (t.texture && !t.decode && t.texture->format() == t.pixelFormat() &&
        std::find(inputs.begin(), inputs.end(), t.texture) == inputs.end())
        return t.texture;
    t.texture = t.allocate(t.pixelFormat(), false);
    t.decode = false;
    t.initialized = false;
    return t.texture;
}

} // namespace velbo
