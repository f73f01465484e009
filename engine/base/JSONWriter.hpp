#pragma once

#include <nlohmann/json.hpp>

#include <string>

namespace velbo {

// JSON as velbo writes it: sorted keys, "/" unescaped, UTF-8 as is, one line;
// doubles in their shortest round-trip form without a trailing ".0" (1920, 0.5,
// 1e-05). A non-finite number is an encoding error.
struct JSONWriter {
    static std::string write(const nlohmann::json& value);
};

} // namespace velbo
