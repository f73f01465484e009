/*
 * Computes SHA-256 digests with OpenSSL's one-shot call and converts them to and from hex text,
 * high half of each byte first.
 */
#include "Sha256.hpp"

#include <openssl/evp.h>

namespace velbo {

Digest Sha256::digest(std::string_view bytes) {
    Digest out{};
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), out.data(), &length, EVP_sha256(), nullptr);
    return out;
}

std::string Sha256::hex(const Digest& digest) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    out.reserve(64);
    for (auto b : digest) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

std::optional<Digest> Sha256::fromHex(std::string_view text) {
    if (text.size() != 64) return std::nullopt;
    Digest d{};
    // Returns -1 for a character that is no digit. Upper case is refused too, so each digest has
    // just one accepted text.
    auto value = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    for (size_t i = 0; i < d.size(); ++i) {
        int hi = value(text[2 * i]), lo = value(text[2 * i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        // "1f" gives 1 * 16 + 15 = 31.
        d[i] = static_cast<std::uint8_t>(hi * 16 + lo);
    }
    return d;
}

} // namespace velbo
