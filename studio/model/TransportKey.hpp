#pragma once

#include <cstdint>
#include <optional>

namespace velbo {

// The transport meaning of a key press, read from the key's position code (the codes of
// the ANSI layout the Studio's key tables use: Space 49, Home 115, End 119, Left 123,
// Right 124).
struct TransportKey {
    enum class Kind { togglePlay, toStart, toEnd, step };
    Kind kind = Kind::togglePlay;
    std::int64_t frames = 0; // signed step (step only)

    // Shift makes an arrow step `fps` frames instead of one; other keys give none.
    static std::optional<TransportKey> from(std::uint16_t keyCode, bool shift, std::int64_t fps);

    bool operator==(const TransportKey&) const = default;
};

} // namespace velbo
