#pragma once

#include "Path.hpp"
#include "engine/base/JSONReader.hpp"

#include <optional>
#include <string>
#include <vector>

namespace velbo {

// A path given as SVG path data, a box, a rounded rectangle, a circle or an
// ellipse; the first usable form wins.
struct PathSpec {
    std::optional<std::string> d;
    std::optional<std::vector<double>> box, roundRect, circle, ellipse;

    // Throws "Invalid Canvas path" when no form is usable, or the SVG parser's error.
    Path path() const;

    static PathSpec decode(JSONValue json, const JSONPath& path);
    // A spec decoded from JSON text, as scripts hand it over.
    static PathSpec decodeText(std::string_view text);
    // The flat command list of the path a script hands over as JSON text; nothing
    // when the text does not decode as a spec or its path is invalid.
    static std::optional<std::vector<double>> commands(std::string_view json);
    friend bool operator==(const PathSpec&, const PathSpec&) = default;
};

} // namespace velbo
