/*
 * Walks a frame's JSON from its layers down through nodes and draw commands and stops at the first
 * value of the wrong shape. The checkers get the path of their value and return either an empty
 * string or that path with the failing key added, and callers pass a non-empty result straight up.
 * Nodes and commands call themselves for their children, while paints, shadows and paths are
 * leaves. Nothing is changed or stored, so the result depends only on the frame and on the order
 * of the checks.
 */
#pragma once

#include <nlohmann/json.hpp>

#include <cmath>
#include <string>
#include <vector>

namespace velbo::test {

// What the frame decoder will demand of a script's frame, short of painting it:
// required keys present and non-null, numbers where numbers go, integers
// integral, lists of numbers without holes. Returns the first fault's path, "" when
// the frame is well formed.
class FrameShape {
public:
    static std::string fault(const nlohmann::json& frame) {
        // The order of the tests matters here and below: indexing a const object by a key it lacks
        // is undefined, so contains must come first.
        if (!frame.is_object() || !frame.contains("layers") || !frame["layers"].is_array()) return "layers";
        for (size_t i = 0; i < frame["layers"].size(); ++i) {
            const auto& layer = frame["layers"][i];
            std::string at = "layers[" + std::to_string(i) + "]";
            if (!layer.is_object() || !layer.contains("sceneId") || !layer["sceneId"].is_string()) return at + ".sceneId";
            if (!layer.contains("root")) return at + ".root";
            // A fault deep in the tree comes back with its whole route, such as
            // "layers[0].root.children[2].w".
            if (auto f = node(layer["root"], at + ".root"); !f.empty()) return f;
        }
        return "";
    }

private:
    using json = nlohmann::json;

    static bool number(const json& v) { return v.is_number(); }
    // A float counts as an integer when it has no fraction: 3.0 passes and 3.5 does not.
    static bool integer(const json& v) { return v.is_number_integer() || (v.is_number_float() && std::floor(v.get<double>()) == v.get<double>()); }
    // An empty list passes. A null element fails, which matters because JSON.stringify writes NaN
    // and holes in an array as null.
    static bool numbers(const json& v) {
        if (!v.is_array()) return false;
        for (const auto& x : v)
            if (!x.is_number()) return false;
        return true;
    }
    // Optional key: absent or null is fine, otherwise `ok` must hold.
    template <typename Ok>
    static bool optional(const json& o, const char* key, Ok ok) {
        // The tests run from left to right, so `ok` sees only a value that is present and not
        // null.
        return !o.contains(key) || o[key].is_null() || ok(o[key]);
    }

    static std::string paint(const json& p, const std::string& at) {
        if (!p.is_object()) return at;
        for (const char* k : {"x0", "y0", "x1", "y1", "r0", "r1", "angle", "cx", "cy", "rx"})
            if (!optional(p, k, number)) return at + "." + k;
        for (const char* k : {"kind", "color"})
            if (!optional(p, k, [](const json& v) { return v.is_string(); })) return at + "." + k;
        // Both keys of a stop are optional, but the stop itself must be an object. The path names
        // the list and not the position of the bad stop.
        if (p.contains("stops") && !p["stops"].is_null()) {
            if (!p["stops"].is_array()) return at + ".stops";
            for (const auto& s : p["stops"])
                if (!s.is_object() || !optional(s, "o", number) || !optional(s, "offset", number)) return at + ".stops";
        }
        return "";
    }

    static std::string shadow(const json& s, const std::string& at) {
        // The colour is required, unlike the blur and the offsets; a shadow that is no object at
        // all is reported under the same path.
        if (!s.is_object() || !s.contains("color") || !s["color"].is_string()) return at + ".color";
        for (const char* k : {"blur", "ox", "oy"})
            if (!optional(s, k, number)) return at + "." + k;
        return "";
    }

    static std::string pathSpec(const json& p, const std::string& at) {
        if (!p.is_object()) return at;
        for (const char* k : {"box", "roundRect", "circle", "ellipse"})
            if (!optional(p, k, numbers)) return at + "." + k;
        return optional(p, "d", [](const json& v) { return v.is_string(); }) ? "" : at + ".d";
    }

    // Only "op" is required; the other keys are checked when they are present and not null. The
    // checks do not depend on which operation it is, so a bad "alpha" is a fault even where the
    // operation has no use for it.
    static std::string command(const json& c, const std::string& at) {
        if (!c.is_object() || !c.contains("op") || !c["op"].is_string()) return at + ".op";
        for (const char* k : {"x", "y", "dx", "dy", "dw", "dh", "sw", "sh", "sx", "sy", "alpha", "blur", "strokeWidth",
                              "lineWidth", "miter", "dashOffset", "letterSpacing", "maxWidth", "videoTime", "videoStart"})
            if (!optional(c, k, number)) return at + "." + k;
        for (const char* k : {"batch", "gpuTargetId"})
            if (!optional(c, k, integer)) return at + "." + k;
        for (const char* k : {"dash", "ribbonWidths"})
            if (!optional(c, k, numbers)) return at + "." + k;
        if (c.contains("path") && !c["path"].is_null())
            if (auto f = pathSpec(c["path"], at + ".path"); !f.empty()) return f;
        for (const char* k : {"paint", "strokePaint"})
            if (c.contains(k) && !c[k].is_null())
                if (auto f = paint(c[k], at + "." + k); !f.empty()) return f;
        if (c.contains("shadow") && !c["shadow"].is_null())
            if (auto f = shadow(c["shadow"], at + ".shadow"); !f.empty()) return f;
        // Discs and lines are stricter than the command around them: each listed key must be there
        // as a number, so null fails too. An entry that is no object fails at its first key,
        // because contains is false for it.
        for (const char* list : {"discs", "lines"}) {
            if (!c.contains(list) || c[list].is_null()) continue;
            // Built on the first use and shared by later calls, as a frame may hold many commands.
            static const std::vector<const char*> discKeys{"x", "y", "r"}, lineKeys{"x0", "y0", "x1", "y1", "w"};
            const auto& keys = std::string(list) == "discs" ? discKeys : lineKeys;
            for (const auto& d : c[list]) {
                for (const char* k : keys)
                    if (!d.contains(k) || !d[k].is_number()) return at + "." + list + "." + k;
                if (!d.contains("c") || !d["c"].is_string()) return at + "." + list + ".c";
            }
        }
        if (c.contains("children") && !c["children"].is_null()) {
            for (size_t i = 0; i < c["children"].size(); ++i)
                if (auto f = command(c["children"][i], at + ".children[" + std::to_string(i) + "]"); !f.empty()) return f;
        }
        return "";
    }

    static std::string node(const json& n, const std::string& at) {
        if (!n.is_object()) return at;
        if (!n.contains("kind") || !n["kind"].is_string()) return at + ".kind";
        // Position and size are required in every node, groups included, and null does not count
        // as a number.
        for (const char* k : {"x", "y", "w", "h"})
            if (!n.contains(k) || !n[k].is_number()) return at + "." + k;
        for (const char* k : {"perspective", "letterSpacing", "scaleX", "scaleY", "rotation", "opacity", "rotateX", "rotateY",
                              "saturate", "lineWidth", "dashOffset", "start", "end", "startOffset", "endOffset", "spacing",
                              "fontSize", "fontWeight", "lineHeight"})
            if (!optional(n, k, number)) return at + "." + k;
        for (const char* k : {"fill", "stroke", "compOp", "lineCap", "lineJoin", "d", "text", "fontFamily", "textAlign", "textWrap", "src", "fit"})
            if (!optional(n, k, [](const json& v) { return v.is_string(); })) return at + "." + k;
        if (!optional(n, "sides", integer)) return at + ".sides";
        for (const char* k : {"radii", "lineDash", "bezier"})
            if (!optional(n, k, numbers)) return at + "." + k;
        // A point is itself a list of numbers; its length is not checked, so [1, 2, 3] and [] pass
        // as well.
        if (n.contains("points") && !n["points"].is_null())
            for (const auto& p : n["points"])
                if (!numbers(p)) return at + ".points";
        for (const char* k : {"linearGrad", "radialGrad"})
            if (n.contains(k) && !n[k].is_null())
                if (auto f = paint(n[k], at + "." + k); !f.empty()) return f;
        if (n.contains("shadows") && !n["shadows"].is_null())
            for (const auto& s : n["shadows"])
                if (auto f = shadow(s, at + ".shadows"); !f.empty()) return f;
        if (n.contains("runs") && !n["runs"].is_null())
            for (const auto& r : n["runs"])
                if (!r.contains("text") || !r["text"].is_string()) return at + ".runs";
        if (n.contains("effects") && !n["effects"].is_null())
            for (const auto& e : n["effects"])
                if (!e.contains("kind") || !e["kind"].is_string()) return at + ".effects";
        // Children are searched before the node's own draw commands, so with a fault in both, the
        // child's path is the one returned.
        if (n.contains("children") && !n["children"].is_null())
            for (size_t i = 0; i < n["children"].size(); ++i)
                if (auto f = node(n["children"][i], at + ".children[" + std::to_string(i) + "]"); !f.empty()) return f;
        if (n.contains("drawCmds") && !n["drawCmds"].is_null())
            for (size_t i = 0; i < n["drawCmds"].size(); ++i)
                if (auto f = command(n["drawCmds"][i], at + ".drawCmds[" + std::to_string(i) + "]"); !f.empty()) return f;
        return "";
    }
};

} // namespace velbo::test
