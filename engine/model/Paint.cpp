/*
 * Turns colour text and gradient descriptions into lists of Float4 values with premultiplied
 * alpha. Decoding just stores the text and numbers; colours are parsed when uniforms runs, so a
 * bad colour throws there and not while the JSON is read. A solid paint gives a single value. A
 * gradient gives three leading values, holding its type, stop count and geometry, then two for
 * each stop. In both cases the colours come from rgba, which normalises the text, resolves names
 * to hex and then parses hex, rgb or hsl notation.
 */
#include "Paint.hpp"

#include "engine/base/NumberText.hpp"
#include "engine/base/RuzodiError.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <numbers>

namespace velbo {

namespace {

bool isAsciiSpace(char c) { return c == ' ' || (c >= 9 && c <= 13); }

// Trimmed of white space and newlines (the Unicode sets) and lower-cased.
std::string normalised(std::string_view text) {
    // Plain ASCII, the common form of a colour, avoids the conversion to UTF-16 and back that the
    // Unicode path needs.
    bool ascii = std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (ascii) {
        while (!text.empty() && isAsciiSpace(text.front())) text.remove_prefix(1);
        while (!text.empty() && isAsciiSpace(text.back())) text.remove_suffix(1);
        std::string out(text);
        for (char& c : out)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return out;
    }
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    auto blank = [](UChar32 c) {
        int8_t type = u_charType(c);
        return (c >= 9 && c <= 13) || c == 0x85 || type == U_SPACE_SEPARATOR || type == U_LINE_SEPARATOR ||
               type == U_PARAGRAPH_SEPARATOR;
    };
    // Steps by whole code points, so a surrogate pair is not cut in half.
    int32_t begin = 0, end = u.length();
    while (begin < end && blank(u.char32At(begin))) begin = u.moveIndex32(begin, 1);
    while (end > begin && blank(u.char32At(u.moveIndex32(end, -1)))) end = u.moveIndex32(end, -1);
    icu::UnicodeString trimmed(u, begin, end - begin);
    // The root locale keeps the result independent of the user's language; Turkish rules would
    // turn "I" into a dotless letter.
    trimmed.toLower(icu::Locale::getRoot());
    std::string out;
    trimmed.toUTF8String(out);
    return out;
}

// Names become hex text that rgba then parses like any other. Text that is not in the table comes
// back unchanged, as a view of the caller's own string.
std::string_view named(std::string_view name) {
    static constexpr std::pair<std::string_view, std::string_view> table[] = {
        {"white", "#fff"},      {"black", "#000"},     {"transparent", "#0000"}, {"red", "#f00"},
        {"green", "#008000"},   {"blue", "#00f"},      {"gray", "#808080"},      {"grey", "#808080"},
        {"yellow", "#ff0"},     {"cyan", "#0ff"},      {"magenta", "#f0f"},      {"orange", "#ffa500"},
        {"purple", "#800080"},  {"pink", "#ffc0cb"}};
    for (const auto& [key, value] : table)
        if (key == name) return value;
    return name;
}

// A whole piece as a finite 32-bit float.
std::optional<float> pieceNumber(std::string_view piece) {
    auto value = NumberText::parseDouble(piece);
    if (!value) return std::nullopt;
    // A number can be finite as a double yet too large for a float, such as 1e39, so the test
    // follows the conversion.
    float f = static_cast<float>(*value);
    if (!std::isfinite(f)) return std::nullopt;
    return f;
}

// Needs a "(" and a final ")", which rgba checks before calling. Runs of separators produce no
// empty pieces: "rgb(255 0 0 / 50%)" gives 255, 0, 0 and 50%.
std::vector<std::string_view> arguments(std::string_view text) {
    std::size_t open = text.find('(');
    std::string_view inner = text.substr(open + 1, text.size() - open - 2);
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= inner.size(); ++i) {
        if (i == inner.size() || inner[i] == ',' || inner[i] == '/' || isAsciiSpace(inner[i])) {
            if (i > start) pieces.push_back(inner.substr(start, i - start));
            start = i + 1;
        }
    }
    return pieces;
}

bool endsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

} // namespace

Float4 Paint::rgba(std::string_view text, double alpha) {
    auto bad = [&]() { return RuzodiError("Bad color " + std::string(text)); };
    // norm must outlive t, which may be a view into it.
    std::string norm = normalised(text);
    std::string_view t = named(norm);
    float r = 0, g = 0, b = 0, a = 1;
    if (t.starts_with("#")) {
        std::string h(t.substr(1));
        // Short forms double each digit, and six digits gain an opaque alpha: "#f80" becomes
        // "ff8800" and then "ff8800ff".
        if (h.size() == 3 || h.size() == 4) {
            std::string doubled;
            for (char c : h) doubled += {c, c};
            h = doubled;
        }
        if (h.size() == 6) h += "ff";
        if (h.size() != 8 || !std::all_of(h.begin(), h.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); }))
            throw bad();
        std::uint32_t v = 0;
        std::from_chars(h.data(), h.data() + 8, v, 16);
        r = float((v >> 24) & 255) / 255, g = float((v >> 16) & 255) / 255, b = float((v >> 8) & 255) / 255;
        a = float(v & 255) / 255;
    } else if ((t.starts_with("hsl") || t.starts_with("rgb")) && t.find('(') != std::string_view::npos &&
               t.ends_with(")")) {
        auto pieces = arguments(t);
        if (pieces.size() < 3 || pieces.size() > 4) throw bad();
        float values[4] = {0, 0, 0, 1};
        bool hsl = t.starts_with("hsl");
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            std::string_view piece = pieces[i];
            // Percentages are divided by 100 and plain rgb channels by 255; a plain alpha is
            // already a fraction. So "rgb(51, 50%, 0, 0.5)" gives 0.2, 0.5, 0 and 0.5.
            float divisor = 1;
            if (hsl && endsWith(piece, "deg")) {
                piece.remove_suffix(3);
            } else if (endsWith(piece, "%")) {
                piece.remove_suffix(1);
                divisor = 100;
            } else if (!hsl && i < 3) {
                divisor = 255;
            }
            auto value = pieceNumber(piece);
            if (!value) throw bad();
            values[i] = *value / divisor;
        }
        auto clamp01 = [](float v) { return std::clamp(v, 0.0f, 1.0f); };
        if (hsl) {
            float l = clamp01(values[2]), s = clamp01(values[1]);
            float amount = s * std::min(l, 1 - l);
            float turns = values[0] / 360;
            // Dropping the whole turns wraps the hue into one circle of twelve steps: -90 degrees
            // is -0.25 turns, which becomes 0.75 and then 9.
            float hue = (turns - std::floor(turns)) * 12;
            // Gives one channel, with n as its offset on that circle. For hsl(120, 100%, 50%) hue
            // is 4 and amount 0.5: f(0) has k = 4 and gives 0, f(8) wraps to k = 0 and gives 1,
            // f(4) has k = 8 and gives 0, which is pure green.
            auto f = [&](float n) {
                float k = std::fmod(n + hue, 12.0f);
                return l - amount * std::clamp(std::min(k - 3, 9 - k), -1.0f, 1.0f);
            };
            r = f(0), g = f(8), b = f(4);
        } else {
            r = clamp01(values[0]), g = clamp01(values[1]), b = clamp01(values[2]);
        }
        a = pieces.size() == 4 ? clamp01(values[3]) : 1;
    } else {
        throw RuzodiError("Unsupported color " + std::string(text));
    }
    // A NaN or negative alpha hides the colour and values above 1 count as 1. Red at alpha 0.5
    // comes out as {0.5, 0, 0, 0.5}.
    float opacity = (alpha < 0 || std::isnan(alpha)) ? 0 : static_cast<float>(std::min(alpha, 1.0));
    float final = a * opacity;
    return {r * final, g * final, b * final, final};
}

std::vector<Float4> Paint::uniforms(double alpha, const Rect& bounds, const AffineTransform& transform) const {
    // A colour wins over stops when both are present.
    if (color) return {rgba(*color, alpha)};
    if (!stops || stops->empty()) throw RuzodiError("Missing gradient stops for " + kind.value_or("paint"));
    bool radial = kind == "radial" || rx.has_value();
    // The geometry is defined in the paint's own space, so the inverse brings transformed points
    // back to it.
    AffineTransform inv = transform.inverted();
    std::vector<Float4> out;
    out.reserve(3 + 2 * stops->size());
    float n = static_cast<float>(stops->size());
    auto f = [](double v) { return static_cast<float>(v); };
    if (!radial) {
        // Without an angle the end points supply the direction alone; their distance is not used.
        // With no points either, the default runs left to right.
        double theta = angle ? *angle * std::numbers::pi / 180
                             : std::atan2(y1.value_or(0) - y0.value_or(0), x1.value_or(1) - x0.value_or(0));
        double cosT = std::cos(theta), sinT = std::sin(theta);
        double width = bounds.isNull() ? 0 : bounds.width, height = bounds.isNull() ? 0 : bounds.height;
        double midX = bounds.isNull() ? 0 : bounds.midX(), midY = bounds.isNull() ? 0 : bounds.midY();
        // The extent of the bounds along the direction. For a 200 × 100 box at 90 degrees it is
        // 100 and the start lies 50 before the middle, so the gradient spans the height. The lower
        // limit prevents division by zero for null or empty bounds.
        double length = std::max(std::abs(cosT) * width + std::abs(sinT) * height, 0.0001);
        double sx = midX - cosT * length / 2, sy = midY - sinT * length / 2;
        // The last component tells the forms apart: -1 for linear and -2 for radial, while a solid
        // colour has its alpha there, from 0 to 1.
        out.push_back({n, 0, 0, -1});
        // Coefficients for x, y and a constant that give the position along the gradient, 0 at the
        // start and 1 at the end. The next row gives the distance across it in the same unit.
        out.push_back({f((inv.a * cosT + inv.b * sinT) / length), f((inv.c * cosT + inv.d * sinT) / length),
                       f(((inv.tx - sx) * cosT + (inv.ty - sy) * sinT) / length), 0});
        out.push_back({f((inv.b * cosT - inv.a * sinT) / length), f((inv.d * cosT - inv.c * sinT) / length),
                       f(((inv.ty - sy) * cosT - (inv.tx - sx) * sinT) / length), 0});
    } else {
        // The centre falls back from cx to x0 to x1, and y does the same.
        double qx = cx ? *cx : x0 ? *x0 : x1.value_or(0);
        double qy = cy ? *cy : y0 ? *y0 : y1.value_or(0);
        double radius = rx ? std::max(*rx, 0.0001) : r1 ? std::max(*r1, 0.0001) : 1;
        // The offset of (x1, y1) from the centre, measured in radii: centre 50, x1 60 and radius
        // 20 give 0.5. A missing x1 or y1 gives 0.
        out.push_back({n, f((x1.value_or(qx) - qx) / radius), f((y1.value_or(qy) - qy) / radius), -2});
        // These two rows move the centre to the origin and scale the radius to 1; the first also
        // carries r0 as a fraction of the radius.
        out.push_back({f(inv.a / radius), f(inv.c / radius), f((inv.tx - qx) / radius), f(r0.value_or(0) / radius)});
        out.push_back({f(inv.b / radius), f(inv.d / radius), f((inv.ty - qy) / radius), 0});
    }
    std::vector<const Stop*> sorted;
    for (const Stop& stop : *stops) sorted.push_back(&stop);
    // Stability matters: two stops at the same position keep their given order, which decides the
    // sides of a hard edge. Sorting pointers leaves the paint itself unchanged.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const Stop* p, const Stop* q) { return p->position() < q->position(); });
    for (const Stop* stop : sorted) {
        out.push_back({f(stop->position()), 0, 0, 0});
        // The short key c wins over color, and alpha is applied to each stop separately.
        out.push_back(rgba(stop->c ? *stop->c : stop->color.value_or(""), alpha));
    }
    return out;
}

// Short and long spellings are stored side by side, and the choice between them is made on use.
Paint::Stop Paint::Stop::decode(JSONValue json, const JSONPath& path) {
    static const JSONKeys keys{"o", "offset", "c", "color"};
    JSONRecord r(json, path, keys);
    return {r.optionalNumber(0), r.optionalNumber(1), r.optionalText(2), r.optionalText(3)};
}

Paint Paint::decode(JSONValue json, const JSONPath& path) {
    static const JSONKeys keys{"kind", "color", "stops", "x0", "y0", "x1", "y1", "r0", "r1", "angle", "cx", "cy", "rx"};
    JSONRecord r(json, path, keys);
    Paint p;
    p.kind = r.optionalText(0);
    p.color = r.optionalText(1);
    p.stops = r.optionalList(2, Stop::decode);
    p.x0 = r.optionalNumber(3), p.y0 = r.optionalNumber(4), p.x1 = r.optionalNumber(5), p.y1 = r.optionalNumber(6);
    p.r0 = r.optionalNumber(7), p.r1 = r.optionalNumber(8), p.angle = r.optionalNumber(9);
    p.cx = r.optionalNumber(10), p.cy = r.optionalNumber(11), p.rx = r.optionalNumber(12);
    return p;
}

Shadow Shadow::decode(JSONValue json, const JSONPath& path) {
    static const JSONKeys keys{"color", "blur", "ox", "oy"};
    JSONRecord r(json, path, keys);
    return {r.text(0), r.optionalNumber(1), r.optionalNumber(2), r.optionalNumber(3)};
}

} // namespace velbo
