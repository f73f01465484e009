#pragma once

#include "Path.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace velbo {

// The cursor over one list of numeric canvas records (text, fill and stroke
// records back to back, with pooled strings and compact shapes).
class CanvasRecords {
public:
    struct Record {
        enum class Kind { text = 0, fill = 1, stroke = 2 };
        Kind kind = Kind::fill;
        std::string_view color;
        double alpha = 1;
        std::string_view blend; // empty: keep the state's blend
        // fill and stroke
        Path shape;
        bool evenOdd = false;
        // stroke
        double width = 0, miter = 10;
        std::string_view cap, join;
        // text
        std::string_view text, font, align, baseline;
        double x = 0, y = 0, letterSpacing = 0, maxWidth = 0;
    };

    CanvasRecords(std::span<const double> values, std::span<const std::string> strings)
        : values_(values), strings_(strings) {}

    // The next finite value; "Invalid canvas record" at the end or on a value
    // that is not finite (the cursor then stays).
    double number();
    // A number with no fractional part in the 64-bit range; "Invalid canvas index".
    std::int64_t integer();
    // A pooled text; "Unknown canvas string" for an index outside the pool.
    std::string_view string();
    Path shape();
    // The next whole record, or nothing at the end of the list.
    std::optional<Record> next();

    std::size_t cursor() const { return cursor_; }
    bool atEnd() const { return cursor_ >= values_.size(); }

private:
    std::span<const double> values_;
    std::span<const std::string> strings_;
    std::size_t cursor_ = 0;
};

} // namespace velbo
