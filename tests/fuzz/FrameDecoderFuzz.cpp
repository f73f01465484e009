// libFuzzer entry: any bytes as a frame description decode or fail with RuzodiError,
// never crash, hang or read out of bounds.
#include "engine/base/RuzodiError.hpp"
#include "engine/model/Frame.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        velbo::Frame::decodeText(std::string_view(reinterpret_cast<const char*>(data), size));
    } catch (const velbo::RuzodiError&) {
    }
    return 0;
}
