#pragma once

#include "engine/runtime/JSValue.hpp"

namespace velbo {

class JSContext;

// The built-in material effects (paper texture, grain gradient) handed to the script
// library as shader texts plus a noise texture; the library compiles them itself.
class PaperShaders {
public:
    // Calls the "velbo/_paper" module's install(target, provider); an exception of that
    // call fails with "paper.ts: " + its text.
    static void install(const JSValue& target, const JSValue& paperModule, JSContext& context);

    // The 128×128 PaperNoise.png as a Float32Array of 65536 values in 0…1.
    static JSValue noise(JSContext& context);

    // The three shader texts, in the Metal Shading Language subset the engine translates.
    static const char* sizingSource();
    static const char* paperSource();
    static const char* grainSource();
};

} // namespace velbo
