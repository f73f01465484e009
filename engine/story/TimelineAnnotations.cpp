/*
 * Builds an opened project's cues and text lines in the constructor. Cues pile up across sources,
 * while lines come from the first source that gives one: shot subtitles, subtitle files, lyrics,
 * spoken lines, storyboard, then chapter scripts. That is why the stages test whether `lines` is
 * still empty, and why their order matters. The decoders turn JSON into records and throw on a bad
 * value, which leaves out the whole file. `timing` stays at captions unless lyrics, boards or
 * chapters supplied the lines, and both lists are sorted last.
 */
#include "TimelineAnnotations.hpp"

#include "AnnotationFiles.hpp"
#include "SubtitleReader.hpp"

#include "engine/audio/AudioPlan.hpp"
#include "engine/base/NumberText.hpp"
#include "engine/bindings/RuzodiProject.hpp"

#include <algorithm>
#include <cstdio>

namespace velbo {

namespace {

// A shot may end this much after the project and still count.
constexpr double shotOverrun = 0.05;

// `start` is on the project's timeline, but `pivot` and the subtitles' `a` and `b` count from the
// shot's start.
struct Shot {
    struct Subtitle {
        double a = 0;
        double b = 0;
        std::string line;
    };
    double start = 0;
    double duration = 0;
    std::optional<double> pivot;
    std::optional<std::vector<Subtitle>> subs;
};

// Word starts are on the project's timeline like the line's own times, not relative to the line.
struct Lyric {
    struct Word {
        std::string w;
        double start = 0;
    };
    std::string text;
    double start = 0;
    double end = 0;
    std::optional<std::vector<Word>> words;
};

std::vector<Shot> decodeShots(JSONValue root, const JSONPath& path) {
    return JSONReader::list(root, path, [](JSONValue value, const JSONPath& at) {
        static const JSONKeys keys{"start", "duration", "pivot", "subs"};
        JSONRecord r(value, at, keys);
        return Shot{r.number(0), r.number(1), r.optionalNumber(2), r.optionalList(3, [](JSONValue sub, const JSONPath& here) {
                        static const JSONKeys subKeys{"a", "b", "line"};
                        JSONRecord s(sub, here, subKeys);
                        return Shot::Subtitle{s.number(0), s.number(1), s.text(2)};
                    })};
    });
}

std::vector<Lyric> decodeLyrics(JSONValue root, const JSONPath& path) {
    static const JSONKeys keys{"lines"};
    JSONRecord r(root, path, keys);
    return r.record(0, [](JSONValue list, const JSONPath& at) {
        return JSONReader::list(list, at, [](JSONValue value, const JSONPath& here) {
            static const JSONKeys lineKeys{"text", "start", "end", "words"};
            JSONRecord l(value, here, lineKeys);
            return Lyric{l.text(0), l.number(1), l.number(2), l.optionalList(3, [](JSONValue word, const JSONPath& there) {
                             static const JSONKeys wordKeys{"w", "start"};
                             JSONRecord w(word, there, wordKeys);
                             return Lyric::Word{w.text(0), w.number(1)};
                         })};
        });
    });
}

std::vector<TimelineAnnotations::Board> decodeBoards(JSONValue root, const JSONPath& path) {
    return JSONReader::list(root, path, [](JSONValue value, const JSONPath& at) {
        static const JSONKeys keys{"time", "dur", "key", "act", "card", "picture", "lines"};
        JSONRecord r(value, at, keys);
        TimelineAnnotations::Board board;
        // Read by hand because it may be a number or text. Malformed text throws from boardStart,
        // so one bad start leaves out the whole storyboard.
        JSONValue time = r.required(0);
        if (time.type() == JSONValue::Type::text) {
            board.start = TimelineAnnotations::boardStart(time.text());
        } else {
            board.start = JSONReader::number(time, r.pathOf(0));
        }
        board.dur = r.optionalNumber(1);
        board.key = r.optionalNumber(2);
        board.act = r.optionalText(3);
        board.card = r.optionalText(4);
        board.picture = r.optionalText(5);
        if (auto texts = r.value(6)) {
            JSONPath here = r.pathOf(6);
            JSONReader::object(*texts, here);
            // Every value must be text, though only the Chinese one is read.
            texts->forEachMember([&](std::string_view name, JSONValue text) {
                std::string read = JSONReader::text(text, here.member(name));
                if (name == "中文") board.chinese = std::move(read);
            });
        }
        return board;
    });
}

std::vector<std::string> decodeTitles(JSONValue root, const JSONPath& path) { return JSONReader::texts(root, path); }

std::vector<std::vector<std::string>> decodePairs(JSONValue root, const JSONPath& path) {
    return JSONReader::list(root, path, [](JSONValue pair, const JSONPath& at) { return JSONReader::texts(pair, at); });
}

// "src/ch01.json" for the first chapter; three digits from chapter 100 on.
std::string chapterFile(size_t number) {
    // On a 64-bit size_t the longest name is 6 + 20 + 5 characters, which with the terminator just
    // fills the 32 bytes.
    char name[32];
    std::snprintf(name, sizeof name, "src/ch%02zu.json", number);
    return name;
}

// The chapter scripts' lines, each scene's span shared out evenly among its pairs; none
// at all unless every scene has its title and its script.
std::vector<TimeEvent> chapterLines(const RuzodiProject& project, const std::string& prefix) {
    auto titles = AnnotationFiles::decoded(project, prefix + "src/chapters.json", decodeTitles);
    const auto& scenes = project.scenes();
    // Titles and scenes are matched by index, so their counts must agree.
    if (!titles || titles->empty() || titles->size() != scenes.size()) return {};
    std::vector<TimeEvent> out;
    for (size_t i = 0; i < scenes.size(); ++i) {
        const std::string& title = (*titles)[i];
        // The empty title is refused separately because every name ends with an empty string.
        if (title.empty() || !scenes[i].name.ends_with(title)) return {};
        auto pairs = AnnotationFiles::decoded(project, prefix + chapterFile(i + 1), decodePairs);
        if (!pairs || pairs->empty()) return {};
        // Only the second text of a pair becomes a line, but a pair of another length refuses all
        // chapters.
        if (!std::all_of(pairs->begin(), pairs->end(), [](const auto& pair) { return pair.size() == 2; })) return {};
        // `pairs` is not empty here, so this never divides by zero. A scene at 10 lasting 12 with
        // 4 pairs has slices of 3, and its second pair spans 13 to 16.
        double slice = scenes[i].duration / static_cast<double>(pairs->size());
        for (size_t k = 0; k < pairs->size(); ++k) {
            const std::string& text = (*pairs)[k][1];
            // An empty text leaves its slice silent; the later pairs keep their places because `k`
            // still counts it.
            if (text.empty()) continue;
            out.push_back(TimeEvent{text, scenes[i].start + slice * static_cast<double>(k),
                                    scenes[i].start + slice * static_cast<double>(k + 1)});
        }
    }
    return out;
}

} // namespace

double TimelineAnnotations::boardStart(std::string_view text) {
    size_t colon = text.find(':');
    // Exactly one colon is accepted: "1:02.5" gives 62.5, while "1:02:03" and "2:75" end in the
    // throw below.
    if (colon != std::string_view::npos && text.find(':', colon + 1) == std::string_view::npos) {
        auto m = NumberText::parseInteger(text.substr(0, colon));
        auto s = NumberText::parseDouble(text.substr(colon + 1));
        if (m && *m >= 0 && s && *s >= 0 && *s < 60) return static_cast<double>(*m) * 60 + *s;
    }
    throw RuzodiError("Expected seconds or M:SS");
}

TimelineAnnotations::TimelineAnnotations(RuzodiProject& project, const AudioPlan& plan) {
    const double duration = project.duration();
    const std::string prefix = AnnotationFiles::prefix(project);

    for (const auto& cue : project.cuePoints()) cues.push_back(TimeEvent{cue.name, cue.time, cue.end});
    for (const auto& effect : plan.effects) cues.push_back(TimeEvent{effect.kind, effect.atSecs, std::nullopt});

    auto shots = AnnotationFiles::decoded(project, prefix + "src/timeline.json", decodeShots);
    bool anyShots = shots && !shots->empty();
    // One shot out of range refuses the whole list. With a duration of 60, a shot from 58 lasting
    // 2.04 passes, as 60.04 is within the overrun, and is cut at 60 below.
    if (anyShots && std::all_of(shots->begin(), shots->end(), [&](const Shot& shot) {
            return shot.start >= 0 && shot.duration > 0 && shot.start + shot.duration <= duration + shotOverrun;
        })) {
        for (size_t i = 0; i < shots->size(); ++i) {
            const Shot& shot = (*shots)[i];
            double end = std::min(shot.start + shot.duration, duration);
            // Within the overrun a shot may start at or after the cut: it shows nothing, and
            // its cue would run backwards.
            if (shot.start >= end) continue;
            // The number is the shot's place in the file, so a skipped shot leaves a gap instead
            // of renumbering the rest.
            cues.push_back(TimeEvent{"镜头 " + std::to_string(i + 1), shot.start, end});
            if (shot.pivot && *shot.pivot >= 0 && *shot.pivot < shot.duration)
                cues.push_back(TimeEvent{"动作", shot.start + *shot.pivot, std::nullopt});
            if (!shot.subs) continue;
            for (const auto& sub : *shot.subs) {
                // A shot running past the project's end is cut there; a line starting
                // at or after that cut would run backwards.
                if (!(sub.a >= 0 && sub.a < shot.duration && sub.a < sub.b && shot.start + sub.a < end)) continue;
                // In a shot from 10 to 14, a subtitle from 1 to 5 becomes a line from 11 to 14.
                lines.push_back(TimeEvent{sub.line, shot.start + sub.a, std::min(shot.start + sub.b, end)});
            }
        }
    }

    if (lines.empty()) lines = SubtitleReader::read(project);

    if (lines.empty()) {
        if (auto lyrics = AnnotationFiles::decoded(project, prefix + "data/lyrics.json", decodeLyrics)) {
            for (const auto& line : *lyrics) {
                if (line.text.empty() || !(line.start >= 0 && line.start < duration && line.start < line.end)) continue;
                lines.push_back(TimeEvent{line.text, line.start, std::min(line.end, duration)});
                if (!line.words) continue;
                // Reached only for lines that were kept. The words are checked against the
                // project's duration, not against the span of their line.
                for (const auto& word : *line.words)
                    if (!word.w.empty() && word.start >= 0 && word.start < duration)
                        cues.push_back(TimeEvent{word.w, word.start, std::nullopt});
            }
            if (!lines.empty()) timing = TextTiming::lyrics;
        }
    }

    // Spoken lines are taken with the times the project gives, without clipping, and `timing`
    // stays at captions.
    if (lines.empty())
        for (const auto& spoken : project.spokenLines()) lines.push_back(TimeEvent{spoken.text, spoken.start, spoken.end});

    // A shot list, even one refused above, stands in for the storyboard.
    if (!anyShots)
        if (auto boards = AnnotationFiles::decoded(project, prefix + "shots.json", decodeBoards)) add(*boards, duration);

    if (lines.empty()) {
        auto chapters = chapterLines(project, prefix);
        if (!chapters.empty()) {
            lines = std::move(chapters);
            timing = TextTiming::chapterScript;
        }
    }

    // Sorting waits until all sources have added theirs, since they interleave in time. The sort
    // is stable, so a script cue stays ahead of a sound effect at the same time.
    TimeEvent::sortByTime(cues);
    TimeEvent::sortByTime(lines);
}

void TimelineAnnotations::add(const std::vector<Board>& boards, double duration) {
    std::vector<double> starts;
    for (const auto& board : boards) starts.push_back(board.start);
    // The duration closes the list as the start after the last board. It gives that board a
    // `next`, makes the order check cover it, and keeps front() valid when there are no boards.
    starts.push_back(duration);
    if (starts.front() < 0) return;
    // All starts are checked before anything is added, so a refused storyboard leaves both lists
    // untouched. Equal starts are refused too.
    for (size_t i = 0; i + 1 < starts.size(); ++i)
        if (!(starts[i] < starts[i + 1])) return;

    // Fixed before the loop, because the first line added below would otherwise shut out the lines
    // of later boards.
    bool withLines = lines.empty();
    for (size_t i = 0; i < boards.size(); ++i) {
        const Board& board = boards[i];
        double start = starts[i];
        double next = starts[i + 1];
        // A missing or non-positive `dur` lasts until the next board. With starts 0 and 5, a `dur`
        // of 3 ends at 3 and leaves a gap, while 7 is cut to 5.
        double end = board.dur && *board.dur > 0 ? start + *board.dur : next;
        end = std::min(end, next);

        char number[24];
        std::snprintf(number, sizeof number, "%02zu", i + 1);
        std::string label = number;
        // The first title that is not empty wins, in this order: a third board with only `act`
        // "Storm" is labelled "03 · Storm", and one with no title just "03".
        for (const auto* title : {&board.card, &board.act, &board.picture}) {
            if (*title && !(*title)->empty()) {
                label += " · " + **title;
                break;
            }
        }
        cues.push_back(TimeEvent{label, start, end});
        // `key` is a time on the project's timeline, not an offset into the board; outside the
        // board's span it gives no cue. Without a picture the numbered label names it.
        if (board.key && start <= *board.key && *board.key < end)
            cues.push_back(TimeEvent{"关键画面 · " + board.picture.value_or(label), *board.key, std::nullopt});
        if (withLines && board.chinese && !board.chinese->empty()) {
            lines.push_back(TimeEvent{*board.chinese, start, end});
            timing = TextTiming::storyboard;
        }
    }
}

} // namespace velbo
