#pragma once

#include "engine/runtime/JSValue.hpp"

#include <filesystem>
#include <string>

namespace velbo {

class JSContext;

// The built-in material effects (paper texture, grain gradient) handed to the script
// library as shader texts plus a noise texture; the library compiles them itself.
class PaperShaders {
public:
    // Calls the "velbo/_paper" module's install(target, provider); an exception of that
    // call fails with "paper.ts: " + its text.
    static void install(const JSValue& target, const JSValue& paperModule, JSContext& context);
    // The same with the noise read from `noiseImage` instead of the bundle's.
    static void install(const JSValue& target, const JSValue& paperModule, JSContext& context,
                        const std::filesystem::path& noiseImage);

    // The provider handed to install: each call gives a new object with `noise`, `sizing`,
    // `paper` and `grain`; when the noise cannot be loaded it raises that error instead.
    static JSValue provider(JSContext& context, const std::filesystem::path& noiseImage);

    // The provider as the global __velboPaperShaders, for the library's public effects
    // in projects without a kit of their own.
    static void installProvider(JSContext& context);

    // The 128×128 PaperNoise.png as a Float32Array of 65536 values in 0…1.
    static JSValue noise(JSContext& context);
    static JSValue noise(JSContext& context, const std::filesystem::path& image);

    // PaperNoise.png of the engine bundle (a path that does not exist when it is missing).
    static std::filesystem::path noiseImage();

    // The three shader texts, in the Metal Shading Language subset the engine translates.
    static std::string sizingSource();
    static std::string paperSource();
    static std::string grainSource();
};

} // namespace velbo
