/*
 * Holds the data model of a canvas command as one flat record, with optional fields for the
 * operations and nested records for the larger parts. The static decode functions build these
 * values from JSON, and DrawingState later applies a Group to the current transform, opacity and
 * clip. A command owns its children by value, so a decoded list is a tree that can be compared as
 * a whole.
 */
#pragma once

#include "Paint.hpp"
#include "PathSpec.hpp"
#include "Indirect.hpp"
#include "World.hpp"
#include "engine/base/JSONReader.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velbo {

// One drawing command of a canvas, chosen by `op`; each operation reads the
// fields it needs. Absent fields are left absent: the painter applies defaults.
struct Command {
    // The transform, opacity, blend, blur and clip of a "group".
    struct Group {
        std::optional<double> x, y, ox, oy, sx, sy, rotate, alpha, blur;
        // Decoding accepts a list of any length, but DrawingState::transform uses it only when it
        // holds exactly six numbers, in the order a, b, c, d, tx, ty; otherwise it is passed over.
        std::optional<std::vector<double>> matrix;
        std::optional<std::string> blend;
        std::optional<bool> reset;
        Indirect<PathSpec> clip;

        static Group decode(JSONValue json, const JSONPath& path);
        friend bool operator==(const Group&, const Group&) = default;
    };

    struct Disc {
        // The order of these members, followed by the text and the optional number, must match the
        // initializer in Disc::decode.
        double x = 0, y = 0, r = 0;
        std::string c;
        std::optional<double> s;

        static Disc decode(JSONValue json, const JSONPath& path);
        friend bool operator==(const Disc&, const Disc&) = default;
    };

    struct Line {
        double x0 = 0, y0 = 0, x1 = 0, y1 = 0, w = 0;
        std::string c;

        static Line decode(JSONValue json, const JSONPath& path);
        friend bool operator==(const Line&, const Line&) = default;
    };

    // The operations the painter knows, decoded once from `op` (kept for messages).
    enum class Op : std::uint8_t {
        // The unknown value comes first and so is zero; it is also the default of `opCode`. The
        // names accepted for the other values are listed in opNamed.
        unknown, clear, group, fill, stroke, text, image, video, discs, lines, ribbon, records, batch,
        cachedLayer, gpuTarget, scene3d
    };
    static Op opNamed(std::string_view name);

    std::string op;
    // Command::decode derives this from `op`. Code that builds or edits a command by hand must set
    // both, since neither follows the other and equality compares both.
    Op opCode = Op::unknown;
    std::optional<std::int64_t> batch;
    std::optional<std::vector<std::string>> strings;
    Indirect<World> scene3d;
    std::optional<std::int64_t> gpuTargetId;
    std::optional<double> x, y, dx, dy, dw, dh, sw, sh, sx, sy, alpha, blur;
    std::optional<std::string> layerKey, blend, rule, lineCap, lineJoin, text, font, align, baseline, imgSrc;
    std::optional<double> strokeWidth, lineWidth, miter, dashOffset, letterSpacing, maxWidth;
    std::optional<std::vector<double>> dash;
    Indirect<PathSpec> path;
    Indirect<Group> group;
    // A vector may be declared with a type that is still incomplete, which lets a command contain
    // commands here without a separate pointer.
    std::optional<std::vector<Command>> children;
    Indirect<Paint> paint, strokePaint;
    Indirect<Shadow> shadow;
    std::optional<std::vector<Line>> lines;
    std::optional<std::vector<Disc>> discs;
    std::optional<double> videoTime, videoStart;
    std::optional<std::vector<std::vector<double>>> ribbonPts;
    std::optional<std::vector<double>> ribbonWidths;
    std::optional<std::string> ribbonCap;

    // An absent rule compares unequal to the text, so it gives false, as does any other spelling.
    bool evenOdd() const { return rule == "evenodd"; }

    static Command decode(JSONValue json, const JSONPath& path);
    static std::vector<Command> decodeList(JSONValue json, const JSONPath& path);
    friend bool operator==(const Command&, const Command&) = default;
};

} // namespace velbo
