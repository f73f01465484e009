/*
 * Makes a UUID from 16 kernel random bytes, then overwrites the version and variant bits.
 */
#include "UUID.hpp"

#include "RuzodiError.hpp"

#include <cerrno>
#include <cstdint>
#include <sys/random.h>

namespace velbo {

std::string UUID::random() {
    std::uint8_t b[16];
    size_t got = 0;
    // getrandom may return fewer bytes than asked, so the loop fills the rest.
    while (got < sizeof b) {
        ssize_t n = ::getrandom(b + got, sizeof b - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw RuzodiError("Cannot make a random UUID");
        }
        got += static_cast<size_t>(n);
    }
    // The 13th hex digit becomes 4 and the 17th one of 8, 9, A or B.
    b[6] = static_cast<std::uint8_t>((b[6] & 0x0f) | 0x40);
    b[8] = static_cast<std::uint8_t>((b[8] & 0x3f) | 0x80);
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(36);
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
        text += digits[b[i] >> 4];
        text += digits[b[i] & 15];
    }
    return text;
}

} // namespace velbo
