/*
 * Turns parsed JSON objects into drawing commands and compares or applies nothing itself. Each
 * decoder pairs a static key list with a JSONRecord and then fetches fields by their position in
 * that list, so the numbers in the calls carry the meaning. Command::decode is the centre: it
 * resolves the operation name once through opNamed, hands nested objects to their own decoders,
 * and calls itself for `children`. decodeList applies the same decoder to a whole array.
 */
#include "Command.hpp"

#include "NestingDepth.hpp"

namespace velbo {

Command::Group Command::Group::decode(JSONValue json, const JSONPath& path) {
    // The order of these keys is the contract with the calls below: index 6 is "rotate" and index
    // 12 is "clip". Insert a new key at the end, or renumber each later index, because a shifted
    // index would silently read another field.
    static const JSONKeys keys{"x", "y", "ox", "oy", "sx", "sy", "rotate", "alpha", "blur", "matrix", "blend", "reset",
                               "clip"};
    JSONRecord r(json, path, keys);
    Group g;
    g.x = r.optionalNumber(0), g.y = r.optionalNumber(1), g.ox = r.optionalNumber(2), g.oy = r.optionalNumber(3);
    g.sx = r.optionalNumber(4), g.sy = r.optionalNumber(5), g.rotate = r.optionalNumber(6);
    g.alpha = r.optionalNumber(7), g.blur = r.optionalNumber(8);
    g.matrix = r.optionalNumbers(9);
    g.blend = r.optionalText(10);
    g.reset = r.optionalFlag(11);
    g.clip = r.optionalRecord(12, [](JSONValue j, const JSONPath& p) { return PathSpec::decode(j, p); });
    return g;
}

Command::Disc Command::Disc::decode(JSONValue json, const JSONPath& path) {
    static const JSONKeys keys{"x", "y", "r", "c", "s"};
    JSONRecord r(json, path, keys);
    // Values fill the struct in declaration order, so the keys, these calls and the members of
    // Disc must keep one order. Only index 4 may be absent.
    return {r.number(0), r.number(1), r.number(2), r.text(3), r.optionalNumber(4)};
}

Command::Line Command::Line::decode(JSONValue json, const JSONPath& path) {
    static const JSONKeys keys{"x0", "y0", "x1", "y1", "w", "c"};
    JSONRecord r(json, path, keys);
    // All six fields are required here. As with Disc, the initializer relies on the member order
    // in the header, so swapping two numeric members there would compile and exchange their
    // values.
    return {r.number(0), r.number(1), r.number(2), r.number(3), r.number(4), r.text(5)};
}

Command::Op Command::opNamed(std::string_view name) {
    static const std::pair<std::string_view, Op> names[] = {
        {"clear", Op::clear},         {"group", Op::group},       {"fill", Op::fill},       {"stroke", Op::stroke},
        {"text", Op::text},           {"image", Op::image},       {"video", Op::video},     {"discs", Op::discs},
        {"lines", Op::lines},         {"ribbon", Op::ribbon},     {"records", Op::records}, {"batch", Op::batch},
        {"cachedLayer", Op::cachedLayer}, {"gpuTarget", Op::gpuTarget}, {"scene3d", Op::scene3d}};
    // The comparison is exact and case-sensitive: "fill" gives Op::fill, while "Fill" runs through
    // the whole table and ends as unknown. A new operation needs an entry here as well as an
    // enumerator.
    for (const auto& [text, op] : names)
        if (name == text) return op;
    return Op::unknown;
}

Command Command::decode(JSONValue json, const JSONPath& path) {
    static const JSONKeys keys{
        "op",       "batch",     "strings",   "scene3d",  "gpuTargetId", "x",           "y",         "dx",
        "dy",       "dw",        "dh",        "sw",       "sh",          "sx",          "sy",        "alpha",
        "blur",     "layerKey",  "blend",     "rule",     "lineCap",     "lineJoin",    "text",      "font",
        "align",    "baseline",  "imgSrc",    "strokeWidth", "lineWidth", "miter",      "dashOffset", "letterSpacing",
        "maxWidth", "dash",      "path",      "group",    "children",    "paint",       "strokePaint", "shadow",
        "lines",    "discs",     "videoTime", "videoStart", "ribbonPts", "ribbonWidths", "ribbonCap"};
    // Created before any field is read and alive until return, so that each nested call through
    // `children` runs inside the level of its parent.
    NestingDepth level("Canvas commands");
    JSONRecord r(json, path, keys);
    Command c;
    c.op = r.text(0);
    // An unrecognized name does not fail at this point: the command keeps its text in `op` and
    // gets Op::unknown, which leaves the reaction to whoever runs it.
    c.opCode = opNamed(c.op);
    c.batch = r.optionalInteger(1);
    c.strings = r.optionalTexts(2);
    c.scene3d = r.optionalRecord(3, World::decode);
    c.gpuTargetId = r.optionalInteger(4);
    c.x = r.optionalNumber(5), c.y = r.optionalNumber(6);
    c.dx = r.optionalNumber(7), c.dy = r.optionalNumber(8), c.dw = r.optionalNumber(9), c.dh = r.optionalNumber(10);
    c.sw = r.optionalNumber(11), c.sh = r.optionalNumber(12), c.sx = r.optionalNumber(13), c.sy = r.optionalNumber(14);
    c.alpha = r.optionalNumber(15), c.blur = r.optionalNumber(16);
    c.layerKey = r.optionalText(17), c.blend = r.optionalText(18), c.rule = r.optionalText(19);
    c.lineCap = r.optionalText(20), c.lineJoin = r.optionalText(21), c.text = r.optionalText(22);
    c.font = r.optionalText(23), c.align = r.optionalText(24), c.baseline = r.optionalText(25);
    c.imgSrc = r.optionalText(26);
    c.strokeWidth = r.optionalNumber(27), c.lineWidth = r.optionalNumber(28), c.miter = r.optionalNumber(29);
    c.dashOffset = r.optionalNumber(30), c.letterSpacing = r.optionalNumber(31), c.maxWidth = r.optionalNumber(32);
    c.dash = r.optionalNumbers(33);
    c.path = r.optionalRecord(34, [](JSONValue j, const JSONPath& p) { return PathSpec::decode(j, p); });
    c.group = r.optionalRecord(35, Group::decode);
    // This is the recursive step. Each child passes through the full decoder, so a child may
    // itself hold a group, paints and further children.
    c.children = r.optionalList(36, [](JSONValue j, const JSONPath& p) { return Command::decode(j, p); });
    c.paint = r.optionalRecord(37, Paint::decode);
    c.strokePaint = r.optionalRecord(38, Paint::decode);
    c.shadow = r.optionalRecord(39, Shadow::decode);
    c.lines = r.optionalList(40, Line::decode);
    c.discs = r.optionalList(41, Disc::decode);
    c.videoTime = r.optionalNumber(42), c.videoStart = r.optionalNumber(43);
    c.ribbonPts = r.optionalNumberLists(44);
    c.ribbonWidths = r.optionalNumbers(45);
    c.ribbonCap = r.optionalText(46);
    return c;
}

std::vector<Command> Command::decodeList(JSONValue json, const JSONPath& path) {
    return JSONReader::list(json, path, [](JSONValue j, const JSONPath& p) { return Command::decode(j, p); });
}

} // namespace velbo
