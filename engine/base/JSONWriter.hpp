#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace velbo {

// JSON as velbo writes it: sorted keys, "/" unescaped, UTF-8 as is, one line;
// doubles in their shortest round-trip form without a trailing ".0" (1920, 0.5,
// 1e-05). A non-finite number is an encoding error.
struct JSONWriter {
    static std::string write(const nlohmann::json& value);
    // A JSON string literal of `text`, appended to `out`.
    static void appendString(std::string& out, std::string_view text);
};

} // namespace velbo
