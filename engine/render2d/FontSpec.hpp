#pragma once

#include <string>
#include <string_view>

namespace velbo {

// What a CSS-like font text asks for: "bold 32px Inter", "italic 600 20px serif",
// "12px 'My Font', sans-serif". Malformed texts fall back to 24 px regular in the
// default family.
struct FontSpec {
    double size = 24;
    double weight = 400;      // CSS weight, 100..900
    double weightTrait = 0;   // the same on the -1..1 scale of platform font traits
    bool italic = false;
    double slant = 0;         // 0.2 when italic
    std::string family;       // the family asked for, as written (quotes trimmed)
    std::string projectKey;   // lower-cased family: the key of a registered project font
    std::string systemFamily; // the family name handed to the system's font matching

    static FontSpec parse(std::string_view text);
};

} // namespace velbo
