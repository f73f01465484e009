/*
 * Maps key position codes to transport actions, with a signed frame count for the arrows.
 */
#include "TransportKey.hpp"

namespace velbo {

std::optional<TransportKey> TransportKey::from(std::uint16_t keyCode, bool shift, std::int64_t fps) {
    // At 30 fps, Left steps -1 and Shift+Left -30.
    std::int64_t n = shift ? fps : 1;
    switch (keyCode) {
    case 49: return TransportKey{Kind::togglePlay, 0};
    case 115: return TransportKey{Kind::toStart, 0};
    case 119: return TransportKey{Kind::toEnd, 0};
    case 123: return TransportKey{Kind::step, -n};
    case 124: return TransportKey{Kind::step, n};
    default: return std::nullopt;
    }
}

} // namespace velbo
