/*
 * Turns a path description into a Path, or into the flat command list for scripts. JSON text is
 * parsed and decoded into optional fields, and path() picks one of them: path data first, then
 * circle or ellipse, then box or roundRect. Errors travel as RuzodiError up to commands(), which
 * turns them into an empty result.
 */
#include "PathSpec.hpp"

#include "SVGPath.hpp"
#include "engine/base/RuzodiError.hpp"

namespace velbo {

Path PathSpec::path() const {
    if (d) {
        std::string_view text = *d;
        std::size_t first = text.find_first_not_of(" \t\n\v\f\r");
        if (first != std::string_view::npos && (text[first] == 'L' || text[first] == 'l')) {
            // A leading line command starts the path where it points.
            std::string rewritten = "M" + std::string(text.substr(first + 1));
            return SVGPath(rewritten).parse();
        }
        return SVGPath(text).parse();
    }
    const auto& round = circle ? circle : ellipse;
    if (round && round->size() >= 3) {
        const auto& v = *round;
        // Three numbers are a circle: {50, 40, 10} gives the box from (40, 30) with sides of 20.
        double rx = std::abs(v[2]), ry = v.size() == 3 ? rx : std::abs(v[3]);
        Path p;
        p.addEllipse({v[0] - rx, v[1] - ry, 2 * rx, 2 * ry});
        return p;
    }
    const auto& rect = box ? box : roundRect;
    if (rect && rect->size() >= 4) {
        const auto& v = *rect;
        // Numbers after the fourth are corner radii; without them the corners are square.
        return Path::roundedBox({v[0], v[1], v[2], v[3]}, std::span<const double>(v).subspan(4));
    }
    throw RuzodiError("Invalid Canvas path");
}

PathSpec PathSpec::decode(JSONValue json, const JSONPath& path) {
    static const JSONKeys keys{"d", "box", "roundRect", "circle", "ellipse"};
    // The indices follow the order of keys and the braces fill the fields as declared, so all
    // three orders must match.
    JSONRecord r(json, path, keys);
    return {r.optionalText(0), r.optionalNumbers(1), r.optionalNumbers(2), r.optionalNumbers(3),
            r.optionalNumbers(4)};
}

PathSpec PathSpec::decodeText(std::string_view text) {
    auto document = JSONDocument::parse(text);
    return decode(document->root(), JSONPath{});
}

std::optional<std::vector<double>> PathSpec::commands(std::string_view json) {
    try {
        return decodeText(json).path().ruzodiCommands();
    } catch (const RuzodiError&) {
        return std::nullopt;
    }
}

} // namespace velbo
