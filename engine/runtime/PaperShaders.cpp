/*
 * Supplies the paper shaders with their noise texture and shader texts. `install` passes the
 * script module's `install` function the target and a provider, a host function that returns an
 * object with `noise`, `sizing`, `paper` and `grain`. Nothing is read from the bundle's files
 * until script calls that provider, so a missing or bad file shows up as a script error at that
 * moment.
 */
#include "PaperShaders.hpp"

#include "engine/base/FileData.hpp"
#include "engine/base/ResourceBundle.hpp"
#include "engine/base/RuzodiError.hpp"
#include "engine/model/ImageCodec.hpp"
#include "engine/runtime/JSContext.hpp"

#include <array>

namespace velbo {

namespace fs = std::filesystem;

namespace {

constexpr int noiseSize = 128;
constexpr const char* noiseFailure = "Cannot load the PaperNoise.png shader texture";

// The shader texts live beside the script library in the bundle's sdk/shaders folder.
std::string shaderText(std::string_view name) {
    auto url = ResourceBundle::engine().url(name, "metal", "sdk/shaders");
    if (!url) throw RuzodiError("Missing paper shader " + std::string(name));
    return FileData::readText(*url);
}

} // namespace

fs::path PaperShaders::noiseImage() {
    auto url = ResourceBundle::engine().url("PaperNoise", "png", "sdk");
    // An empty path stands for a missing image; `noise` turns it into its own error.
    return url ? *url : fs::path();
}

JSValue PaperShaders::noise(JSContext& context) { return noise(context, noiseImage()); }

JSValue PaperShaders::noise(JSContext& context, const fs::path& image) {
    std::optional<Bitmap> bitmap;
    try {
        // A missing image, one that cannot be read or decoded, and one that is not 128 by 128 all
        // end in the same message below.
        if (!image.empty()) bitmap = ImageCodec::decodeRaster(FileData::read(image));
    } catch (const RuzodiError&) {
        bitmap.reset();
    }
    if (!bitmap || bitmap->width != noiseSize || bitmap->height != noiseSize) throw RuzodiError(noiseFailure);
    // Four floats per pixel: 128 × 128 × 4 = 65536.
    auto array = context.float32Array(size_t(noiseSize) * noiseSize * 4);
    if (!array) throw RuzodiError(noiseFailure);
    // The decoder gives premultiplied BGRA; the shaders expect premultiplied RGBA.
    const std::uint8_t* in = bitmap->bytes.data();
    // Writes straight into the array's storage, so the script value returned at the end already
    // holds the pixels.
    float* out = array->second;
    for (size_t i = 0; i < size_t(noiseSize) * noiseSize; ++i, in += 4, out += 4) {
        // Swaps blue and red and scales bytes to 0–1: the bytes 0, 51, 255, 255 become 1.0, 0.2,
        // 0.0, 1.0.
        out[0] = float(in[2]) / 255.0f;
        out[1] = float(in[1]) / 255.0f;
        out[2] = float(in[0]) / 255.0f;
        out[3] = float(in[3]) / 255.0f;
    }
    return array->first;
}

JSValue PaperShaders::provider(JSContext& context, const fs::path& noiseImage) {
    // The path is captured by copy, so the function can outlive this call. Image and texts are
    // loaded again on each call.
    return context.function("paperShaders", [noiseImage](JSContext& js, const JSValue&, std::span<const JSValue>) {
        // A host function throwing here raises a script Error with the message, and the
        // call's value is undefined.
        JSValue result = js.object();
        result.setProperty("noise", noise(js, noiseImage));
        std::array<std::pair<const char*, std::string>, 3> texts{
            std::pair{"sizing", sizingSource()}, {"paper", paperSource()}, {"grain", grainSource()}};
        for (const auto& [key, text] : texts) result.setProperty(key, js.string(text));
        return result;
    });
}

void PaperShaders::install(const JSValue& target, const JSValue& paperModule, JSContext& context) {
    install(target, paperModule, context, noiseImage());
}

void PaperShaders::install(const JSValue& target, const JSValue& paperModule, JSContext& context,
                           const fs::path& noiseImage) {
    JSValue installer = paperModule.property("install");
    std::optional<JSValue> result;
    if (installer.isFunction()) {
        std::array<JSValue, 2> arguments{target, provider(context, noiseImage)};
        result = installer.call(arguments, paperModule);
    } else {
        // Raises the error as a script exception, so `checked` reports it the same way as an
        // installer that throws; `result` stays empty in both cases.
        context.setException(context.error("install is not a function").ref());
    }
    context.checked(result, "paper.ts");
}

void PaperShaders::installProvider(JSContext& context) {
    context.global().setProperty("__velboPaperShaders", provider(context, noiseImage()));
}

std::string PaperShaders::sizingSource() { return shaderText("sizing"); }
std::string PaperShaders::paperSource() { return shaderText("paper"); }
std::string PaperShaders::grainSource() { return shaderText("grain"); }

} // namespace velbo
