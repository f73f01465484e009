/*
 * Tests the Studio skill from its files on disk up to the replies a client receives. Temporary
 * folders are loaded into a result that carries either a skill or a failure text, and the skill is
 * then asked for its entry, resources, directories, contents and guide. Two tests send the same
 * kinds of question through an MCP conversation, which gets the loaded result from a callback. The
 * last one loads the guide that ships in the bundle.
 */
#include "support/MCPConversation.hpp"

#include "engine/base/Sha256.hpp"
#include "studio/mcp/StudioMCPControls.hpp"
#include "tests/support/RunVelbo.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace velbo::test {
namespace {

using json = nlohmann::json;

const std::string frontMatter = "---\nname: velbo-studio\ndescription: Make films.\n---\n";

// A "Skills" folder with the three files; SKILL.md's text given.
struct SkillFolder {
    TempDir dir;
    // The defaults form a valid folder around the given SKILL.md, so a test that breaks one file
    // knows the failure comes from that file.
    explicit SkillFolder(const std::string& skill, const std::string& editing = "# Editing\n") {
        dir.write("Skills/velbo-studio/SKILL.md", skill);
        dir.write("Skills/velbo-studio/references/editing.md", editing);
        dir.write("Skills/velbo-studio/references/review.md", "# Review\n");
    }
    std::filesystem::path skills() const { return dir.path() / "Skills"; }
};

// An empty string means the folder loaded.
std::string loadFailure(const std::filesystem::path& skills) { return StudioSkill::load(skills).failure; }

// The front matter must open on the very first byte, use bare line feeds and close with a line of
// exactly three dashes, though that line may end the file without a newline. The name must be
// velbo-studio, and the description needs a space after its colon and some text. A body is
// optional.
TEST(StudioSkill, FrontMatterRules) {
    const std::string invalid = "Invalid Studio SKILL.md frontmatter";
    const std::pair<std::string, std::string> cases[] = {
        {frontMatter + "# Guide\n", ""},
        {frontMatter, ""},
        {"---\nname: velbo-studio\ndescription: x\n---", ""},
        {"---\r\nname: velbo-studio\r\ndescription: Make films.\r\n---\r\n", invalid},
        {"\n" + frontMatter, invalid},
        {"---\nname: velbo-studio\ndescription: \n---\n", invalid},
        {"---\nname: velbo-studio\ndescription:x\n---\n", invalid},
        {"---\nname: other\ndescription: x\n---\n", invalid},
        {"---\nname: velbo-studio\ndescription: x\n", invalid},
        {"---\nname: velbo-studio\ndescription: x\n--- \n", invalid},
        {"", invalid},
    };
    for (const auto& [text, failure] : cases) {
        SkillFolder folder(text);
        // Dumping the text as JSON escapes its line breaks, so a failing case prints on one line
        // and a stray carriage return or newline can be seen.
        EXPECT_EQ(loadFailure(folder.skills()), failure) << json(text).dump();
    }
    SkillFolder good(frontMatter);
    EXPECT_EQ(StudioSkill(good.skills()).description(), "Make films.");
}

// A folder that does not exist and an empty path give the same message. A missing file inside an
// existing folder is reported by name instead, so the test checks the start of the text and the
// file name rather than the whole path.
TEST(StudioSkill, LoadFailures) {
    TempDir empty;
    EXPECT_EQ(loadFailure(empty.path() / "Skills"), "Missing Studio skills");
    EXPECT_EQ(loadFailure({}), "Missing Studio skills");
    // In UTF-8 the byte E9 opens a three-byte sequence, and the newline after it cannot continue
    // one, so the file is refused.
    SkillFolder latin1(frontMatter, "caf\xe9\n");
    EXPECT_EQ(loadFailure(latin1.skills()), "Skill file must be UTF-8");
    SkillFolder partial(frontMatter);
    std::filesystem::remove(partial.skills() / "velbo-studio/references/review.md");
    std::string failure = loadFailure(partial.skills());
    EXPECT_TRUE(failure.starts_with("Cannot read ")) << failure;
    EXPECT_NE(failure.find("review.md"), std::string::npos) << failure;
}

TEST(StudioSkill, EntryResourcesAndContents) {
    // The accented letter, the dot and the Chinese characters take two or three bytes each: 15
    // characters become 21 bytes, which keeps a character count from passing as the size.
    const std::string editing = "# Édition · 编辑\n";
    SkillFolder folder(frontMatter + "body\n", editing);
    StudioSkill skill(folder.skills());
    json entry = skill.entry();
    EXPECT_EQ(entry["uri"], "skill://velbo-studio/SKILL.md");
    EXPECT_EQ(entry["frontmatter"], json({{"name", "velbo-studio"}, {"description", "Make films."}}));
    ASSERT_EQ(entry["resources"].size(), 3u);
    EXPECT_EQ(entry["resources"][1]["uri"], "skill://velbo-studio/references/editing.md");
    EXPECT_EQ(entry["resources"][1]["size"], editing.size()); // bytes, not characters
    for (const json& resource : entry["resources"]) {
        std::string digest = resource["digest"];
        // The prefix "sha256:" has 7 characters and the hexadecimal digest 64, which makes 71.
        EXPECT_EQ(digest.size(), 71u);
        EXPECT_TRUE(digest.starts_with("sha256:"));
    }
    EXPECT_EQ(entry["resources"][1]["digest"], "sha256:" + Sha256::hex(Sha256::digest(editing)));

    // The 5 added to the front matter's size is the length of "body\n".
    EXPECT_EQ(skill.resources()[0], json::parse(R"({"uri":"skill://velbo-studio/SKILL.md","name":"velbo-studio",
        "description":"Make films.","mimeType":"text/markdown","size":)" + std::to_string(frontMatter.size() + 5) + "}"));
    EXPECT_EQ(skill.resources()[2]["name"], "review.md");

    // A directory lists its direct children: the root shows SKILL.md and the references folder,
    // not the two files inside that folder. The URI must match exactly, so a trailing slash finds
    // nothing.
    auto root = skill.directory("skill://velbo-studio");
    ASSERT_TRUE(root);
    EXPECT_EQ((*root)[0], skill.resources()[0]);
    EXPECT_EQ((*root)[1], json::parse(R"({"uri":"skill://velbo-studio/references","name":"references","mimeType":"inode/directory"})"));
    auto references = skill.directory("skill://velbo-studio/references");
    ASSERT_TRUE(references);
    EXPECT_EQ(*references, json::array({skill.resources()[1], skill.resources()[2]}));
    EXPECT_FALSE(skill.directory("skill://velbo-studio/"));

    EXPECT_EQ(skill.content("skill://velbo-studio/references/editing.md"),
              json({{"uri", "skill://velbo-studio/references/editing.md"}, {"mimeType", "text/markdown"}, {"text", editing}}));
    // A directory has no content to read, and the file name in a URI is case-sensitive.
    EXPECT_FALSE(skill.content("skill://velbo-studio/references"));
    EXPECT_FALSE(skill.content("skill://velbo-studio/skill.md"));

    // Without a path the guide answers with SKILL.md. Otherwise the arguments must be a single
    // "path" string naming one of the skill's files relative to its folder; an unknown key, an
    // extra key or a leading slash is refused.
    EXPECT_EQ(skill.guide(json::object()), frontMatter + "body\n");
    EXPECT_EQ(skill.guide(json{{"path", "references/review.md"}}), "# Review\n");
    for (const char* refused : {R"({"path":"x"})", R"({"path":7})", R"({"file":"SKILL.md"})",
                                R"({"path":"SKILL.md","more":1})", R"({"path":"/SKILL.md"})"})
        EXPECT_FALSE(skill.guide(json::parse(refused))) << refused;
}

TEST(StudioSkill, MethodsThroughTheConnection) {
    SkillFolder folder(frontMatter);
    // A static can be used in the callback without a capture, and the reference it returns stays
    // valid for the whole conversation. The assignment is a separate statement because a static's
    // initialiser runs once, while a repeated run of this test has a new folder to load.
    static StudioSkill::Loaded loaded;
    loaded = StudioSkill::load(folder.skills());
    MCPConversation talk(nullptr, []() -> const StudioSkill::Loaded& { return loaded; });
    // The extra text is placed directly before "_meta", so it must be empty or end with a comma,
    // as in {"uri":7,"_meta":...}.
    auto stateless = [](const std::string& extra) { return "{" + extra + R"("_meta":)" + statelessMeta + "}"; };
    // The first two URIs name directories that do exist, but getting a skill takes the URI of its
    // SKILL.md and reading a resource takes a file. The third request has a number where the URI
    // belongs, which gets its own message.
    talk.send(request("1", "skills/get", stateless(R"("uri":"skill://velbo-studio",)")));
    talk.send(request("2", "resources/read", stateless(R"("uri":"skill://velbo-studio/references",)")));
    talk.send(request("3", "resources/directory/read", stateless(R"("uri":7,)")));
    talk.send(request("4", "skills/get", stateless(R"("uri":"skill://velbo-studio/SKILL.md",)")));
    talk.send(request("5", "skills/list", stateless("")));
    auto replies = talk.end();
    ASSERT_EQ(replies.size(), 5u);
    EXPECT_EQ(replies[0], errorReply("1", -32602, "Unknown skill or resource URI for skills/get"));
    EXPECT_EQ(replies[1], errorReply("2", -32602, "Unknown skill or resource URI for resources/read"));
    EXPECT_EQ(replies[2], errorReply("3", -32602, "Expected uri"));
    json skill = json::parse(replies[3])["result"];
    EXPECT_EQ(skill["skill"], loaded.skill->entry());
    // 300000 milliseconds are five minutes.
    EXPECT_EQ(skill["ttlMs"], 300000);
    EXPECT_EQ(json::parse(replies[4])["result"]["skills"], json::array({loaded.skill->entry()}));
}

// Without its files the server still runs: every skill method answers -32603 and the
// guide tool reports why.
TEST(StudioSkill, MissingFolderAnswersEveryMethod) {
    static const StudioSkill::Loaded missing = StudioSkill::load({});
    MCPConversation talk(nullptr, []() -> const StudioSkill::Loaded& { return missing; });
    // The URI is one that a loaded skill would answer, so the errors below come from the missing
    // files and not from the parameters.
    const std::string params = R"({"uri":"skill://velbo-studio/SKILL.md","_meta":)" + statelessMeta + "}";
    std::vector<std::string> expected;
    int id = 0;
    for (const char* method : {"skills/list", "skills/get", "resources/list", "resources/read", "resources/directory/read"}) {
        talk.send(request(std::to_string(++id), method, params));
        expected.push_back(errorReply(std::to_string(id), -32603, "Cannot load bundled Studio skill"));
    }
    // Comparing the whole list also checks that there is one reply per request, in the order sent.
    EXPECT_EQ(talk.end(), expected);
    EXPECT_EQ(missing.failure, "Missing Studio skills");
    try {
        // Called directly, the tool throws, and the error carries the load failure itself, where
        // the methods above give a general message.
        StudioSkill::tool(missing, json::object());
        ADD_FAILURE() << "the guide tool answered without its files";
    } catch (const RuzodiError& error) {
        EXPECT_EQ(error.description(), "Missing Studio skills");
    }
}

// The guide shipped in the bundle loads, and SKILL.md stays short enough to read first.
TEST(StudioSkill, BundledGuideLoads) {
    const auto& bundled = StudioSkill::bundled();
    ASSERT_TRUE(bundled.skill) << bundled.failure;
    // SKILL.md comes first among the files, as it does among the resources.
    const std::string& text = bundled.skill->files()[0].text;
    EXPECT_LT(std::count(text.begin(), text.end(), '\n'), 150);
    for (const char* tool : {"velbo_status", "velbo_seek", "velbo_still", "velbo_outline", "velbo_listen",
                             "velbo_playback", "velbo_reload", "velbo_check", "velbo_skill"})
        EXPECT_NE(text.find(tool), std::string::npos) << tool;
}

} // namespace
} // namespace velbo::test
