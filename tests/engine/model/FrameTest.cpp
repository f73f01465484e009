/*
 * Checks how JSON text becomes a Frame with its layers, nodes, canvas commands, 3D worlds and path
 * shapes. Most tests wrap a node or command in a small frame, decode it and read the fields back.
 * The failing ones compare the whole message, since it must name the place in the document where
 * decoding stopped. Depth limits and the choice between several path forms are covered too.
 */
#include "engine/model/Frame.hpp"
#include "engine/model/NestingDepth.hpp"
#include "engine/base/RuzodiError.hpp"
#include "tests/support/WorldJSON.hpp"

#include <gtest/gtest.h>

namespace velbo {
namespace {

// Returns an empty string when nothing was thrown, so comparing with "" asserts success.
std::string failure(const std::function<void()>& run) {
    try {
        run();
    } catch (const RuzodiError& error) {
        return error.description();
    }
    return "";
}

// The node becomes the root of the first layer, which is why the error paths below begin with
// layers[0].root.
std::string frameWithRoot(const std::string& root) {
    return R"({"tSecs":0,"layers":[{"sceneId":"intro","root":)" + root + "}]}";
}

// Holds just the five fields that a node cannot do without; the failure cases show that leaving
// out kind, x or y is refused.
const char* minimalNode = R"({"kind":"rect","x":1,"y":2,"w":3,"h":4})";

// Kinds and operations are told apart once, when the frame is decoded; names are exact.
TEST(FrameTest, DecodesKindsOperationsAndEffectsOnce) {
    Frame frame = Frame::decodeText(frameWithRoot(
        R"({"kind":"canvas2d","x":0,"y":0,"w":1,"h":1,"effects":[{"kind":"vignette"},{"kind":"Blur"}],
            "children":[{"kind":"cubicBezier","x":0,"y":0,"w":0,"h":0},{"kind":"Rect","x":0,"y":0,"w":0,"h":0}],
            "drawCmds":[{"op":"cachedLayer"},{"op":"scene3d"},{"op":"Fill"},{"op":"lines"}]})"));
    const Node& root = frame.layers[0].root;
    EXPECT_EQ(root.kindCode, Node::Kind::canvas2d);
    EXPECT_EQ(root.children.at(0).kindCode, Node::Kind::cubicBezier);
    // A name in the wrong case is no error. The node is still decoded, and its kind becomes
    // unknown.
    EXPECT_EQ(root.children.at(1).kindCode, Node::Kind::unknown);
    EXPECT_EQ(root.effects->at(0).kindCode, Node::Effect::Kind::vignette);
    EXPECT_EQ(root.effects->at(1).kindCode, Node::Effect::Kind::unknown);
    using Op = Command::Op;
    std::vector<Op> ops;
    for (const Command& c : root.drawCmds) ops.push_back(c.opCode);
    EXPECT_EQ(ops, (std::vector<Op>{Op::cachedLayer, Op::scene3d, Op::unknown, Op::lines}));
}

TEST(FrameTest, DecodesLayersAndNodes) {
    EXPECT_TRUE(Frame::decodeText(R"({"layers":[]})").layers.empty());
    // Three lenient cases in one node: a null opacity counts as absent, an unfamiliar key is
    // skipped, and 5.0 passes as an integer because it has no fraction.
    Frame frame = Frame::decodeText(frameWithRoot(
        R"({"kind":"rect","x":1,"y":2,"w":3,"h":4,"opacity":null,"unknown":{"a":[1]},"sides":5.0,
            "children":[{"kind":"txt","x":0,"y":0,"w":0,"h":0,"text":"hi","runs":[{"text":"a","fill":"red"}]}],
            "drawCmds":[{"op":"clear"}],"points":[[1,2],[3,4]],"linearGrad":{"stops":[{"o":0,"c":"#000"}]}})"));
    ASSERT_EQ(frame.layers.size(), 1u);
    const Node& root = frame.layers[0].root;
    EXPECT_EQ(frame.layers[0].sceneId, "intro");
    EXPECT_EQ(root.kind, "rect");
    EXPECT_EQ(root.h, 4);
    EXPECT_FALSE(root.opacity);
    EXPECT_EQ(root.sides, 5);
    ASSERT_EQ(root.children.size(), 1u);
    EXPECT_EQ(root.children[0].runs->at(0).fill, "red");
    EXPECT_EQ(root.drawCmds.at(0).op, "clear");
    EXPECT_EQ(root.points->at(1).at(0), 3);
    // The gradient given as linearGrad reaches the caller through fillPaint(), which is empty for
    // a node without any fill, as checked below.
    EXPECT_TRUE(root.fillPaint()->stops);

    Node bare = Frame::decodeText(frameWithRoot(minimalNode)).layers[0].root;
    EXPECT_FALSE(bare.fillPaint());
    EXPECT_FALSE(bare.stroke);
    // Weight and size have defaults, and a whole number is written with one decimal, so 12 becomes
    // 12.0 while 400.5 stays as it is.
    EXPECT_EQ(bare.font(), "700.0 28.0px Helvetica Neue");
    Node styled = Frame::decodeText(frameWithRoot(
        R"({"kind":"txt","x":0,"y":0,"w":0,"h":0,"fontWeight":400.5,"fontSize":12,"fontFamily":"Inter"})")).layers[0].root;
    EXPECT_EQ(styled.font(), "400.5 12.0px Inter");
}

TEST(FrameTest, FailsOnMissingOrMistypedFields) {
    struct Case { std::string json; std::string message; };
    for (const Case& c : {
             // The second case lacks both the scene id and the root's fields, and the scene id is
             // reported. A null in a required field counts as missing, a flag does not accept 1,
             // and an integer field refuses 5.5. List positions are part of the path, down to a
             // command nested in a group.
             Case{R"({})", "Missing key \"layers\" at the top level"},
             Case{R"({"layers":[{"root":{}}]})", "Missing key \"sceneId\" at layers[0]"},
             Case{frameWithRoot(R"({"x":1,"y":2,"w":3,"h":4})"), "Missing key \"kind\" at layers[0].root"},
             Case{frameWithRoot(R"({"kind":"rect","x":1,"y":null,"w":3,"h":4})"), "Missing key \"y\" at layers[0].root"},
             Case{frameWithRoot(R"({"kind":"rect","x":1,"y":2,"w":3,"h":4,"opacity":"1"})"),
                  "Expected a number at layers[0].root.opacity, found a text"},
             Case{frameWithRoot(R"({"kind":"rect","x":1,"y":2,"w":3,"h":4,"sides":5.5})"),
                  "Expected an integer at layers[0].root.sides, found 5.5"},
             Case{frameWithRoot(R"({"kind":"rect","x":1,"y":2,"w":3,"h":4,"clip":1})"),
                  "Expected a flag at layers[0].root.clip, found 1"},
             Case{frameWithRoot(R"({"kind":"rect","x":1,"y":2,"w":3,"h":4,"radii":4})"),
                  "Expected a list at layers[0].root.radii, found 4"},
             Case{frameWithRoot(R"({"kind":"rect","x":1,"y":2,"w":3,"h":4,"children":[{"kind":"rect"}]})"),
                  "Missing key \"x\" at layers[0].root.children[0]"},
             Case{frameWithRoot(R"({"kind":"rect","x":1,"y":2,"w":3,"h":4,"drawCmds":[{"op":"group","children":[{}]}]})"),
                  "Missing key \"op\" at layers[0].root.drawCmds[0].children[0]"},
             Case{frameWithRoot(R"({"kind":"rect","x":1,"y":2,"w":3,"h":4,"drawCmds":[{"op":"gpuTarget","gpuTargetId":2.5}]})"),
                  "Expected an integer at layers[0].root.drawCmds[0].gpuTargetId, found 2.5"},
             Case{frameWithRoot(R"({"kind":"rect","x":1,"y":2,"w":3,"h":4,"shadows":[{"blur":1}]})"),
                  "Missing key \"color\" at layers[0].root.shadows[0]"},
             Case{frameWithRoot(R"({"kind":"rect","x":1,"y":2,"w":3,"h":4,"drawCmds":[{"op":"scene3d","scene3d":[1]}]})"),
                  "Expected an object at layers[0].root.drawCmds[0].scene3d, found a list"},
             Case{"{\"layers\":[", "Invalid JSON: parse error at line 1, column 12: syntax error while parsing value - unexpected end of input; expected '[', '{', or a literal"},
         }) {
        // The input is printed on failure, as the message alone may not show which case went
        // wrong.
        EXPECT_EQ(failure([&] { Frame::decodeText(c.json); }), c.message) << c.json;
    }
}

// Nesting is bounded before any recursive walk can exhaust the stack: nodes, canvas
// groups and the two mixed share one count; the JSON itself has a bound of its own.
TEST(FrameTest, RefusesNestingPastTheLimit) {
    // Wraps the minimal node in depth - 1 parents, so depth counts the innermost node as well. The
    // comma joins both appends into one loop body.
    auto nodes = [](int depth) {
        std::string open, close;
        for (int i = 1; i < depth; ++i) open += R"({"kind":"node","x":0,"y":0,"w":0,"h":0,"children":[)", close += "]}";
        return frameWithRoot(open + minimalNode + close);
    };
    // Builds nodeDepth nodes, the canvas being the innermost, with groupDepth groups inside it and
    // one clear command at the bottom. That command takes a level of its own.
    auto groups = [](int nodeDepth, int groupDepth) {
        std::string open, close;
        for (int i = 0; i < groupDepth; ++i) open += R"({"op":"group","children":[)", close += "]}";
        std::string canvas = R"({"kind":"canvas","x":0,"y":0,"w":1,"h":1,"drawCmds":[)" + open + R"({"op":"clear"})" + close + "]}";
        std::string nodeOpen, nodeClose;
        for (int i = 1; i < nodeDepth; ++i) nodeOpen += R"({"kind":"node","x":0,"y":0,"w":0,"h":0,"children":[)", nodeClose += "]}";
        return frameWithRoot(nodeOpen + canvas + nodeClose);
    };
    const int limit = NestingDepth::limit;
    // A node nested in a children list adds two JSON levels, so 256 nodes need a little over 512.
    // That is below the JSON bound of 1024, and so the node limit is the one that is met first.
    EXPECT_EQ(failure([&] { Frame::decodeText(nodes(limit)); }), "");
    EXPECT_EQ(failure([&] { Frame::decodeText(nodes(limit + 1)); }), "Nodes nest deeper than 256 levels");
    // 100 nodes, 155 groups and the clear command make exactly 256. One more group is refused, and
    // the message then speaks of commands, as a command crossed the limit.
    EXPECT_EQ(failure([&] { Frame::decodeText(groups(100, limit - 101)); }), "");
    EXPECT_EQ(failure([&] { Frame::decodeText(groups(100, limit - 100)); }), "Canvas commands nest deeper than 256 levels");
    // Here the JSON bound is reached before any node is decoded.
    EXPECT_EQ(failure([&] { Frame::decodeText(nodes(100000)); }), "Invalid JSON: nested deeper than 1024 levels");
    // The count starts afresh after a refusal.
    EXPECT_EQ(failure([&] { Frame::decodeText(nodes(limit)); }), "");
}

TEST(FrameTest, DecodesTheWorldWithItsCommand) {
    // The text must contain "camFov":50 in just this spelling. The replacement further down
    // searches for these eleven characters, and if they were not found, replace() would throw
    // std::out_of_range.
    std::string world = test::WorldJSON::minimalText();
    Frame frame = Frame::decodeText(frameWithRoot(
        R"({"kind":"canvas","x":0,"y":0,"w":10,"h":10,"drawCmds":[{"op":"scene3d","dw":4,"dh":3,"scene3d":)" + world +
        "}]}"));
    const Command& c = frame.layers[0].root.drawCmds[0];
    ASSERT_TRUE(c.scene3d);
    EXPECT_EQ(c.scene3d->camFov, 50);
    EXPECT_EQ(c.scene3d->camWorld.size(), 16u);
    // A null world decodes as absent, and the command itself remains valid.
    EXPECT_FALSE(Frame::decodeText(frameWithRoot(
        R"({"kind":"canvas","x":0,"y":0,"w":10,"h":10,"drawCmds":[{"op":"scene3d","scene3d":null}]})"))
                     .layers[0].root.drawCmds[0].scene3d);
    // A malformed world fails the whole frame, naming where.
    world.replace(world.find("\"camFov\":50"), 11, "\"camFov\":\"50\"");
    EXPECT_EQ(failure([&] {
                  Frame::decodeText(frameWithRoot(
                      R"({"kind":"canvas","x":0,"y":0,"w":10,"h":10,"drawCmds":[{"op":"scene3d","scene3d":)" +
                      world + "}]}"));
              }),
              "Expected a number at layers[0].root.drawCmds[0].scene3d.camFov, found a text");
}

// Decodes a single command without a frame around it, so error paths start at the command.
Command command(const std::string& json) { return Command::decode(JSONDocument::parse(json)->root(), JSONPath{}); }

TEST(FrameTest, DecodesCommands) {
    Command c = command(R"({"op":"fill","path":{"box":[0,0,10,10]},"paint":{"color":"red"},"rule":"evenodd",
        "group":{"matrix":[1,0,0,1,0,0],"clip":{"d":"M0 0"},"reset":true},"discs":[{"x":1,"y":2,"r":3,"c":"#fff"}],
        "lines":[{"x0":0,"y0":0,"x1":1,"y1":1,"w":2,"c":"#000"}],"ribbonPts":[[0,0],[1,1]],"strings":["a"],"batch":3})");
    EXPECT_EQ(c.op, "fill");
    EXPECT_TRUE(c.evenOdd());
    EXPECT_EQ(c.paint->color, "red");
    EXPECT_TRUE(*c.group->reset);
    EXPECT_EQ(c.group->clip->d, "M0 0");
    EXPECT_EQ(c.discs->at(0).r, 3);
    // The optional s stays empty when it is left out, whereas a disc without c is refused below.
    EXPECT_FALSE(c.discs->at(0).s);
    EXPECT_EQ(c.lines->at(0).w, 2);
    EXPECT_EQ(c.batch, 3);
    // Missing children and an empty list are kept apart: the first gives no value, the second a
    // list with nothing in it.
    EXPECT_FALSE(c.children);
    EXPECT_TRUE(command(R"({"op":"cachedLayer","children":[]})").children);
    // The disc lacks its colour and the line its width. The tests ask just for some error, not for
    // its wording.
    EXPECT_NE(failure([] { command(R"({"op":"discs","discs":[{"x":1,"y":2,"r":3}]})"); }), "");
    EXPECT_NE(failure([] { command(R"({"op":"lines","lines":[{"x0":1,"y0":2,"x1":3,"y1":4,"c":"red"}]})"); }), "");
}

TEST(PathSpecTest, ChoosesTheFirstUsableForm) {
    using V = std::vector<double>;
    auto commands = [](const std::string& json) { return PathSpec::decodeText(json).path().ruzodiCommands(); };
    // The flat form of a path: 1 with x and y moves, 2 with x and y draws a line, and 5 closes.
    V square{1, 0, 0, 2, 10, 0, 2, 10, 10, 2, 0, 10, 5};
    // The path data wins over the box, although both are usable.
    EXPECT_EQ(commands(R"({"d":"M1 1","box":[0,0,10,10]})"), (V{1, 1, 1}));
    // A circle needs at least three numbers, so this one is passed over and the box is taken.
    EXPECT_EQ(commands(R"({"circle":[0,0],"box":[0,0,10,10]})"), square);
    EXPECT_EQ(commands(R"({"roundRect":[0,0,10,10]})"), square);
    // A line with no point before it acts as a move. A relative one, as in the next case, counts
    // from the origin.
    EXPECT_EQ(commands(R"({"d":"  L10 20 L30 40"})"), (V{1, 10, 20, 2, 30, 40}));
    EXPECT_EQ(commands(R"({"d":"l5 5"})"), (V{1, 5, 5}));
    // Empty path data is still a usable form and gives an empty path, not an error.
    EXPECT_EQ(commands(R"({"d":""})"), V{});

    // The sign of a radius does not matter: -5 gives a width of 10. An ellipse with one radius
    // uses it for both axes, and a circle with a fourth number takes that as its vertical radius.
    Path circle = PathSpec::decodeText(R"({"circle":[0,0,-5]})").path();
    EXPECT_NEAR(circle.boundingBox().width, 10, 1e-9);
    Path ellipse = PathSpec::decodeText(R"({"ellipse":[0,0,3]})").path();
    EXPECT_NEAR(ellipse.boundingBox().height, 6, 1e-9);
    Path oval = PathSpec::decodeText(R"({"circle":[0,0,3,1]})").path();
    EXPECT_NEAR(oval.boundingBox().height, 2, 1e-9);
    // The fifth number is the corner radius.
    Path rounded = PathSpec::decodeText(R"({"box":[0,0,10,10,2]})").path();
    std::vector<double> two{2};
    EXPECT_EQ(rounded, Path::roundedBox({0, 0, 10, 10}, two));

    for (const char* json : {"{}", R"({"circle":[0,0]})", R"({"circle":[0,0],"ellipse":[0,0,3]})",
                             R"({"box":[0,0,10],"roundRect":[0,0,10,10]})"})
        EXPECT_EQ(failure([&] { PathSpec::decodeText(json).path(); }), "Invalid Canvas path") << json;
    // Bytes are counted from one, so the X after "M0 0 " is the sixth.
    EXPECT_EQ(failure([] { PathSpec::decodeText(R"({"d":"M0 0 X"})").path(); }), "Invalid SVG command at byte 6");
}

TEST(PathSpecTest, CommandsForScripts) {
    using V = std::vector<double>;
    EXPECT_EQ(PathSpec::commands(R"({"box":[0,0,1,1]})"), (V{1, 0, 0, 2, 1, 0, 2, 1, 1, 2, 0, 1, 5}));
    // Scripts get an empty result for whatever cannot be read, be it broken JSON, a missing form,
    // a wrong type or incomplete path data. No exception gets out.
    for (const char* text : {"not json", "{}", R"({"box":"0"})", R"({"d":"L"})", "undefined"})
        EXPECT_FALSE(PathSpec::commands(text)) << text;
}

} // namespace
} // namespace velbo
