/*
 * Checks what is read about a project for display: frame size, frame rate, description and last
 * change. Most tests write a small project into a temporary folder, build a LibraryMetadata from
 * an item and compare its fields. Values come from project.meta, from literals in the entry file's
 * default export, from the README and from the header comment, with a fixed precedence among them.
 * Modification times are read when the object is built, so tests that set them do so first and
 * construct it afterwards. The text rules behind descriptions are tested directly on strings.
 */
#include "engine/library/LibraryMetadata.hpp"
#include "engine/library/LibraryText.hpp"

#include "tests/support/ProjectFiles.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <fcntl.h>
#include <future>
#include <sys/stat.h>

namespace velbo::test {
namespace {

namespace fs = std::filesystem;

// The export must begin a line to be recognised, so text placed before it has to end in a newline.
std::string exported(const std::string& body) { return "export default defineRuzodi({ " + body + " });\n"; }

// Writes the files before reading them back. With an entry, the item's path is the entry's folder:
// "examples/e/project.tsx" gives "examples/e". Without one it is the last part of folder, which
// matters because a description equal to the folder name is passed over.
LibraryMetadata describe(const TempDir& dir, const Files& files, const std::string& folder = "p",
                         std::optional<std::string> entry = std::nullopt) {
    writeFiles(dir, files);
    std::string name = fs::path(folder).filename().string();
    return LibraryMetadata(LibraryItem{dir.path() / folder, entry, entry ? fs::path(*entry).parent_path().string() : name});
}

// Sets a file's modification time, in seconds since 1970.
void touch(const fs::path& file, long seconds) {
    // The first element is the access time and the second the modification time; both are set
    // alike.
    timespec times[2] = {{seconds, 0}, {seconds, 0}};
    // The flag sets the time of a link itself, not of its target. A failed ASSERT leaves just this
    // helper, and the calling test goes on.
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << file;
}

// Counts from the same origin as touch, so at(300) equals the time that touch(file, 300) sets.
LibraryMetadata::Date at(long seconds) { return LibraryMetadata::Date(std::chrono::seconds(seconds)); }

struct SizeCase {
    const char* name;
    std::optional<std::string> meta; // project.meta, when there is one
    std::string body;                // the default export's object
    // No value means that the field must stay empty, which differs from a default of 1920, 1080 or
    // 60.
    std::optional<int> width, height;
    std::optional<double> fps;
};

// The frame rate is sought in rendering, then preview, then the literal; 60 is the default for
// settings with a version. An fps of 0 in the settings lets the literal 29.97 through but blocks
// the 60, so without a literal nothing is left. Size works alike: [1,2,3] falls to the literals
// 640 by 360, and without them it stays empty instead of becoming 1920 by 1080. A known key of the
// wrong type discards the whole settings file, while null counts as absent and unknown keys are
// ignored.
const SizeCase sizeCases[] = {
    {"version 1 alone", R"({"version":1})", "title: 'x'", 1920, 1080, 60},
    {"an invalid settings fps suppresses 60; the literal follows",
     R"({"version":1,"rendering":{"fps":0}})", "fps: 29.97", 1920, 1080, 29.97},
    {"an invalid settings fps and no literal", R"({"version":1,"rendering":{"fps":0}})", "", 1920, 1080, std::nullopt},
    {"rendering before preview before literal", R"({"rendering":{"fps":24},"preview":{"fps":30}})", "fps: 50",
     std::nullopt, std::nullopt, 24},
    {"preview before literal", R"({"preview":{"fps":30},"rendering":null})", "fps: 50", std::nullopt, std::nullopt, 30},
    {"a frame rate over 1000 is none", std::nullopt, "fps: 1001", std::nullopt, std::nullopt, std::nullopt},
    {"settings size wins over literals", R"({"shared":{"size":[1280,720]}})", "width: 640, height: 360", 1280, 720,
     std::nullopt},
    {"an unusable settings size falls to literals", R"({"version":1,"shared":{"size":[1,2,3]}})",
     "width: 640, height: 360", 640, 360, 60},
    {"an unusable settings size still blocks 1920 by 1080", R"({"version":1,"shared":{"size":[1,2,3]}})", "",
     std::nullopt, std::nullopt, 60},
    {"shared without size gives the default", R"({"version":1,"shared":{}})", "", 1920, 1080, 60},
    {"a quoted width counts", std::nullopt, "width: '1080', height: \"1350\"", 1080, 1350, std::nullopt},
    {"a fractional width is unusable", std::nullopt, "width: 1920.5, height: 1080", std::nullopt, std::nullopt,
     std::nullopt},
    {"a width of 0 is unusable", std::nullopt, "width: 0, height: 1080", std::nullopt, std::nullopt, std::nullopt},
    {"a width over 16384 is unusable", std::nullopt, "width: 16385, height: 1080", std::nullopt, std::nullopt,
     std::nullopt},
    {"canvas 1080p", std::nullopt, "canvas: '1080p'", 1920, 1080, std::nullopt},
    {"the scan stops at the scenes array", std::nullopt, "title: 'T', scenes: [{ id: 'a' }], fps: 30", std::nullopt,
     std::nullopt, std::nullopt},
    {"fps before the scenes array is read", std::nullopt, "title: 'T', fps: 30, scenes: [{ id: 'a' }]", std::nullopt,
     std::nullopt, 30},
    {"template strings, negatives and expressions are no literals", std::nullopt,
     "width: `640`, height: -360, fps: 10 * 3", std::nullopt, std::nullopt, std::nullopt},
    {"a key of the wrong type spoils the whole file", R"({"version":1,"description":7})", "", std::nullopt,
     std::nullopt, std::nullopt},
    {"a version written as text spoils it too", R"({"version":"1"})", "", std::nullopt, std::nullopt, std::nullopt},
    {"shared that is no object spoils it", R"({"version":1,"shared":5})", "", std::nullopt, std::nullopt, std::nullopt},
    {"a size of texts spoils it", R"({"version":1,"shared":{"size":["1920",1080]}})", "width: 64, height: 64", 64, 64,
     std::nullopt},
    {"a top level that is no object", "[1]", "", std::nullopt, std::nullopt, std::nullopt},
    {"null is absent", R"({"version":1,"shared":null,"rendering":{"fps":null},"description":null})", "", 1920, 1080, 60},
    {"an integral version written with a fraction", R"({"version":1.0})", "", 1920, 1080, 60},
    {"unknown keys are ignored", R"({"version":1,"other":[true]})", "", 1920, 1080, 60},
    {"a file that is not JSON is absent", "{version: 1}", "", std::nullopt, std::nullopt, std::nullopt},
};

TEST(LibraryMetadata, SizeAndFrameRate) {
    for (const SizeCase& c : sizeCases) {
        TempDir dir;
        Files files{{"p/project.tsx", exported(c.body)}};
        // Rows without settings get no file at all, which is how the literals are tested on their
        // own.
        if (c.meta) files["p/project.meta"] = *c.meta;
        LibraryMetadata meta = describe(dir, files);
        EXPECT_EQ(meta.width, c.width) << c.name;
        EXPECT_EQ(meta.height, c.height) << c.name;
        // Compared exactly, without a tolerance, so 29.97 must be parsed to the same double that
        // the compiler gives.
        EXPECT_EQ(meta.fps, c.fps) << c.name;
    }
}

TEST(LibraryMetadata, LiteralsOfTheDefaultExport) {
    using Table = std::map<std::string, std::string>;
    // Values are kept as text and converted later, so the Arabic digits stay as written. A
    // repeated key keeps its last value: fps 24, then 25, gives "25". Both makeProject and
    // defineRuzodi are accepted as the call. Reading does not stop at the closing brace: d, which
    // follows a comma, is still found, while c, which follows an opening brace, is not.
    struct Case {
        std::string source;
        Table table;
    } cases[] = {
        {"export default makeProject({title: \"A\", fps: 24, fps: 25})", {{"title", "A"}, {"fps", "25"}}},
        {"  export  default defineRuzodi ( {\n  width: 320,\n  height:180 }", {{"width", "320"}, {"height", "180"}}},
        {"const x = 1; export default defineRuzodi({ title: 'a' })", {}},         // not at a line's start
        {"export default other({ title: 'a' })", {}},
        {"export default defineRuzodi({ title: 'it\\'s' , fps: 30 })", {{"fps", "30"}}}, // escapes are never read
        {"export default defineRuzodi({ a: 1 }); const b = { c: 2 }", {{"a", "1"}}},
        {"export default defineRuzodi({ a: 1 }); x = 3, d: 4 }", {{"a", "1"}, {"d", "4"}}}, // past the brace
        {"export default defineRuzodi({ 名前: '動画', n: ١٢ })", {{"名前", "動画"}, {"n", "١٢"}}},
    };
    for (const Case& c : cases) EXPECT_EQ(LibraryMetadata::literals(c.source), c.table) << c.source;
}

struct DescriptionCase {
    const char* name;
    Files files; // below the project folder "p"
    // Empty when no source gives a usable sentence.
    std::string description;
};

// Rows run from the strongest source to the weakest, and most also hold a weaker one that must
// lose. The winning text is cut to its first sentence: "From meta. More" gives "From meta.". An
// unsuitable candidate does not end the search. A blurb of 'p', the folder's name, yields to the
// title, and so does a README that begins like an import statement.
const DescriptionCase descriptionCases[] = {
    {"settings description first",
     {{"project.meta", R"({"description":"From meta. More","blurb":"Blurb."})"}, {"README.md", "# P: Readme."}},
     "From meta."},
    {"then the settings blurb", {{"project.meta", R"({"blurb":"Blurb here."})"}, {"README.md", "Readme."}}, "Blurb here."},
    {"then the README", {{"README.md", "# Name: A tagline. More"}, {"project.tsx", exported("blurb: 'B.'")}},
     "A tagline."},
    {"then the literal blurb", {{"project.tsx", exported("description: 'D.', blurb: 'B.'")}}, "B."},
    {"then the literal description", {{"project.tsx", exported("description: 'D.', title: 'T'")}}, "D."},
    {"then the header comment", {{"project.tsx", "// project.tsx: Header words.\n" + exported("title: 'T'")}},
     "Header words."},
    {"then the title", {{"project.tsx", exported("title: 'The title'")}}, "The title"},
    {"a candidate equal to the folder name is passed over", {{"project.tsx", exported("blurb: 'p', title: 'T'")}}, "T"},
    {"a code-like candidate is passed over", {{"README.md", "import x from 'y'"}, {"project.tsx", exported("title: 'T'")}},
     "T"},
    {"none", {{"project.tsx", exported("fps: 3")}}, ""},
};

TEST(LibraryMetadata, DescriptionCandidatesInOrder) {
    for (const DescriptionCase& c : descriptionCases) {
        TempDir dir;
        // A default entry file, so that rows about settings or the README need not supply one; a
        // row's own project.tsx replaces it in the loop below.
        Files files{{"p/project.tsx", exported("")}};
        for (const auto& [name, bytes] : c.files) files["p/" + name] = bytes;
        EXPECT_EQ(describe(dir, files).description, c.description) << c.name;
    }
}

// An example takes size and frame rate from the enclosing project's settings but never
// its description, and the settings' time counts for its last change.
TEST(LibraryMetadata, ExampleUnderAnEnclosingProject) {
    TempDir dir;
    Files files{{"p/project.tsx", exported("")},
                {"p/project.meta", R"({"version":1,"shared":{"size":[1080,1920]},"description":"Outer."})"},
                {"p/examples/e/project.tsx", exported("")}};
    // This call is needed for writing the files; its result is replaced once the times are set.
    LibraryMetadata meta = describe(dir, files, "p", "examples/e/project.tsx");
    // The settings are made newer than the entry, so 2000 can come from them alone.
    touch(dir.path() / "p/project.meta", 2000);
    touch(dir.path() / "p/examples/e/project.tsx", 1000);
    meta = LibraryMetadata(LibraryItem{dir.path() / "p", "examples/e/project.tsx", "examples/e"});
    EXPECT_EQ(meta.width, 1080);
    EXPECT_EQ(meta.height, 1920);
    // The version in the enclosing settings brings the default of 60 as well.
    EXPECT_EQ(meta.fps, 60);
    EXPECT_EQ(meta.description, "");
    // The file p/project.tsx keeps its real, far later time, so 2000 also shows that the enclosing
    // project's entry file does not count for the example.
    EXPECT_EQ(meta.modified, at(2000));
    // With settings of its own, the enclosing ones are not read at all.
    dir.write("p/examples/e/project.meta", R"({"description":"Inner."})");
    touch(dir.path() / "p/examples/e/project.meta", 1500);
    meta = LibraryMetadata(LibraryItem{dir.path() / "p", "examples/e/project.tsx", "examples/e"});
    // The inner settings have neither size nor version, and the enclosing 1080 by 1920 does not
    // fill the gap.
    EXPECT_EQ(meta.width, std::nullopt);
    EXPECT_EQ(meta.description, "Inner.");
    // The later of 1000 and 1500. Had the enclosing settings still counted, it would be 2000.
    EXPECT_EQ(meta.modified, at(1500));
}

TEST(LibraryMetadata, EntriesOutsideTheFolderOrOfAnotherNameDescribeNothing) {
    TempDir dir;
    writeFiles(dir, {{"p/project.meta", R"({"version":1})"}, {"p/project.tsx", exported("title: 'T'")},
                     {"p/main.tsx", exported("")}, {"q/project.tsx", exported("title: 'Q'")}, {"q/project.meta", "{\"version\":1}"}});
    fs::create_directory_symlink(dir.path() / "q", dir.path() / "p/linked");
    // The first leaves the folder through "..", the second through a link, and the third stays
    // inside but is not named like a project file. Both folders have settings with a version, so
    // reading either of them would show up as a width of 1920.
    for (const std::string entry : {"../q/project.tsx", "linked/project.tsx", "main.tsx"}) {
        LibraryMetadata meta(LibraryItem{dir.path() / "p", entry, "p"});
        EXPECT_EQ(meta.width, std::nullopt) << entry;
        EXPECT_EQ(meta.description, "") << entry;
        EXPECT_EQ(meta.modified, LibraryMetadata::distantPast) << entry;
    }
    // A folder without an entry file is read as if it had project.tsx.
    EXPECT_EQ(describe(dir, {{"empty/project.meta", R"({"version":1})"}}, "empty").fps, 60);
}

TEST(LibraryMetadata, ReadsOnlyTheFirst64KiB) {
    TempDir dir;
    // 64 KiB are 65536 bytes. The 70000 spaces push fps beyond that, while width and height come
    // before them.
    std::string head = exported("width: 640, height: 360,\n" + std::string(70000, ' ') + "fps: 30");
    LibraryMetadata meta = describe(dir, {{"p/project.tsx", head}});
    EXPECT_EQ(meta.width, 640);
    EXPECT_EQ(meta.fps, std::nullopt);
}

TEST(LibraryMetadata, FilesThatAreNotRegularAreAbsent) {
    TempDir dir;
    writeFiles(dir, {{"elsewhere.meta", R"({"version":1})"}});
    fs::create_directories(dir.path() / "p");
    ASSERT_EQ(::mkfifo((dir.path() / "p/project.tsx").c_str(), 0644), 0);
    ASSERT_EQ(::mkfifo((dir.path() / "p/README.md").c_str(), 0644), 0);
    // The target is a regular file with a version, so following the link would give a frame rate
    // of 60.
    fs::create_symlink(dir.path() / "elsewhere.meta", dir.path() / "p/project.meta");
    // A FIFO with no writer would block a plain read: describing must return at once.
    auto described = std::async(std::launch::async, [&] { return LibraryMetadata(LibraryItem{dir.path() / "p", {}, "p"}); });
    ASSERT_EQ(described.wait_for(std::chrono::seconds(120)), std::future_status::ready);
    LibraryMetadata meta = described.get();
    EXPECT_EQ(meta.fps, std::nullopt); // the linked settings are not read
    EXPECT_EQ(meta.description, "");
}

TEST(LibraryMetadata, LatestSkipsHiddenAndBuildFolders) {
    TempDir dir;
    writeFiles(dir, {{"p/project.tsx", ""}, {"p/src/a.ts", ""}, {"p/.git/x", ""}, {"p/out/x.mp4", ""},
                     {"p/frames/f.png", ""}, {"p/exports/m.mp4", ""}, {"p/node_modules/m/i.js", ""}, {"p/.env", ""}});
    // These are the files and the folder that are not skipped; the skipped ones get the later time
    // 900, so counting any of them would change the result.
    for (const char* name : {"p/project.tsx", "p/src"}) touch(dir.path() / name, 100);
    touch(dir.path() / "p/src/a.ts", 300);
    for (const char* name : {"p/.git/x", "p/out/x.mp4", "p/frames/f.png", "p/exports/m.mp4", "p/node_modules/m/i.js", "p/.env"})
        touch(dir.path() / name, 900);
    touch(dir.path() / "p/src", 5000); // folders never count
    // The link's own time is the present and its target's is 900; either one would exceed the
    // expected 300.
    fs::create_symlink(dir.path() / "p/.env", dir.path() / "p/link");
    // The time of src/a.ts, the newest file that counts.
    EXPECT_EQ(LibraryMetadata::latest(dir.path() / "p"), at(300));
    EXPECT_EQ(LibraryMetadata::latest(dir.path() / "missing"), LibraryMetadata::distantPast);
    std::atomic<bool> cancel{true};
    // Cancelling gives distantPast, the same as a missing folder, whereas LibraryItem::discover
    // fails with an error. Callers must look at their flag to tell the two apart.
    EXPECT_EQ(LibraryMetadata::latest(dir.path() / "p", &cancel), LibraryMetadata::distantPast);
}

// The text rules, each a table of what authors write and the sentence a card shows.
struct TextCase {
    std::string input;
    // No value and an empty string are different results, and the tables keep them apart.
    std::optional<std::string> output;
};

TEST(LibraryMetadata, ReadmeSummary) {
    // A tagline after the heading's colon or middle dot wins, then the first line of a paragraph,
    // then the bare heading. Badges, images and list items are passed over, but a second heading
    // or a code fence before any paragraph leads back to the heading: "# Plain", "## Section",
    // "Text" gives "Plain". U+2028 ends a line too, so "other" is left out. The text is not cut to
    // a sentence here: "A tagline. More" stays whole.
    const TextCase cases[] = {
        {"# Name: A tagline. More\n\nA paragraph.", "A tagline. More"},
        {"# Name：全角", "全角"},
        {"# Name · dotted tagline", "dotted tagline"},
        {"# Plain\n[![badge](x)](y)\n![img](z)\n\nThe paragraph.\nNext.", "The paragraph."},
        {"# Plain\n## Section\nText", "Plain"},
        {"# Plain\n```\ncode\n```\nText", "Plain"},
        {"- item\n  Paragraph line  ", "Paragraph line"},
        {"- a\n* b\n> c\n| d |\n<e>", std::nullopt},
        {"\t# Heading after tab\r\n\x0bline\xe2\x80\xa8other", "line"},
        {"", std::nullopt},
        {"\n\n", std::nullopt},
    };
    for (const TextCase& c : cases) EXPECT_EQ(LibraryText::readmeSummary(c.input), c.output) << c.input;
}

TEST(LibraryMetadata, HeaderComment) {
    const TextCase cases[] = {
        {"// First line\n// second line\n//   third\nexport default 1", "First line second line third"},
        {"// scene.tsx: A label is removed", "A label is removed"},
        {"// P12 intro-card: Numbered label", "Numbered label"},
        {"// Copyright 2024 Someone", std::nullopt},
        {"// SPDX-License-Identifier: MIT", std::nullopt},
        {"//@ts-nocheck", std::nullopt},
        {"// TODO fix", std::nullopt},
        {"// TODOs are listed", "TODOs are listed"},
        {"/* Brief\nSubject: The subject; more\n*/", "The subject"},
        {"/* Brief\nNo subject line */\n// not leading", ""},
        {"const x = 1;\n// later", ""},
        {"\n\n  // Indented first", "Indented first"},
    };
    for (const TextCase& c : cases) EXPECT_EQ(LibraryText::header(c.input), c.output) << c.input;
}

TEST(LibraryMetadata, SummaryCutsToOneSentence) {
    // 200 user-perceived characters, each several code points: Chinese and emoji with skin tones.
    std::string long200, long180;
    for (int i = 0; i < 200; ++i) long200 += i % 2 ? "字" : "\xf0\x9f\x91\x8b\xf0\x9f\x8f\xbd";
    // At 8 bytes and two code points each, this is longer than long200 in both measures (1440
    // against 1100 bytes, 360 against 300 code points) and still must not be cut, so the limit has
    // to count whole characters.
    for (int i = 0; i < 180; ++i) long180 += "\xf0\x9f\x91\x8d\xf0\x9f\x8f\xbf";
    std::string cut;
    // The first 179 characters of long200; the ellipsis added in the table makes 180. The pattern
    // must stay the same as in the loop that builds long200.
    for (int i = 0; i < 179; ++i) cut += i % 2 ? "字" : "\xf0\x9f\x91\x8b\xf0\x9f\x8f\xbd";
    // A full stop ends the sentence when a space follows, so "1.5" does not; the Chinese marks
    // need no space. A remark in brackets that names a file is dropped, a plain one stays. Text
    // that looks like code gives an empty string, but the check applies to the cut sentence: "Fine
    // here. Then {braces}" keeps "Fine here.".
    const TextCase cases[] = {
        {"1.5 is out. Next", "1.5 is out."},
        {"  Hello world!  Again", "Hello world!"},
        {"What? Yes", "What?"},
        {"中文句子。后面", "中文句子。"},
        {"问题？后面", "问题？"},
        {"No end mark", "No end mark"},
        {"See docs (read README.md first) now. Then", "See docs now."},
        {"Keeps (plain remark) here.", "Keeps (plain remark) here."},
        {"import x from 'y'. Text", ""},
        {"const a = 1", ""},
        {"Uses `code` here.", ""},
        {"An arrow => here.", ""},
        {"A { brace.", ""},
        {"Imports are fine.", "Imports are fine."},
        {"Fine here. Then {braces}", "Fine here."},
        {long200, cut + "\xe2\x80\xa6"},
        {long180, long180},
        {"", ""},
    };
    // Each row has an output, so it can be dereferenced; summary signals nothing usable with an
    // empty string.
    for (const TextCase& c : cases) EXPECT_EQ(LibraryText::summary(c.input), *c.output) << c.input;
}

} // namespace
} // namespace velbo::test
