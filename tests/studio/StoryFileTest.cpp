/*
 * Checks how story.json is found beside the entry, validated and turned into a StoryGraph. Small
 * JSON builders make a document that passes, and the cases bend it to break a chosen rule. The
 * result becomes a setup function that writes story.json into a temporary project; built then
 * loads the graph, and the test compares its warning or its contents. A refused file shows up as a
 * warning on a graph that still has its chapters. When a document holds two faults, the message
 * tells which rule runs first.
 */
#include "studio/preview/StoryFile.hpp"
#include "studio/preview/StoryGraph.hpp"

#include "tests/support/RunVelbo.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <sys/stat.h>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

namespace velbo {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::TempDir;

// A thirty-second project of three ten-second scenes.
const std::vector<RuzodiProject::Scene> scenes{{"s0", "开场", 0, 10}, {"s1", "转折", 10, 10}, {"s2", "结尾", 20, 10}};

// Fills every field but the id and time with a value the loader accepts, so a case that changes
// one field is refused for that field and nothing else.
json node(const std::string& id, double at) {
    return {{"id", id}, {"at", at}, {"title", "t"}, {"before", "b"}, {"why", "w"}, {"after", "a"}, {"lenses", {"cause"}}};
}

json document(json nodes, json links = json::array()) {
    return {{"version", 2}, {"nodes", std::move(nodes)}, {"links", std::move(links)}};
}

json link(const std::string& from, const std::string& to, const std::string& relation = "cause") {
    return {{"from", from}, {"to", to}, {"relation", relation}, {"note", "n"}};
}

// Two nodes a (at 3) and b (at 5) and the given links.
json linked(json links) { return document({node("a", 3), node("b", 5)}, std::move(links)); }

// The project folder with a "main.tsx" entry; `setup` writes what the case needs.
StoryGraph built(const TempDir& dir, const std::function<void(const TempDir&)>& setup,
                 const std::optional<std::string>& entry = "main.tsx") {
    // Setup has to come first, since the load reads what it wrote. The duration of 30 equals the
    // end of the last scene, so a node at 30 is already out of range.
    setup(dir);
    return StoryGraph::load(dir.path(), entry, 30, scenes, {}, {});
}

// The document is serialised when the setup is made, not when it runs, so the lambda owns its text
// and can outlive the json value.
std::function<void(const TempDir&)> story(const json& doc) {
    return [text = doc.dump()](const TempDir& dir) { dir.write("story.json", text); };
}
std::function<void(const TempDir&)> storyText(std::string text) {
    return [text = std::move(text)](const TempDir& dir) { dir.write("story.json", text); };
}
// The document arrives by value, so the change edits a separate copy and is finished before story
// turns it into text.
std::function<void(const TempDir&)> with(json doc, const std::function<void(json&)>& change) {
    change(doc);
    return story(doc);
}

// The order under test is version, threads, nodes, links. A document with version 3 and a node at
// 40 s must report the version; two threads with the same id and that same node must report the
// threads.
TEST(StoryFile, WarningsInRuleOrder) {
    const std::string prefix = "story.json 未载入 · ";
    const std::string badJSON = prefix + "请检查 JSON 格式和节点字段";
    const std::string size = prefix + "需要不超过 2 MiB 的普通文件";
    // Trailing spaces are legal JSON whitespace, so the text still parses at exactly maxBytes, and
    // one more space makes its size the sole reason for refusal.
    std::string padded = document(json::array()).dump();
    padded.resize(StoryFile::maxBytes, ' ');
    // Declared outside the loop so that the target of the escaping symlink still exists when its
    // case runs. The document in it is valid, which leaves its location as the cause of the
    // warning.
    TempDir outside;
    outside.write("story.json", document(json::array()).dump());

    struct Case {
        std::string name;
        std::function<void(const TempDir&)> setup;
        std::optional<std::string> warning;
    };
    // Version 2.0 passes as 2, while 2.5 is a format error rather than a wrong version. Node times
    // form a half-open range: 0 passes, 30 and -0.5 do not.
    std::vector<Case> cases = {
        {"no file", [](const TempDir&) {}, std::nullopt},
        {"version 1", storyText(R"({"version":1,"nodes":[],"links":[]})"), prefix + "结构文件需要 version 2"},
        {"version 2.0", storyText(R"({"version":2.0,"nodes":[],"links":[]})"), std::nullopt},
        {"version 2.5", storyText(R"({"version":2.5,"nodes":[],"links":[]})"), badJSON},
        {"no links", storyText(R"({"version":2,"nodes":[]})"), badJSON},
        {"null links", storyText(R"({"version":2,"nodes":[],"links":null})"), badJSON},
        {"null optional keys, unknown keys",
         storyText(R"({"version":2,"summary":null,"threads":null,"nodes":[],"links":[],"extra":{"x":1}})"), std::nullopt},
        {"not JSON", storyText("{version: 2"), badJSON},
        {"a list", storyText("[]"), badJSON},
        {"one byte over", storyText(padded + " "), size},
        {"exactly the limit", storyText(padded), std::nullopt},
        {"a folder", [](const TempDir& dir) { fs::create_directory(dir.path() / "story.json"); }, size},
        {"a link inside",
         [](const TempDir& dir) {
             dir.write("real.json", document(json::array()).dump());
             fs::create_symlink(dir.path() / "real.json", dir.path() / "story.json");
         },
         std::nullopt},
        {"a link outside",
         [&](const TempDir& dir) { fs::create_symlink(outside.path() / "story.json", dir.path() / "story.json"); },
         prefix + "Path escapes project: story.json"},
        {"at the duration", story(document({node("n1", 30)})), prefix + "节点 n1 的 at 超出工程时长"},
        {"at below 0", story(document({node("n1", -0.5)})), prefix + "节点 n1 的 at 超出工程时长"},
        {"at 0", story(document({node("n1", 0)})), std::nullopt},
        {"empty thread, no threads", with(document({node("n1", 1)}), [](json& d) { d["nodes"][0]["thread"] = ""; }),
         prefix + "节点 n1 引用了未定义的线索 "},
        {"declared thread", with(document({node("n1", 1)}), [](json& d) {
             d["threads"] = {{{"id", "main"}, {"title", "主线"}}};
             d["nodes"][0]["thread"] = "main";
         }), std::nullopt},
        {"repeated id", story(document({node("n1", 5), node("n1", 3)})), prefix + "节点 ID 不能为空或重复"},
        {"blank id", story(document({node("  ", 5)})), prefix + "节点 ID 不能为空或重复"},
        {"blank why", with(document({node("n1", 1)}), [](json& d) { d["nodes"][0]["why"] = " \n\u3000"; }),
         prefix + "节点 n1 需要标题、镜头证据和变化前后的判断"},
        {"no lens", with(document({node("n1", 1)}), [](json& d) { d["nodes"][0]["lenses"] = json::array(); }),
         prefix + "节点 n1 需要至少一个分析维度，维度不能重复"},
        {"a lens twice",
         with(document({node("n1", 1)}), [](json& d) { d["nodes"][0]["lenses"] = {"emotion", "emotion"}; }),
         prefix + "节点 n1 需要至少一个分析维度，维度不能重复"},
        {"capital lens", with(document({node("n1", 1)}), [](json& d) { d["nodes"][0]["lenses"] = {"Emotion"}; }),
         badJSON},
        {"first broken node in time order",
         with(document({node("late", 9), node("early", 2)}),
              [](json& d) {
                  // In the file late (9 s) precedes early (2 s), and each is broken in its own
                  // way. The message names early, so nodes are checked in time order, not file
                  // order.
                  d["nodes"][0]["title"] = "";
                  d["nodes"][1]["lenses"] = json::array();
              }),
         prefix + "节点 early 需要至少一个分析维度，维度不能重复"},
        {"bad thread before bad node", with(document({node("n1", 40)}), [](json& d) {
             d["threads"] = {{{"id", "x"}, {"title", "X"}}, {{"id", "x"}, {"title", "Y"}}};
         }), prefix + "线索名和 ID 不能为空，ID 必须唯一"},
        {"wrong version before all", with(document({node("n1", 40)}), [](json& d) { d["version"] = 3; }),
         prefix + "结构文件需要 version 2"},
        {"link between equal times", story(document({node("a", 4), node("b", 4)}, {link("a", "b")})),
         prefix + "关系 a → b 必须指向更晚的节点"},
        {"link backwards", story(linked({link("b", "a")})), prefix + "关系 b → a 必须指向更晚的节点"},
        {"link to nothing", story(linked({link("a", "x")})), prefix + "关系 a → x 引用了未定义的节点"},
        {"blank note", with(linked({link("a", "b")}), [](json& d) { d["links"][0]["note"] = " "; }),
         prefix + "关系 a → b 需要说明"},
        {"relation repeated", story(linked({link("a", "b"), link("a", "b", "echo"), link("a", "b")})),
         prefix + "关系 a → b 重复标注了「导致」"},
        {"two relations of one pair", story(linked({link("a", "b"), link("a", "b", "echo")})), std::nullopt},
        {"unknown relation", story(linked({link("a", "b", "Cause")})), badJSON},
        {"bad node before bad link", story(document({node("a", 40)}, {link("a", "a")})),
         prefix + "节点 a 的 at 超出工程时长"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        StoryGraph graph = built(dir, c.setup);
        if (graph.warning) std::cout << *graph.warning << "\n"; // the log reads as the table of messages
        EXPECT_EQ(graph.warning, c.warning) << c.name;
        // Chapters come from the scenes given to load, so all three remain even when the story
        // file is refused.
        EXPECT_EQ(graph.chapters.size(), 3u) << c.name;
        if (graph.warning) {
            // Nothing is half loaded: valid nodes are dropped along with the broken one.
            EXPECT_TRUE(graph.nodes.empty() && graph.links.empty() && graph.indexByID.empty()) << c.name;
        }
    }
}

TEST(StoryFile, BesideTheEntryAndInsideTheProject) {
    EXPECT_EQ(StoryFile::path("main.tsx"), "story.json");
    EXPECT_EQ(StoryFile::path("src/film/main.tsx"), "src/film/story.json");
    EXPECT_EQ(StoryFile::path(std::nullopt), "story.json");

    TempDir dir;
    dir.write("src/story.json", document({node("n1", 1)}).dump());
    EXPECT_EQ(built(dir, [](const TempDir&) {}, "src/main.tsx").nodes.size(), 1u);
    EXPECT_TRUE(built(dir, [](const TempDir&) {}, "main.tsx").nodes.empty());
    // The entry's folder climbs out of the project, so the path is refused; the message gives the
    // bare file name, not the climbing path.
    EXPECT_EQ(built(dir, [](const TempDir&) {}, "../elsewhere/main.tsx").warning,
              "story.json 未载入 · Path escapes project: story.json");
}

TEST(StoryFile, FifoIsRefusedWithoutWaiting) {
    TempDir dir;
    // Opening a FIFO for reading normally blocks until a writer appears, and here none does. A
    // loader that opened it that way would hang the test instead of failing it.
    ASSERT_EQ(::mkfifo((dir.path() / "story.json").c_str(), 0600), 0);
    EXPECT_EQ(built(dir, [](const TempDir&) {}).warning, "story.json 未载入 · 需要不超过 2 MiB 的普通文件");
}

TEST(StoryFile, LoadedGraph) {
    TempDir dir;
    // The file order c, a, b, z differs from the expected z, a, b, c. Nodes a and b share one time
    // to show that the sort is stable, and lie 5e-8 s before the chapter start at 10, inside the
    // tolerance.
    json doc = document({node("c", 25), node("a", 9.99999995), node("b", 9.99999995), node("z", 2)},
                        {link("a", "c", "converge"), link("z", "c"), link("z", "a", "echo")});
    doc["summary"] = "\n  两人  和解  \n";
    doc["threads"] = {{{"id", "t1"}, {"title", " 主线 "}}};
    doc["nodes"][0]["thread"] = "t1";
    doc["ignored"] = true;
    StoryGraph graph = built(dir, story(doc));
    ASSERT_FALSE(graph.warning) << *graph.warning;

    std::vector<std::string> ids;
    for (const auto& n : graph.nodes) ids.push_back(n.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"z", "a", "b", "c"})) << "time order, file order among equals";
    // The index holds positions in the sorted nodes: c is written first in the file yet maps to 3.
    EXPECT_EQ(graph.indexByID, (std::map<std::string, int>{{"z", 0}, {"a", 1}, {"b", 2}, {"c", 3}}));
    EXPECT_EQ(graph.summary, "两人  和解");
    EXPECT_EQ(graph.threads, (std::vector<StoryGraph::Thread>{{"t1", " 主线 "}}));
    EXPECT_EQ(graph.nodes[3].threadTitle, " 主线 ");

    // Within 1e-7 s of a chapter's start counts as inside it.
    ASSERT_EQ(graph.chapters[0].nodes.size(), 1u);
    ASSERT_EQ(graph.chapters[1].nodes.size(), 2u);
    EXPECT_EQ(graph.chapters[1].nodes[0].id, "a");
    EXPECT_EQ(graph.chapters[2].nodes[0], graph.nodes[3]);

    EXPECT_EQ(graph.outgoingByID.at("z").size(), 2u);
    EXPECT_EQ(graph.incomingByID.at("c"), (std::vector<StoryGraph::Link>{graph.links[0], graph.links[1]}));
    // A node without links has no key at all rather than an empty list, so at() would throw for b.
    EXPECT_FALSE(graph.incomingByID.contains("b"));
    EXPECT_FALSE(graph.outgoingByID.contains("b"));
    ASSERT_NE(graph.node("c"), nullptr);
    EXPECT_EQ(graph.node("c")->title, "t");
    EXPECT_EQ(graph.node("missing"), nullptr);

    EXPECT_EQ(graph, built(dir, [](const TempDir&) {})) << "the same folder builds an equal graph";

    json blank = document(json::array());
    blank["summary"] = " \n ";
    TempDir other;
    EXPECT_FALSE(built(other, story(blank)).summary);
}

TEST(StoryFile, LinkCodedForm) {
    StoryGraph::Link converge{"a", "b", StoryGraph::Relation::converge, "合流"};
    // Parsing before comparing keeps the check independent of key order and spacing in the encoded
    // text.
    json coded = json::parse(converge.encoded());
    EXPECT_EQ(coded, (json{{"from", "a"}, {"to", "b"}, {"relation", "converge"}, {"note", "合流"}}));

    // Decoded again through a document, the link is the same.
    json doc = linked(json::array({coded}));
    EXPECT_EQ(StoryFile::decode(doc.dump()).links, (std::vector<StoryGraph::Link>{converge}));
}

} // namespace
} // namespace velbo
