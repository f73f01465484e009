#pragma once

#include "TimeEvent.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velbo {

class RuzodiProject;

// The subtitle track of an opened project, from the first source that gives a line:
// the project's subtitle JSON, the per-scene files of an example collection, or the one
// SubRip file beside the entry. Never fails: a broken source gives no lines.
struct SubtitleReader {
    // One item of a subtitle JSON file, in seconds or milliseconds as the file chose.
    struct Item {
        double from = 0;
        double to = 0;
        std::optional<std::vector<std::string>> lines;
        std::optional<std::string> text;
    };

    // Lines in source order, each with an end after its start.
    static std::vector<TimeEvent> read(const RuzodiProject& project);
    // SubRip text as lines in file order, ends cut at `duration`.
    static std::vector<TimeEvent> srt(std::string_view text, double duration);
};

} // namespace velbo
