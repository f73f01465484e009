// libFuzzer entry: any bytes read as a library preview record either fail or give a
// record that writes and reads back to the same bytes.
#include "studio/library/LibraryPreviewRecord.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto record = velbo::LibraryPreviewRecord::decode(std::string_view(reinterpret_cast<const char*>(data), size));
    if (record) {
        std::string bytes = record->encode();
        auto again = velbo::LibraryPreviewRecord::decode(bytes);
        if (!again || again->encode() != bytes) __builtin_trap();
    }
    return 0;
}
