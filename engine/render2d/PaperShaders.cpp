/*
 * Makes paper shaders fail at run time: installing them or loading their noise throws RuzodiError,
 * while the source getters return empty strings.
 */
#include "PaperShaders.hpp"

#include "engine/base/RuzodiError.hpp"

namespace velbo {

void PaperShaders::install(const JSValue&, const JSValue&, JSContext&) {
    throw RuzodiError("paper.ts: paper shaders are not available in this build");
}

JSValue PaperShaders::noise(JSContext&) {
    throw RuzodiError("Cannot load the PaperNoise.png shader texture");
}

// The literals have static storage, so callers never free these pointers.
const char* PaperShaders::sizingSource() { return ""; }
const char* PaperShaders::paperSource() { return ""; }
const char* PaperShaders::grainSource() { return ""; }

} // namespace velbo
