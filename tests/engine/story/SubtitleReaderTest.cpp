#include "engine/story/SubtitleReader.hpp"

#include "engine/bindings/RuzodiProject.hpp"
#include "tests/engine/story/StoryFixture.hpp"
#include "tests/support/CompileAhead.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace velbo::test {
namespace {

TEST(SubtitleReader, SubRipBlocks) {
    const std::string hello = "1\n00:00:01,000 --> 00:00:02,500\nHello\n";
    struct Case {
        std::string text;
        double duration;
        std::string lines;
    };
    const Case cases[] = {
        {hello, 10, "Hello@1-2.5"},
        {"1\r\n00:00:01,000 --> 00:00:02,500\r\nHello\r\n\r\n2\r\n00:00:03,000 --> 00:00:04,000\r\nBye\r\n", 10, "Hello@1-2.5 | Bye@3-4"},
        // Time stamps: a point for the comma, one hour digit, a doubled colon.
        {"00:01:02,500 --> 00:01:03.25\na", 100, "a@62.5-63.25"},
        {"0:00:01,000 --> 1:00:00,000\na", 4000, "a@1-3600"},
        {"00::00:01,000 --> 00:00:02,000\na", 10, "a@1-2"},
        // Two fields, a minute or second of 60, a negative hour: the block goes.
        {"00:01,000 --> 00:02,000\na", 10, ""},
        {"00:60:01,000 --> 01:00:02,000\na", 10000, ""},
        {"00:00:60,000 --> 00:01:02,000\na", 100, ""},
        {"-1:00:01,000 --> 00:00:02,000\na", 10, ""},
        // The arrow needs its spaces and nothing may follow the end stamp.
        {"00:00:01,000-->00:00:02,000\na", 10, ""},
        {"00:00:01,000 --> 00:00:02,000 align:start\na", 10, ""},
        // Text: lines joined by one space, spaces and tabs trimmed; blank text drops the block.
        {"7\n00:00:01,000 --> 00:00:02,000\n \tTwo\nlines\t \n", 10, "Two lines"
                                                                     "@1-2"},
        {"00:00:01,000 --> 00:00:02,000\n  \n\t", 10, ""},
        // Only the first timing line counts, even when the second one would do.
        {"x --> y\n00:00:01,000 --> 00:00:02,000\na", 10, ""},
        // Start at or after the end, or at or after the duration; an end past it is cut.
        {"00:00:02,000 --> 00:00:02,000\na", 10, ""},
        {"00:00:10,000 --> 00:00:12,000\na\n\n00:00:09,000 --> 00:00:12,000\nb", 10, "b@9-10"},
        // A bad block in the middle is dropped, the others kept in file order.
        {"00:00:05,000 --> 00:00:06,000\nlate\n\nnonsense\n\n00:00:01,000 --> 00:00:02,000\nearly", 10, "late@5-6 | early@1-2"},
        // Bare carriage returns make one line: no cue.
        {"1\r00:00:01,000 --> 00:00:02,500\rHello\r", 10, ""},
        {"", 10, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(show(SubtitleReader::srt(c.text, c.duration)), c.lines) << c.text;
}

const std::string srtHello = "1\n00:00:01,000 --> 00:00:02,500\nHello\n";

struct ReadCase {
    std::string what;
    StoryFolder folder;
    std::string lines;
    double duration = 10;
    std::string scenes = wholeScene(10);
    std::string entry = "project.ts";
};

std::string json(const std::string& items) { return "[" + items + "]"; }

TEST(SubtitleReader, SourcesOfAProject) {
    const std::string twoScenes = "[{ id: 'a', name: 'A', start: 0, duration: 4 }, { id: 'b', name: 'B', start: 4, duration: 6 }]";
    const std::string oddScenes = "[{ id: 'a', name: '..', start: 0, duration: 2 }, { id: 'b', name: 'x/y', start: 2, duration: 2 },"
                                  " { id: 'c', name: 'C', start: 4, duration: 6 }]";
    const ReadCase cases[] = {
        {"milliseconds", {{{"media/subtitles.json", json(R"({"from":1000,"to":2500,"text":"你好"})")}}}, "你好@1-2.5", 10},
        {"seconds in a longer project", {{{"media/subtitles.json", json(R"({"from":1000,"to":2500,"text":"你好"})")}}}, "", 30, wholeScene(30)},
        {"exactly a hundred times is seconds", {{{"media/subtitles.json", json(R"({"from":1,"to":1000,"text":"a"})")}}}, "a@1-10"},
        {"clipped, late and backwards items",
         {{{"media/subtitles.json", json(R"({"from":8,"to":12,"text":"cut"},{"from":10,"to":11,"text":"late"},)"
                                         R"({"from":3,"to":3,"text":"empty span"},{"from":-1,"to":1,"text":"early"},)"
                                         R"({"from":4.5,"to":5,"text":"decimal"})")}}},
         "cut@8-10 | decimal@4.5-5"},
        {"text before lines",
         {{{"media/subtitles.json", json(R"({"from":1,"to":2,"text":"t","lines":["l"]},{"from":2,"to":3,"text":"","lines":["l"]},)"
                                         R"({"from":3,"to":4,"lines":["one","two"]},{"from":4,"to":5,"text":null,"lines":["n"]},)"
                                         R"({"from":5,"to":6},{"from":6,"to":7,"text":" keep "})")}}},
         "t@1-2 | one two@3-4 | n@4-5 |  keep @6-7"},
        // One bad item spoils its file; the SubRip file is read instead.
        {"item without an end", {{{"media/subtitles.json", json(R"({"from":1,"to":2,"text":"a"},{"from":3,"text":"b"})")}, {"a.srt", srtHello}}}, "Hello@1-2.5"},
        {"null start", {{{"media/subtitles.json", json(R"({"from":null,"to":2,"text":"a"})")}, {"a.srt", srtHello}}}, "Hello@1-2.5"},
        {"text of the wrong type", {{{"media/subtitles.json", json(R"({"from":1,"to":2,"text":3})")}, {"a.srt", srtHello}}}, "Hello@1-2.5"},
        {"a line of the wrong type", {{{"media/subtitles.json", json(R"({"from":1,"to":2,"lines":["a",null]})")}, {"a.srt", srtHello}}}, "Hello@1-2.5"},
        {"not an array", {{{"media/subtitles.json", R"({"from":1,"to":2,"text":"a"})"}, {"a.srt", srtHello}}}, "Hello@1-2.5"},
        {"nothing usable", {{{"media/subtitles.json", json(R"({"from":20,"to":30,"text":"a"})")}, {"a.srt", srtHello}}}, "Hello@1-2.5"},
        // Per-scene files: each on its scene's time base, unit and length.
        {"scenes",
         {{{"examples/A/media/subtitles.json", json(R"({"from":1,"to":9,"text":"a"})")},
           {"examples/B/media/subtitles.json", json(R"({"from":1000,"to":2000,"text":"b"})")}}},
         "a@1-4 | b@5-6", 10, twoScenes},
        {"scenes after the project's file",
         {{{"media/subtitles.json", json(R"({"from":20,"to":30,"text":"late"})")},
           {"examples/B/media/subtitles.json", json(R"({"from":0,"to":1,"text":"b"})")}, {"a.srt", srtHello}}},
         "b@4-5", 10, twoScenes},
        // The project's file read as the scene ".." would read it gives a line.
        {"names that leave examples/",
         {{{"media/subtitles.json", json(R"({"from":100,"to":500,"text":"dots"})")},
           {"examples/x/y/media/subtitles.json", json(R"({"from":0,"to":1,"text":"slash"})")},
           {"examples/C/media/subtitles.json", json(R"({"from":0,"to":1,"text":"c"})")}}},
         "c@4-5", 10, oddScenes},
        {"a scene file that is a FIFO", {{{"examples/B/media/subtitles.json", json(R"({"from":0,"to":1,"text":"b"})")}}, {}, {"examples/A/media/subtitles.json"}},
         "b@4-5", 10, twoScenes},
        // The entry in a folder: files beside it, no per-scene files.
        {"entry in a folder",
         {{{"sub/media/subtitles.json", json(R"({"from":2,"to":3,"text":"beside"})")}, {"media/subtitles.json", json(R"({"from":0,"to":1,"text":"root"})")}}},
         "beside@2-3", 10, wholeScene(10), "sub/project.ts"},
        {"entry in a folder skips scenes",
         {{{"examples/A/media/subtitles.json", json(R"({"from":0,"to":1,"text":"scene"})")}, {"a.srt", srtHello}, {"sub/b.srt", "00:00:03,000 --> 00:00:04,000\nsub"}}},
         "sub@3-4", 10, wholeScene(10), "sub/project.ts"},
        // SubRip: exactly one file, any letter case in its extension.
        {"capital extension", {{{"a.SRT", srtHello}}}, "Hello@1-2.5"},
        {"two files", {{{"a.srt", srtHello}, {"b.Srt", srtHello}}}, ""},
        {"not UTF-8", {{{"a.srt", "00:00:01,000 --> 00:00:02,000\n\xff\xfe"}}}, ""},
        {"a folder named .srt", {{{"a.srt/x", "x"}}}, ""},
        {"a FIFO named .srt", {{}, {}, {"a.srt"}}, ""},
        {"a FIFO for the project's file", {{{"a.srt", srtHello}}, {}, {"media/subtitles.json"}}, "Hello@1-2.5"},
        // Links leaving the project count as missing files.
        {"linked out", {{{"a.srt", srtHello}}, {{"media", "{dir}"}}}, "Hello@1-2.5"},
        {"linked inside", {{{"real/subtitles.json", json(R"({"from":0,"to":1,"text":"in"})")}}, {{"media", "real"}}}, "in@0-1"},
        {"a linked SubRip file out", {{}, {{"a.srt", "{dir}/hello.srt"}}}, ""},
        {"no sources", {}, ""},
    };
    std::vector<Files> projects;
    for (const ReadCase& c : cases) projects.push_back({{c.entry, storyFilm(c.duration, c.scenes)}});
    compileAhead(projects);
    for (const ReadCase& c : cases) {
        TempDir root;
        StoryFolder folder = c.folder;
        folder.files[c.entry] = storyFilm(c.duration, c.scenes);
        auto directory = folder.write(root);
        RuzodiProject project(directory, c.entry == "project.ts" ? std::nullopt : std::optional<std::string>(c.entry));
        auto began = std::chrono::steady_clock::now();
        EXPECT_EQ(show(SubtitleReader::read(project)), c.lines) << c.what;
        EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(120)) << c.what; // no FIFO is waited on
    }
}

} // namespace
} // namespace velbo::test
