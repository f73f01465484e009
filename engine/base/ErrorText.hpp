#pragma once

#include <string>
#include <string_view>

namespace velbo {

// How an error's description names a value from a project or its script (a path, a
// name, a key).
struct ErrorText {
    // `value` with its control characters escaped ("\n", "\t", "\x1b"), so that one
    // error stays one line whatever the value holds.
    static std::string shown(std::string_view value);
};

} // namespace velbo
