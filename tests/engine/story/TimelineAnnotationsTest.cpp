/*
 * Checks how a project's cues and lines are gathered from its script, its audio plan and the data
 * files beside it. Each table row describes a project folder and the expected result as text;
 * check() writes the folder, builds the annotations and compares cues, lines and timing. The rows
 * also fix which source of lines wins, and the difference between a file that counts as absent, so
 * that the next source is tried, and one that is read but yields nothing. Two further tests cover
 * parsing of board starts and errors raised by the script.
 */
#include "engine/story/TimelineAnnotations.hpp"

#include "engine/audio/AudioPlan.hpp"
#include "engine/bindings/RuzodiProject.hpp"
#include "tests/engine/story/StoryFixture.hpp"
#include "tests/support/CompileAhead.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace velbo::test {
namespace {

// Rows fill these fields by position, so a new field belongs at the end, or the rows that set
// later fields must change with it.
struct Case {
    std::string what;
    StoryFolder folder;
    // The complete cue list in the form show() gives, order included; an empty text demands that
    // there are no cues.
    std::string cues;
    std::string lines;
    // Captions is also the expected timing when no source gives a line.
    TextTiming timing = TextTiming::captions;
    // Goes with the scenes below: a row that changes the length passes scenes of that length too.
    double duration = 10;
    std::string scenes = wholeScene(10);
    std::string keys;                  // more keys of the film: cue points, spoken lines
    // Each effect is a name and a time, and shows up as a cue without an end: {chime, 1} gives
    // "chime@1".
    std::vector<AudioEffect> effects;  // the plan's
    std::string entry = "project.ts";
};

std::string film(const Case& c) { return storyFilm(c.duration, c.scenes, c.keys); }

// Runs in two passes: the scripts of all rows are compiled ahead together, then each row gets its
// own temporary folder. Both passes take the script from film(), so they work on the same text.
void check(const std::vector<Case>& cases) {
    std::vector<Files> projects;
    for (const Case& c : cases) projects.push_back({{c.entry, film(c)}});
    compileAhead(projects);
    for (const Case& c : cases) {
        TempDir root;
        StoryFolder folder = c.folder;
        // The script is added to a copy of the row's folder and would replace a file of the same
        // name there.
        folder.files[c.entry] = film(c);
        // The default entry is passed as nullopt, so the project has to find project.ts by itself;
        // another entry is named.
        RuzodiProject project(folder.write(root), c.entry == "project.ts" ? std::nullopt : std::optional<std::string>(c.entry));
        AudioPlan plan;
        plan.effects = c.effects;
        auto began = std::chrono::steady_clock::now();
        TimelineAnnotations annotations(project, plan);
        EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(120)) << c.what; // no FIFO is waited on
        EXPECT_EQ(show(annotations.cues), c.cues) << c.what;
        EXPECT_EQ(show(annotations.lines), c.lines) << c.what;
        // Compared by name, so a failure prints a readable word.
        EXPECT_EQ(rawValue(annotations.timing), rawValue(c.timing)) << c.what;
    }
}

const std::string chime = "chime";

TEST(TimelineAnnotations, ShotsAndSubtitles) {
    const std::string subtitles = R"([{"from":1000,"to":2500,"text":"你好"}])";
    const std::string srt = "1\n00:00:01,000 --> 00:00:02,500\nHello\n";
    const std::string board = R"([{"time":3,"card":"板","lines":{"中文":"板词"}}])";
    // Subtitle and pivot times count from their shot's start: in a shot at 1, a line from 0.5 to
    // 1.5 lands at 1.5-2.5. Ends are cut to the shot, so 0 to 5 in a shot of 2 seconds gives 0-2.
    // A pivot equal to the shot's length gives no cue. With the film ending at 10, a shot from 8
    // lasting 2.04 is accepted and cut to 8-10, while its pivot cue stays at 10.02. One lasting
    // 2.06 voids the whole list, and the storyboard is still not read.
    check({
        {"nothing", {}, "", ""},
        {"subtitle file", {{{"media/subtitles.json", subtitles}}}, "", "你好@1-2.5"},
        {"subtitle file in a longer project", {{{"media/subtitles.json", subtitles}}}, "", "", TextTiming::captions, 30, wholeScene(30)},
        {"SubRip file", {{{"a.SRT", srt}}}, "", "Hello@1-2.5"},
        {"two SubRip files", {{{"a.SRT", srt}, {"b.srt", srt}}}, "", ""},
        {"a shot",
         {{{"src/timeline.json", R"([{"start":0,"duration":2,"pivot":1,"subs":[{"a":0,"b":5,"line":"x"}]}])"}, {"media/subtitles.json", subtitles}}},
         "镜头 1@0-2 | 动作@1", "x@0-2"},
        {"shot subtitles kept and dropped",
         {{{"src/timeline.json", R"([{"start":1,"duration":3,"pivot":3,"subs":[{"a":3,"b":4,"line":"at the end"},)"
                                 R"({"a":1,"b":1,"line":"no length"},{"a":-0.5,"b":1,"line":"before"},{"a":1,"b":2,"line":""},)"
                                 R"({"a":0.5,"b":1.5,"line":"ok"}]},{"start":4,"duration":1,"pivot":null,"subs":null}])"}}},
         "镜头 1@1-4 | 镜头 2@4-5", "ok@1.5-2.5 | @2-3"},
        // A shot may overrun the end by 0.05 s; a line starting at its cut end would run backwards.
        {"a shot just past the end",
         {{{"src/timeline.json", R"([{"start":8,"duration":2.04,"pivot":2.02,"subs":[{"a":2,"b":2.04,"line":"at the cut"},)"
                                 R"({"a":2.02,"b":2.03,"line":"after the cut"},{"a":1,"b":3,"line":"inside"}]}])"},
           {"shots.json", board}}},
         "镜头 1@8-10 | 动作@10.02", "inside@9-10"},
        {"a shot starting within the overrun",
         {{{"src/timeline.json", R"([{"start":9,"duration":1},{"start":10.01,"duration":0.03,"pivot":0.01,"subs":[{"a":0,"b":0.02,"line":"x"}]}])"},
           {"shots.json", board}}},
         "镜头 1@9-10", ""},
        {"a shot too far past the end blocks the storyboard",
         {{{"src/timeline.json", R"([{"start":0,"duration":2},{"start":8,"duration":2.06,"subs":[{"a":0,"b":1,"line":"x"}]}])"},
           {"shots.json", board}}},
         "", ""},
        {"a shot of no length", {{{"src/timeline.json", R"([{"start":0,"duration":0}])"}, {"shots.json", board}}}, "", ""},
        {"a shot before the start", {{{"src/timeline.json", R"([{"start":-1,"duration":2}])"}, {"shots.json", board}}}, "", ""},
        {"shots without subtitles leave the lines to the other sources",
         {{{"src/timeline.json", R"([{"start":0,"duration":2}])"}, {"media/subtitles.json", subtitles}, {"shots.json", board}}},
         "镜头 1@0-2", "你好@1-2.5"},
        {"an empty shot list reads the storyboard", {{{"src/timeline.json", "[]"}, {"shots.json", board}}}, "01 · 板@3-10", "板词@3-10",
         TextTiming::storyboard},
        // A broken shot file counts as absent, so the storyboard is read.
        {"a shot start of null", {{{"src/timeline.json", R"([{"start":null,"duration":2}])"}, {"shots.json", board}}}, "01 · 板@3-10",
         "板词@3-10", TextTiming::storyboard},
        {"a shot subtitle without its text",
         {{{"src/timeline.json", R"([{"start":0,"duration":2,"subs":[{"a":0,"b":1}]}])"}, {"shots.json", board}}}, "01 · 板@3-10",
         "板词@3-10", TextTiming::storyboard},
        {"a shot list of the wrong shape", {{{"src/timeline.json", R"({"start":0,"duration":2})"}, {"shots.json", board}}}, "01 · 板@3-10",
         "板词@3-10", TextTiming::storyboard},
        {"the entry's folder",
         {{{"sub/src/timeline.json", R"([{"start":1,"duration":1}])"}, {"src/timeline.json", R"([{"start":5,"duration":1}])"}}},
         "镜头 1@1-2", "", TextTiming::captions, 10, wholeScene(10), "", {}, "sub/project.ts"},
    });
}

// Subtitles come before lyrics, and lyrics before spoken lines. The source that wins also sets the
// timing, and lyrics that lose add no word cues either.
TEST(TimelineAnnotations, LyricsAndSpokenLines) {
    // A lyric line from 1 to 12 is cut to 1-10. Its word at 1.5 becomes a cue, while the empty
    // word and the one at 10 are dropped. A line that is empty, has no length or starts at the end
    // goes together with its words, even a word at 5 that would fit. Spoken lines are sorted but
    // not cut, so -1 and 12 survive. Cues that tie come as cue points, effects, shots, then words.
    check({
        {"lyrics",
         {{{"data/lyrics.json", R"({"lines":[{"text":"la","start":1,"end":12,"words":[{"w":"a","start":1.5},{"w":"","start":2},)"
                                R"({"w":"late","start":10}]},{"text":"","start":2,"end":3,"words":[{"w":"hidden","start":2}]},)"
                                R"({"text":"end","start":10,"end":11,"words":[{"w":"gone","start":5}]},)"
                                R"({"text":"back","start":4,"end":4},{"text":"lo","start":3,"end":4,"words":null}]})"}}},
         "a@1.5", "la@1-10 | lo@3-4", TextTiming::lyrics},
        {"lyrics all after the end",
         {{{"data/lyrics.json", R"({"lines":[{"text":"end","start":10,"end":11,"words":[{"w":"w","start":1}]}]})"}}}, "", ""},
        {"lyrics without their lines", {{{"data/lyrics.json", R"({"words":[]})"}}}, "", ""},
        {"lyrics after subtitles", {{{"data/lyrics.json", R"({"lines":[{"text":"la","start":1,"end":2,"words":[{"w":"a","start":1}]}]})"},
                                     {"media/subtitles.json", R"([{"from":0,"to":1,"text":"s"}])"}}},
         "", "s@0-1"},
        {"spoken lines unchanged", {}, "", "t@-1-0 | s@9-12", TextTiming::captions, 10, wholeScene(10),
         "spoken: [{ text: 's', start: 9, end: 12 }, { text: 't', start: -1, end: 0 }]"},
        {"lyrics before spoken lines", {{{"data/lyrics.json", R"({"lines":[{"text":"la","start":1,"end":2}]})"}}}, "", "la@1-2",
         TextTiming::lyrics, 10, wholeScene(10), "spoken: [{ text: 's', start: 3, end: 4 }]"},
        // Cues keep the order they were added in when their times tie.
        {"ties",
         {{{"src/timeline.json", R"([{"start":1,"duration":1}])"}, {"data/lyrics.json", R"({"lines":[{"text":"la","start":1,"end":2,"words":[{"w":"w","start":1}]}]})"}}},
         "c@1 | chime@1 | 镜头 1@1-2 | w@1", "la@1-2", TextTiming::lyrics, 10, wholeScene(10), "chapters: [{ name: 'c', time: 1 }]", {{chime, 1}}},
        {"cue points and effects, duplicates kept", {}, "e@0.5 | c@1-3 | chime@1 | chime@1 | d@4", "", TextTiming::captions, 10, wholeScene(10),
         "chapters: [{ name: 'd', time: 4 }, { name: 'c', time: 1, end: 3 }, { name: 'e', time: 0.5 }]", {{chime, 1}, {chime, 1}}},
    });
}

// Boards give cues even when another source supplies the lines: beside spoken lines the cue
// "01@1-10" stays and the timing is captions.
TEST(TimelineAnnotations, Storyboards) {
    auto boards = [](const std::string& items) { return Files{{"shots.json", "[" + items + "]"}}; };
    // A board lasts until the next one starts, and the last until the film ends. A positive dur
    // may shorten that but not lengthen it: 8 with dur 5 ends at 9, where the next begins, and dur
    // -1 is ignored. Key times are film times; key 7 on a board from 6 to 7 falls on its end and
    // gives no cue. An empty card falls back to act. Without a picture the key cue takes the
    // board's label, but an empty picture stays empty. Starts must rise strictly and lie within
    // the film, or all boards are dropped.
    check({
        {"one board", {boards(R"({"time":"0:01","card":"开场","lines":{"中文":"台词","English":"words"}})")}, "01 · 开场@1-10", "台词@1-10",
         TextTiming::storyboard},
        {"labels, key frames and lengths",
         {boards(R"({"time":"0:01","card":"开场","key":2,"picture":"远景"},{"time":3,"act":"走","card":""},{"time":"0:05"},)"
                 R"({"time":6,"dur":1,"key":7,"picture":""},{"time":8,"dur":5,"key":8,"card":"x"},{"time":9,"dur":-1,"key":9.5,"picture":""})")},
         "01 · 开场@1-3 | 关键画面 · 远景@2 | 02 · 走@3-5 | 03@5-6 | 04@6-7 | 05 · x@8-9 | 关键画面 · 05 · x@8 | 06@9-10 | 关键画面 · @9.5", ""},
        {"the seventh board", {boards(R"({"time":1},{"time":2},{"time":3},{"time":4},{"time":5},{"time":6},{"time":7,"lines":{"中文":""}})")},
         "01@1-2 | 02@2-3 | 03@3-4 | 04@4-5 | 05@5-6 | 06@6-7 | 07@7-10", ""},
        {"starts as minutes and seconds", {boards(R"({"time":"1:30","card":"a"},{"time":"1:5","card":"b"},{"time":"+1:40.5"})")}, "", "",
         TextTiming::captions, 100, wholeScene(100)},
        {"starts in order", {boards(R"({"time":"1:5","card":"b"},{"time":"1:30","card":"a"},{"time":"+1:40.5"})")},
         "01 · b@65-90 | 02 · a@90-100.5 | 03@100.5-110", "", TextTiming::captions, 110, wholeScene(110)},
        {"equal starts", {boards(R"({"time":1},{"time":"0:01"})")}, "", ""},
        {"a last board at the end", {boards(R"({"time":1},{"time":10})")}, "", ""},
        {"a first board before the start", {boards(R"({"time":-1},{"time":1})")}, "", ""},
        {"a board's lines with a number", {boards(R"({"time":1,"lines":{"中文":"a","n":1}})")}, "", ""},
        {"a board's time of the wrong type", {boards(R"({"time":true})")}, "", ""},
        {"a board without its time", {boards(R"({"time":null})")}, "", ""},
        {"boards beside spoken lines", {boards(R"({"time":1,"lines":{"中文":"台词"}})")}, "01@1-10", "s@0-1", TextTiming::captions, 10, wholeScene(10),
         "spoken: [{ text: 's', start: 0, end: 1 }]"},
    });
    struct Start {
        std::string text;
        // Empty means that the text must be refused.
        std::optional<double> seconds;
    };
    // Seconds need no second digit, so "1:5" is 65, but must stay below 60. The sign in "-0:01"
    // has no effect, as the minutes are zero, while "-1:00" is refused. Without a colon, "130" is
    // refused too.
    const Start starts[] = {{"1:30", 90}, {"1:5", 65}, {"+0:01", 1}, {"0:59.5", 59.5}, {"-0:01", 1},
                            {"1:60", {}},  {":30", {}}, {"130", {}},  {"1:", {}},        {"1:2:3", {}},
                            {"-1:00", {}}, {"1.5:00", {}}, {" 1:00", {}}, {"1:-1", {}}, {"", {}}};
    for (const Start& s : starts) {
        std::optional<double> read;
        // A throw leaves read empty, so the value and the message are checked separately.
        std::string error = errorOf([&] { read = TimelineAnnotations::boardStart(s.text); });
        EXPECT_EQ(read, s.seconds) << s.text;
        EXPECT_EQ(error, s.seconds ? "" : "Expected seconds or M:SS") << s.text;
    }
}

// Chapter n is read from src/chNN.json and its pairs share the length of the nth scene equally.
// Only the second text of a pair becomes a line.
TEST(TimelineAnnotations, ChapterScripts) {
    // The empty third text keeps its share of time: over 10 seconds each pair gets 2.5, so "four"
    // starts at 7.5 and nothing is shown from 5 to 7.5.
    const std::string four = R"([["a","one"],["b","two"],["c",""],["d","four"]])";
    const std::string twoScenes = "[{ id: 'a', name: '01 A', start: 0, duration: 4 }, { id: 'b', name: 'B', start: 4, duration: 6 }]";
    // Built in code because it needs ten scenes and ten files; the scenes text starts empty and
    // the loop fills it.
    Case tenScenes{"a chapter number of two digits", {}, "", "", TextTiming::chapterScript, 10, ""};
    std::vector<std::string> titles, lines;
    for (int i = 1; i <= 10; ++i) {
        std::string n = std::to_string(i);
        // Scene i starts at i - 1 and lasts one second, so its single line l10 is expected at
        // 9-10.
        tenScenes.scenes += std::string(i == 1 ? "[" : ", ") + "{ id: 's" + n + "', name: 'S" + n + "', start: " + std::to_string(i - 1) + ", duration: 1 }";
        titles.push_back("\"S" + n + "\"");
        char file[32];
        // Two digits with a leading zero: ch01.json to ch09.json, then ch10.json, which a name
        // built as "ch0" plus the number would miss.
        std::snprintf(file, sizeof file, "src/ch%02d.json", i);
        tenScenes.folder.files[file] = "[[\"\",\"l" + n + "\"]]";
        lines.push_back("l" + n + "@" + std::to_string(i - 1) + "-" + std::to_string(i));
    }
    tenScenes.scenes += "]";
    // The titles already carry their quotes, so joining them with commas gives a valid JSON array.
    tenScenes.folder.files["src/chapters.json"] = "[" + titles[0];
    for (size_t i = 1; i < titles.size(); ++i) tenScenes.folder.files["src/chapters.json"] += "," + titles[i];
    tenScenes.folder.files["src/chapters.json"] += "]";
    // Joined with the separator show() uses, since the result is compared with its output.
    for (size_t i = 0; i < lines.size(); ++i) tenScenes.lines += (i ? " | " : "") + lines[i];

    const std::string oneScene = "[{ id: 'a', name: '01 A', start: 0, duration: 10 }]";
    // There must be a title for each scene, and the scene's name must end with it: "A" fits "01 A"
    // but "01" does not. An empty title is refused although any name ends with it. One missing or
    // malformed chapter drops the lines of the good ones as well. In the second scene, 4 to 10,
    // two pairs get 3 seconds each: 4-7 and 7-10. Subtitles and storyboard lines both come first.
    check({
        {"four pairs", {{{"src/chapters.json", R"(["A"])"}, {"src/ch01.json", four}}}, "", "one@0-2.5 | two@2.5-5 | four@7.5-10",
         TextTiming::chapterScript, 10, oneScene},
        {"two scenes", {{{"src/chapters.json", R"(["01 A","B"])"}, {"src/ch01.json", R"([["","a"]])"}, {"src/ch02.json", R"([["","b"],["","c"]])"}}}, "",
         "a@0-4 | b@4-7 | c@7-10", TextTiming::chapterScript, 10, twoScenes},
        {"too few titles", {{{"src/chapters.json", R"(["A"])"}, {"src/ch01.json", four}}}, "", "", TextTiming::captions, 10, twoScenes},
        {"a title the scene's name does not end with", {{{"src/chapters.json", R"(["01"])"}, {"src/ch01.json", four}}}, "", "",
         TextTiming::captions, 10, oneScene},
        {"an empty title", {{{"src/chapters.json", R"([""])"}, {"src/ch01.json", four}}}, "", "", TextTiming::captions, 10, oneScene},
        {"a pair of three", {{{"src/chapters.json", R"(["01 A","B"])"}, {"src/ch01.json", R"([["","a"]])"}, {"src/ch02.json", R"([["","b","c"]])"}}}, "",
         "", TextTiming::captions, 10, twoScenes},
        {"a missing chapter", {{{"src/chapters.json", R"(["01 A","B"])"}, {"src/ch01.json", R"([["","a"]])"}}}, "", "", TextTiming::captions, 10, twoScenes},
        {"an empty chapter", {{{"src/chapters.json", R"(["A"])"}, {"src/ch01.json", "[]"}}}, "", "", TextTiming::captions, 10, oneScene},
        {"only empty texts", {{{"src/chapters.json", R"(["A"])"}, {"src/ch01.json", R"([["a",""]])"}}}, "", "", TextTiming::captions, 10, oneScene},
        {"after subtitles", {{{"src/chapters.json", R"(["A"])"}, {"src/ch01.json", four}, {"media/subtitles.json", R"([{"from":0,"to":1,"text":"s"}])"}}},
         "", "s@0-1", TextTiming::captions, 10, oneScene},
        {"after storyboard lines", {{{"src/chapters.json", R"(["A"])"}, {"src/ch01.json", four}, {"shots.json", R"([{"time":0,"lines":{"中文":"b"}}])"}}},
         "01@0-10", "b@0-10", TextTiming::storyboard, 10, oneScene},
        tenScenes,
    });
}

// `bytes` padded with spaces to `size`.
std::string padded(std::string bytes, std::size_t size) { return bytes + std::string(size - bytes.size(), ' '); }

TEST(TimelineAnnotations, FilesThatCannotBeRead) {
    const std::string shot = R"([{"start":2,"duration":1}])";
    // 2 * 1024 * 1024 bytes, the largest size still read. JSON allows white space at its end, so
    // the padded shot list differs from a plain one in length alone. padded() needs a size no
    // smaller than its text, as the unsigned subtraction would wrap.
    const std::size_t most = 2097152;
    // A file that can't be read is passed over without an error, and the effects' cues still
    // arrive. The timeline outside the project holds a valid shot at 0, so the empty result shows
    // that the link was not followed. The link to ../real.json is resolved from src/ and stays
    // inside the project.
    check({
        {"a shot list of 2 MiB", {{{"src/timeline.json", padded(shot, most)}}}, "镜头 1@2-3", ""},
        {"a shot list one byte longer", {{{"src/timeline.json", padded(shot, most + 1)}}}, "", ""},
        {"subtitles one byte over", {{{"a.srt", padded("1\n00:00:01,000 --> 00:00:02,500\nHello\n", most + 1)}}}, "", ""},
        {"a folder linked out and a FIFO", {{}, {{"src", "{dir}"}}, {"shots.json"}}, "chime@1", "", TextTiming::captions, 10, wholeScene(10), "",
         {{chime, 1}}},
        {"a file linked out", {{{"real.json", R"([{"start":2,"duration":1}])"}}, {{"src/timeline.json", "{dir}/timeline.json"}}}, "", ""},
        {"a file linked inside", {{{"real.json", R"([{"start":2,"duration":1}])"}}, {{"src/timeline.json", "../real.json"}}}, "镜头 1@2-3", ""},
        {"a folder in place of a file", {{{"src/timeline.json/x", "[]"}, {"shots.json", R"([{"time":1}])"}}}, "01@1-10", ""},
        {"JSON that does not parse", {{{"shots.json", R"([{"time":1},)"}}}, "", ""},
    });
}

// Unlike a broken data file, which is passed over, a mistake in the script itself must come out as
// an exception.
TEST(TimelineAnnotations, ScriptErrorsReachTheCaller) {
    struct Script {
        std::string keys;
        Files files;
        std::string error;
    };
    // The last two scripts have the same faulty spoken line; the subtitle file alone decides
    // whether it is reached. An empty error means that nothing may be thrown.
    const Script scripts[] = {
        {"scenes: [{ id: 'a', name: 'A', start: 0, duration: 10, cues: [{ name: 'c' }] }]", {}, "Missing key \"atSecs\" at cues[0]"},
        {"scenes: [{ id: 'a', name: 'A', start: 0, duration: 10 }], spoken: [{ text: 's' }]", {}, "Missing key \"start\" at spoken[0]"},
        // Spoken lines are not asked for once another source gave lines.
        {"scenes: [{ id: 'a', name: 'A', start: 0, duration: 10 }], spoken: [{ text: 's' }]",
         {{"media/subtitles.json", R"([{"from":0,"to":1,"text":"s"}])"}}, ""},
    };
    std::vector<Files> projects;
    // The scenes come in with the keys, so a row can put a faulty cue inside a scene.
    auto source = [](const Script& s) {
        return "export default { title: 'T', width: 320, height: 180, duration: 10, fps: 10, " + s.keys + " };\n"
               "(globalThis as any).__velboEvalFrame = (t: number) => ({ tSecs: t, width: 320, height: 180, layers: [] });\n";
    };
    for (const Script& s : scripts) projects.push_back({{"project.ts", source(s)}});
    compileAhead(projects);
    for (const Script& s : scripts) {
        TempDir dir;
        writeFiles(dir, s.files);
        dir.write("project.ts", source(s));
        RuzodiProject project(dir.path(), std::nullopt);
        // The project is created before this call, so the expected error has to come from
        // gathering the annotations and not from opening the project.
        std::string error = errorOf([&] { TimelineAnnotations(project, AudioPlan::silent()); });
        EXPECT_EQ(error, s.error) << s.keys;
    }
}

} // namespace
} // namespace velbo::test
