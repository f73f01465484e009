#pragma once

#include "Command.hpp"
#include "Indirect.hpp"
#include "Paint.hpp"
#include "engine/base/JSONReader.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velbo {

// One scene-graph node of a frame: its kind, centre and box, transform, paints,
// shadows, effects, clip, text, image, children and canvas commands. Absent
// fields stay absent; the painter applies the defaults.
struct Node {
    struct TextRun {
        std::string text;
        std::optional<std::string> fill;

        static TextRun decode(JSONValue json, const JSONPath& path);
        friend bool operator==(const TextRun&, const TextRun&) = default;
    };

    struct Effect {
        // Decoded once from `kind` (kept for messages).
        enum class Kind : std::uint8_t { unknown, grain, vignette, blur, glass };
        std::string kind;
        Kind kindCode = Kind::unknown;
        std::optional<double> amount, radius;
        std::optional<std::string> color;

        static Effect decode(JSONValue json, const JSONPath& path);
        friend bool operator==(const Effect&, const Effect&) = default;
    };

    // The node kinds the painter knows, decoded once from `kind` (kept for messages).
    enum class Kind : std::uint8_t {
        unknown, rect, layout, node, circle, polygon, grid, path, line, cubicBezier, txt, img, canvas, canvas2d
    };
    static Kind kindNamed(std::string_view name);

    std::optional<std::vector<TextRun>> runs;
    std::optional<double> perspective, letterSpacing;
    std::string kind;
    Kind kindCode = Kind::unknown;
    double x = 0, y = 0, w = 0, h = 0;
    std::optional<double> scaleX, scaleY, rotation, opacity, rotateX, rotateY, saturate;
    std::optional<std::string> fill, stroke, compOp, maskMode;
    std::optional<std::vector<Effect>> effects;
    std::optional<std::vector<Shadow>> shadows;
    std::optional<bool> clip, closed, strokeFirst, startArrow, endArrow;
    Indirect<Paint> linearGrad, radialGrad;
    std::optional<std::vector<double>> radii, lineDash, bezier;
    std::optional<std::string> lineCap, lineJoin, d, text, fontFamily, textAlign, textWrap, src, fit;
    std::optional<double> lineWidth, dashOffset, start, end, startOffset, endOffset, spacing, fontSize, fontWeight,
        lineHeight;
    std::optional<std::int64_t> sides;
    std::optional<std::vector<std::vector<double>>> points;
    std::vector<Node> children;  // absent: none
    std::vector<Command> drawCmds; // absent: none

    // The fill paint: linearGrad, else radialGrad, else the solid `fill`.
    std::optional<Paint> fillPaint() const;
    // The CSS-like font text of a "txt" node: weight, size "px ", family.
    std::string font() const;

    static Node decode(JSONValue json, const JSONPath& path);
    friend bool operator==(const Node&, const Node&) = default;
};

} // namespace velbo
