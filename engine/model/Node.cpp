/*
 * Decodes a frame's scene graph from JSON into Node values and derives a node's fill paint and
 * font text. Each decoder pairs a fixed key list with a JSONRecord and reads fields by their
 * position in that list. Node::decode calls itself for children and hands canvas commands to
 * Command, so one call yields the whole subtree. Kind names are turned into codes once, here, and
 * unfamiliar names are kept as unknown rather than refused.
 */
#include "Node.hpp"

#include "NestingDepth.hpp"

#include "engine/base/NumberText.hpp"

namespace velbo {

Node::TextRun Node::TextRun::decode(JSONValue json, const JSONPath& path) {
    // The numbers passed to r are positions in this list, so the two must change together. Being
    // static, the list is built on the first call and reused.
    static const JSONKeys keys{"text", "fill"};
    JSONRecord r(json, path, keys);
    return {r.text(0), r.optionalText(1)};
}

Node::Effect Node::Effect::decode(JSONValue json, const JSONPath& path) {
    static const JSONKeys keys{"kind", "amount", "radius", "color"};
    JSONRecord r(json, path, keys);
    Effect e;
    e.kind = r.text(0);
    static const std::pair<std::string_view, Kind> names[] = {
        {"grain", Kind::grain}, {"vignette", Kind::vignette}, {"blur", Kind::blur}, {"glass", Kind::glass}};
    // A name outside the table leaves kindCode at unknown, while e.kind still holds the text for
    // messages.
    for (const auto& [text, code] : names)
        if (e.kind == text) e.kindCode = code;
    e.amount = r.optionalNumber(1);
    e.radius = r.optionalNumber(2);
    e.color = r.optionalText(3);
    return e;
}

// The match is exact and case-sensitive: "Rect" gives unknown. A new kind needs an entry here as
// well as in the enum, or its name will not be recognised.
Node::Kind Node::kindNamed(std::string_view name) {
    static const std::pair<std::string_view, Kind> names[] = {
        {"rect", Kind::rect},       {"layout", Kind::layout}, {"node", Kind::node},
        {"circle", Kind::circle},   {"polygon", Kind::polygon}, {"grid", Kind::grid},
        {"path", Kind::path},       {"line", Kind::line},     {"cubicBezier", Kind::cubicBezier},
        {"txt", Kind::txt},         {"img", Kind::img},       {"canvas", Kind::canvas},
        {"canvas2d", Kind::canvas2d}};
    for (const auto& [text, kind] : names)
        if (name == text) return kind;
    return Kind::unknown;
}

Node Node::decode(JSONValue json, const JSONPath& path) {
    // Positions count from 0 across the rows: "runs" is 0, "h" is 7 and "drawCmds" is 53. Add new
    // keys at the end, since inserting one in the middle shifts every later number below.
    static const JSONKeys keys{
        "runs",        "perspective", "letterSpacing", "kind",      "x",          "y",          "w",
        "h",           "scaleX",      "scaleY",        "rotation",  "opacity",    "rotateX",    "rotateY",
        "saturate",    "fill",        "stroke",        "compOp",    "maskMode",   "effects",    "shadows",
        "clip",        "closed",      "strokeFirst",   "startArrow", "endArrow",  "linearGrad", "radialGrad",
        "radii",       "lineDash",    "bezier",        "lineCap",   "lineJoin",   "d",          "text",
        "fontFamily",  "textAlign",   "textWrap",      "src",       "fit",        "lineWidth",  "dashOffset",
        "start",       "end",         "startOffset",   "endOffset", "spacing",    "fontSize",   "fontWeight",
        "lineHeight",  "sides",       "points",        "children",  "drawCmds"};
    // Held until this function returns, so children and canvas commands decoded below count as
    // nested inside this node. It comes before any reading, so input that is too deep stops before
    // more work is done.
    NestingDepth level("Nodes");
    JSONRecord r(json, path, keys);
    Node n;
    n.runs = r.optionalList(0, TextRun::decode);
    n.perspective = r.optionalNumber(1), n.letterSpacing = r.optionalNumber(2);
    n.kind = r.text(3);
    n.kindCode = kindNamed(n.kind);
    n.x = r.number(4), n.y = r.number(5), n.w = r.number(6), n.h = r.number(7);
    n.scaleX = r.optionalNumber(8), n.scaleY = r.optionalNumber(9), n.rotation = r.optionalNumber(10);
    n.opacity = r.optionalNumber(11), n.rotateX = r.optionalNumber(12), n.rotateY = r.optionalNumber(13);
    n.saturate = r.optionalNumber(14);
    n.fill = r.optionalText(15), n.stroke = r.optionalText(16), n.compOp = r.optionalText(17);
    n.maskMode = r.optionalText(18);
    n.effects = r.optionalList(19, Effect::decode);
    n.shadows = r.optionalList(20, Shadow::decode);
    n.clip = r.optionalFlag(21), n.closed = r.optionalFlag(22), n.strokeFirst = r.optionalFlag(23);
    n.startArrow = r.optionalFlag(24), n.endArrow = r.optionalFlag(25);
    n.linearGrad = r.optionalRecord(26, Paint::decode);
    n.radialGrad = r.optionalRecord(27, Paint::decode);
    n.radii = r.optionalNumbers(28), n.lineDash = r.optionalNumbers(29), n.bezier = r.optionalNumbers(30);
    n.lineCap = r.optionalText(31), n.lineJoin = r.optionalText(32), n.d = r.optionalText(33);
    n.text = r.optionalText(34), n.fontFamily = r.optionalText(35), n.textAlign = r.optionalText(36);
    n.textWrap = r.optionalText(37), n.src = r.optionalText(38), n.fit = r.optionalText(39);
    n.lineWidth = r.optionalNumber(40), n.dashOffset = r.optionalNumber(41), n.start = r.optionalNumber(42);
    n.end = r.optionalNumber(43), n.startOffset = r.optionalNumber(44), n.endOffset = r.optionalNumber(45);
    n.spacing = r.optionalNumber(46), n.fontSize = r.optionalNumber(47), n.fontWeight = r.optionalNumber(48);
    n.lineHeight = r.optionalNumber(49);
    n.sides = r.optionalInteger(50);
    n.points = r.optionalNumberLists(51);
    // The recursion. An absent list leaves n.children empty, so absent and empty lists look the
    // same afterwards.
    if (auto children = r.optionalList(52, [](JSONValue j, const JSONPath& p) { return Node::decode(j, p); }))
        n.children = std::move(*children);
    // The path of the field goes along with its value, so the command decoder knows where in the
    // document it stands.
    if (r.has(53)) n.drawCmds = Command::decodeList(*r.value(53), r.pathOf(53));
    return n;
}

// A gradient hides a solid fill even when both are set, and linearGrad hides radialGrad. With none
// of the three there is no paint, which differs from a transparent one.
std::optional<Paint> Node::fillPaint() const {
    if (linearGrad) return *linearGrad;
    if (radialGrad) return *radialGrad;
    if (fill) return Paint::solid(*fill);
    return std::nullopt;
}

// Missing parts fall back to weight 700, size 28 and Helvetica Neue. The family is appended as it
// stands, without quotes.
std::string Node::font() const {
    return NumberText::format(fontWeight.value_or(700)) + " " + NumberText::format(fontSize.value_or(28)) + "px " +
           fontFamily.value_or("Helvetica Neue");
}

} // namespace velbo
