/*
 * Reads path data from left to right with one shared byte index and turns each command into calls
 * on a path. parse picks the command, number and flag consume its parameters, and arc converts an
 * elliptical arc to a transformed unit circle. The current point, the subpath start and the last
 * control points carry over from one command to the next, which is how relative, closing and
 * smooth commands find their positions. parse moves the finished path out at the end, so an object
 * serves for one parse.
 */
#include "SVGPath.hpp"

#include "engine/base/NumberText.hpp"
#include "engine/base/RuzodiError.hpp"

#include <numbers>

namespace velbo {

namespace {

// Codes 9 to 13 are tab, line feed, vertical tab, form feed and carriage return. Commas count as
// plain space, so several in a row are skipped.
bool isSeparator(char c) { return (c >= 9 && c <= 13) || c == ' ' || c == ','; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

} // namespace

void SVGPath::skipSeparators() {
    while (!atEnd() && isSeparator(bytes_[index_])) ++index_;
}

// Finds the longest run shaped like a number and leaves its validity to parseDouble. A second dot
// or a sign ends the run, so "1.5.5-2" reads as 1.5, 0.5 and -2. The index passes the run only
// once the value is accepted.
double SVGPath::number() {
    skipSeparators();
    std::size_t origin = index_, i = index_;
    auto digits = [&] {
        while (i < bytes_.size() && isDigit(bytes_[i])) ++i;
    };
    if (i < bytes_.size() && (bytes_[i] == '+' || bytes_[i] == '-')) ++i;
    digits();
    if (i < bytes_.size() && bytes_[i] == '.') {
        ++i;
        digits();
    }
    if (i < bytes_.size() && (bytes_[i] == 'e' || bytes_[i] == 'E')) {
        ++i;
        if (i < bytes_.size() && (bytes_[i] == '+' || bytes_[i] == '-')) ++i;
        digits();
    }
    auto value = NumberText::parseDouble(bytes_.substr(origin, i - origin));
    if (!value || !std::isfinite(*value))
        throw RuzodiError("Invalid SVG coordinate at byte " + std::to_string(origin));
    index_ = i;
    return *value;
}

bool SVGPath::flag() {
    skipSeparators();
    if (atEnd() || (bytes_[index_] != '0' && bytes_[index_] != '1'))
        throw RuzodiError("Invalid SVG arc flag at byte " + std::to_string(index_));
    // Consumes exactly one character, so "011" gives two flags and leaves "1" for the next number.
    return bytes_[index_++] == '1';
}

Path SVGPath::parse() {
    skipSeparators();
    char command = 0; // none
    while (!atEnd()) {
        // Without a new letter the previous command repeats with the next parameters, so "L1 1 2
        // 2" draws two lines.
        if (isLetter(bytes_[index_])) command = bytes_[index_++];
        bool relative = command >= 'a' && command <= 'z';
        // Fixed before any parameter is read, so all points of a relative curve are measured from
        // where the command started.
        Point base = relative ? current_ : Point{};
        char upper = static_cast<char>(relative ? command - 'a' + 'A' : command);
        if (upper == 'Z' && path_.isEmpty()) {
            command = 0;
        } else {
            if (path_.isEmpty() && upper != 'M') throw RuzodiError("SVG path must begin with M or m");
            // Taken out and cleared for every command, so a smooth curve mirrors a control point
            // only if the command just before it was a curve of the same family.
            std::optional<Point> cubic = lastCubic_, quad = lastQuad_;
            lastCubic_.reset();
            lastQuad_.reset();
            auto point = [&] {
                double x = number();
                double y = number();
                return base + Point{x, y};
            };
            switch (upper) {
            case 'M':
                current_ = start_ = point();
                path_.moveTo(current_);
                // Further pairs after a move are lines: "M0 0 10 0" draws a line to (10, 0).
                command = relative ? 'l' : 'L';
                break;
            case 'L':
                current_ = point();
                path_.lineTo(current_);
                break;
            case 'H':
                current_.x = base.x + number();
                path_.lineTo(current_);
                break;
            case 'V':
                current_.y = base.y + number();
                path_.lineTo(current_);
                break;
            case 'C':
            case 'S': {
                // With the current point at (10, 0) and the last control point at (8, 3), the
                // mirrored one is (12, -3). Without a last control point the expression gives the
                // current point itself.
                Point c1 = upper == 'C' ? point() : current_ * 2 - cubic.value_or(current_);
                Point c2 = point();
                Point end = point();
                path_.cubicTo(c1, c2, end);
                lastCubic_ = c2;
                current_ = end;
                break;
            }
            case 'Q':
            case 'T': {
                Point c = upper == 'Q' ? point() : current_ * 2 - quad.value_or(current_);
                Point end = point();
                path_.quadTo(c, end);
                lastQuad_ = c;
                current_ = end;
                break;
            }
            case 'A': {
                // Read into locals one by one, because the evaluation order of call arguments is
                // not fixed.
                double rx = number();
                double ry = number();
                double rotation = number();
                bool large = flag();
                bool sweep = flag();
                Point end = point();
                arc(rx, ry, rotation, large, sweep, end);
                current_ = end;
                break;
            }
            case 'Z':
                path_.close();
                current_ = start_;
                // Numbers directly after a close have no command to repeat and fail in the default
                // case.
                command = 0;
                break;
            default: throw RuzodiError("Invalid SVG command at byte " + std::to_string(index_));
            }
        }
        skipSeparators();
    }
    return std::move(path_);
}

void SVGPath::arc(double rx, double ry, double rotation, bool large, bool sweep, Point p2) {
    Point p1 = current_;
    if (p1 == p2) return;
    if (rx == 0 || ry == 0) {
        path_.lineTo(p2);
        return;
    }
    rx = std::abs(rx), ry = std::abs(ry);
    double phi = rotation * std::numbers::pi / 180, cosPhi = std::cos(phi), sinPhi = std::sin(phi);
    Point d = (p1 - p2) * 0.5;
    // s and r are half the chord in the ellipse's own axes, measured in radii. A lambda above 1
    // means the radii cannot span the chord, so scale enlarges them and k becomes 0. From (0, 0)
    // to (20, 0) with radii 5, s is -2, lambda 4 and scale 2: the radii become 10 and the centre
    // (10, 0).
    double s = (cosPhi * d.x + sinPhi * d.y) / rx;
    double r = (cosPhi * d.y - sinPhi * d.x) / ry;
    double lambda = s * s + r * r;
    double scale = std::max(std::sqrt(lambda), 1.0);
    double k = std::sqrt(std::max(1 / lambda - 1, 0.0));
    // Two ellipses fit the same ends and radii; the sign of k picks the centre that matches both
    // flags.
    if (large == sweep) k = -k;
    double theta1 = std::atan2(r + k * s, s - k * r);
    double theta2 = std::atan2(-r + k * s, -s - k * r);
    Point mid = (p1 + p2) * 0.5;
    Point centre = mid + Point{cosPhi * rx * k * r + sinPhi * ry * k * s, sinPhi * rx * k * r - cosPhi * ry * k * s};
    AffineTransform t{rx * scale * cosPhi, rx * scale * sinPhi, -ry * scale * sinPhi, ry * scale * cosPhi, centre.x,
                      centre.y};
    path_.addArc({0, 0}, 1, theta1, theta2, !sweep, t);
}

} // namespace velbo
