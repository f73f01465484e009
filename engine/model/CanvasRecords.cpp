/*
 * Decodes a flat list of doubles, with text held in a separate string pool, into drawing records.
 * Every read goes through number, which checks the value and moves the one shared cursor, so
 * fields must be read in exactly the order they were stored. next reads the fields common to all
 * kinds, then those of its kind, and leaves the shape, whose length varies, to the end. A throw
 * leaves the cursor inside the record, so next cannot resume at the following one.
 */
#include "CanvasRecords.hpp"

#include "PathSpec.hpp"
#include "engine/base/RuzodiError.hpp"

#include <cmath>

namespace velbo {

namespace {

std::int64_t integral(double value) {
    // The upper bound is exclusive because 2^63 is a valid double but does not fit the result;
    // casting it would be undefined. NaN fails the first test, as it is unequal to itself.
    if (value != std::trunc(value) || !(value >= -9223372036854775808.0 && value < 9223372036854775808.0))
        throw RuzodiError("Invalid canvas index");
    return static_cast<std::int64_t>(value);
}

// Negates in unsigned arithmetic, since the lowest 64-bit value has no positive signed
// counterpart.
std::uint64_t magnitude(std::int64_t v) { return v < 0 ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v); }

} // namespace

double CanvasRecords::number() {
    if (atEnd() || !std::isfinite(values_[cursor_])) throw RuzodiError("Invalid canvas record");
    return values_[cursor_++];
}

std::int64_t CanvasRecords::integer() { return integral(number()); }

// The result is a view into the pool, so the pool must outlive the records that hold it.
std::string_view CanvasRecords::string() {
    std::int64_t index = integer();
    if (index < 0 || static_cast<std::uint64_t>(index) >= strings_.size()) throw RuzodiError("Unknown canvas string");
    return strings_[static_cast<std::size_t>(index)];
}

Path CanvasRecords::shape() {
    std::int64_t kind = integer();
    Path path;
    switch (kind) {
    case 0: {
        PathSpec spec;
        spec.d = std::string(string());
        return spec.path();
    }
    case 1: {
        double x = number(), y = number(), w = number(), h = number();
        path.addRect({x, y, w, h});
        return path;
    }
    case 2: {
        double cx = number(), cy = number(), rx = std::abs(number()), ry = std::abs(number());
        // Center and radii become a bounding box: center (10, 20) with radii 5 and 3 gives x 5, y
        // 17, width 10, height 6.
        path.addEllipse({cx - rx, cy - ry, 2 * rx, 2 * ry});
        return path;
    }
    case 3: {
        double x = number(), y = number(), w = number(), h = number(), r = number();
        return Path::roundedBox({x, y, w, h}, std::span<const double>(&r, 1));
    }
    case 4: {
        // An absolute index into the values, one past the last contour, not a length.
        std::int64_t end = integer();
        if (end <= static_cast<std::int64_t>(cursor_) || static_cast<std::uint64_t>(end) > values_.size())
            throw RuzodiError("Invalid canvas path length");
        while (static_cast<std::int64_t>(cursor_) < end) {
            std::int64_t count = integer();
            std::int64_t room = end - static_cast<std::int64_t>(cursor_);
            // Halving the room instead of doubling the count avoids overflow. A count of -3 means
            // three points and a closed contour, so it needs 6 values before the end; this check
            // also keeps the cursor from passing the end.
            if (count == 0 || room < 2 || static_cast<std::uint64_t>(room / 2) < magnitude(count))
                throw RuzodiError("Invalid canvas contour");
            for (std::uint64_t i = 0; i < magnitude(count); ++i) {
                double x = number(), y = number();
                if (i == 0) {
                    path.moveTo({x, y});
                } else {
                    path.lineTo({x, y});
                }
            }
            if (count < 0) path.close();
        }
        return path;
    }
    case 5: {
        std::int64_t count = integer();
        // Each command takes at least its verb, so a count above the values left cannot be valid
        // and is refused before the loop.
        if (count <= 0 || static_cast<std::uint64_t>(count) > values_.size() - cursor_)
            throw RuzodiError("Invalid curve record length");
        for (std::int64_t i = 0; i < count; ++i) {
            std::int64_t verb = integer();
            auto point = [&] {
                double x = number(), y = number();
                return Point{x, y};
            };
            switch (verb) {
            case 0: path.moveTo(point()); break;
            case 1: path.lineTo(point()); break;
            case 2: {
                // Points are read into named variables first because the evaluation order of call
                // arguments is unspecified and could swap them.
                Point c = point(), e = point();
                path.quadTo(c, e);
                break;
            }
            case 3: {
                Point c1 = point(), c2 = point(), e = point();
                path.cubicTo(c1, c2, e);
                break;
            }
            case 4: path.close(); break;
            default: throw RuzodiError("Unknown curve command");
            }
        }
        return path;
    }
    default: throw RuzodiError("Unknown canvas path type");
    }
}

std::optional<CanvasRecords::Record> CanvasRecords::next() {
    if (atEnd()) return std::nullopt;
    Record r;
    std::int64_t kind = integer();
    r.color = string();
    r.alpha = number();
    r.blend = string();
    switch (kind) {
    case 0:
        r.kind = Record::Kind::text;
        r.text = string();
        r.font = string();
        if (r.font.empty()) r.font = "24px Inter";
        r.x = number();
        r.y = number();
        r.align = string();
        r.baseline = string();
        r.letterSpacing = number();
        r.maxWidth = number();
        break;
    case 1:
        r.kind = Record::Kind::fill;
        r.evenOdd = integer() != 0;
        r.shape = shape();
        break;
    case 2:
        r.kind = Record::Kind::stroke;
        r.width = number();
        r.cap = string();
        r.join = string();
        r.miter = number();
        r.shape = shape();
        break;
    default: throw RuzodiError("Unknown canvas record");
    }
    return r;
}

} // namespace velbo
