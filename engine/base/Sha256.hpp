/*
 * Declares a 32-byte digest, its hashing and hex conversions, and a hasher for unordered
 * containers.
 */
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velbo {

using Digest = std::array<std::uint8_t, 32>;

struct Sha256 {
    static Digest digest(std::string_view bytes);
    // 64 lower-case hex digits, and back (nullopt for anything else).
    static std::string hex(const Digest& digest);
    static std::optional<Digest> fromHex(std::string_view text);
};

// Uses the leading bytes as the hash without more mixing, since SHA-256 output is already evenly
// spread.
struct DigestHash {
    size_t operator()(const Digest& d) const noexcept {
        size_t h = 0;
        for (size_t i = 0; i < sizeof(size_t); ++i) h = (h << 8) | d[i];
        return h;
    }
};

} // namespace velbo
