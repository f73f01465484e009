#pragma once

#include <string>
#include <string_view>

namespace velbo {

// Repairs SVG documents before they reach the image decoder, which needs a
// separator after each arc flag: "a5 5 0 011 1" becomes "a5 5 0 0 1 1 1".
struct SVGArcFlags {
    // The repaired document, or the same bytes when nothing needed repair or the
    // bytes are not UTF-8. Never fails.
    static std::string fix(std::string_view bytes);
};

} // namespace velbo
