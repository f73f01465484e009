#pragma once

#include <string>
#include <string_view>

namespace velbo {

// Lower case for ASCII letters only: names, keywords and file extensions compared
// without regard to case, whatever the process locale.
inline std::string asciiLowered(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

} // namespace velbo
