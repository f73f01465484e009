// libFuzzer entry: any bytes as a shader program translate or fail with RuzodiError,
// never crash, hang or read out of bounds.
#include "engine/base/RuzodiError.hpp"
#include "engine/msl/MetalTranslator.hpp"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        std::string text(reinterpret_cast<const char*>(data), size);
        velbo::MetalTranslator::translate({{"fuzz.metal", text}}, "vmain", "fmain");
    } catch (const velbo::RuzodiError&) {
    }
    return 0;
}
