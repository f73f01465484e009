// libFuzzer entry: any bytes as SVG path data parse or fail with RuzodiError.
#include "engine/base/RuzodiError.hpp"
#include "engine/model/SVGPath.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        velbo::SVGPath(std::string_view(reinterpret_cast<const char*>(data), size)).parse();
    } catch (const velbo::RuzodiError&) {
    }
    return 0;
}
