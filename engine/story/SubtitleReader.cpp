/*
 * Collects a project's subtitle lines by trying sources in turn until one gives a line. JSON items
 * are scaled, clipped and moved onto the project's time base; SubRip text is cut into blocks at
 * blank lines, and each block yields one event or is skipped alone. RuzodiErrors from files and
 * paths end here as empty lists, so the next source gets its turn.
 */
#include "SubtitleReader.hpp"

#include "AnnotationFiles.hpp"

#include "engine/base/AsciiCase.hpp"
#include "engine/base/Utf8.hpp"
#include "engine/base/NumberText.hpp"
#include "engine/bindings/RuzodiProject.hpp"

#include <algorithm>
#include <system_error>

namespace velbo {

namespace fs = std::filesystem;

namespace {

// `text` cut at every `separator`, empty pieces kept.
std::vector<std::string_view> pieces(std::string_view text, std::string_view separator) {
    // The pieces are views into `text`, which must outlive them. `separator` must not be empty: it
    // would match at 0 forever and the loop would not end.
    std::vector<std::string_view> out;
    for (;;) {
        size_t at = text.find(separator);
        if (at == std::string_view::npos) break;
        out.push_back(text.substr(0, at));
        text.remove_prefix(at + separator.size());
    }
    out.push_back(text);
    return out;
}

SubtitleReader::Item decodeItem(JSONValue value, const JSONPath& path) {
    // The numbers below are positions in this list, so reordering the keys means renumbering the
    // reads.
    static const JSONKeys keys{"from", "to", "lines", "text"};
    JSONRecord r(value, path, keys);
    return {r.number(0), r.number(1), r.optionalTexts(2), r.optionalText(3)};
}

// One subtitle JSON file on the time base `start`; a file whose largest end passes a
// hundred times the duration counts in milliseconds.
std::vector<TimeEvent> readJSON(const RuzodiProject& project, const std::string& relative, double start, double duration) {
    auto items = AnnotationFiles::decoded(project, relative, [](JSONValue root, const JSONPath& path) {
        return JSONReader::list(root, path, decodeItem);
    });
    if (!items || items->empty()) return {};
    double largest = items->front().to;
    for (const auto& item : *items) largest = std::max(largest, item.to);
    // With a duration of 30, a largest end of 28000 passes 3000, so the items are scaled and that
    // end becomes 28 seconds.
    double scale = largest > 100 * duration ? 0.001 : 1;
    std::vector<TimeEvent> out;
    for (const auto& item : *items) {
        double from = item.from * scale;
        double to = std::min(item.to * scale, duration);
        // Tested after the end is clipped, so an item starting at or after `duration` fails here
        // too. Times are still relative to `start`.
        if (!(from >= 0 && from < to)) continue;
        std::string text;
        // `text` wins whenever it is present: an empty one drops the item even if `lines` has
        // words.
        if (item.text) {
            text = *item.text;
        } else if (item.lines) {
            for (size_t i = 0; i < item.lines->size(); ++i) text += (i ? " " : "") + (*item.lines)[i];
        }
        if (text.empty()) continue;
        out.push_back(TimeEvent{text, start + from, start + to});
    }
    return out;
}

std::vector<TimeEvent> sceneSubtitles(const RuzodiProject& project) {
    std::vector<TimeEvent> out;
    for (const auto& scene : project.scenes()) {
        // A name that would climb out of examples/ gets no file.
        if (scene.name.find('/') != std::string::npos || scene.name == "..") continue;
        auto lines = readJSON(project, "examples/" + scene.name + "/media/subtitles.json", scene.start, scene.duration);
        out.insert(out.end(), lines.begin(), lines.end());
    }
    return out;
}

// The one .srt file (any letter case) in the entry's folder; none with two or more.
std::vector<TimeEvent> subRip(const RuzodiProject& project, const std::string& prefix) {
    fs::path folder;
    try {
        // The file name serves only to get the entry's folder through the project's path guard.
        folder = project.asset(prefix + "project.ts").parent_path();
    } catch (const RuzodiError&) {
        return {};
    }
    std::vector<std::string> names;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        std::string name = it->path().filename().string();
        if (asciiLowered(name).ends_with(".srt")) names.push_back(name);
    }
    // A listing that broke off may have missed a second .srt file, so it counts as no match.
    if (error || names.size() != 1) return {};
    auto file = AnnotationFiles::find(project, prefix + names.front());
    if (!file) return {};
    auto bytes = AnnotationFiles::read(*file);
    if (!bytes || !Utf8::valid(*bytes)) return {};
    try {
        return SubtitleReader::srt(*bytes, project.duration());
    } catch (const RuzodiError&) {
        return {};
    }
}

// One SubRip time stamp: hours, minutes and seconds, "," or "." before the fraction.
std::optional<double> seconds(std::string_view stamp) {
    std::string text(stamp);
    std::replace(text.begin(), text.end(), ',', '.');
    std::vector<std::string_view> fields;
    // The fields are views into the local `text`, so they are parsed before it goes away.
    // "00:01:02,500" gives 0, 1 and 2.5, hence 62.5 seconds.
    for (auto piece : pieces(text, ":"))
        if (!piece.empty()) fields.push_back(piece);
    if (fields.size() != 3) return std::nullopt;
    auto h = NumberText::parseDouble(fields[0]);
    auto m = NumberText::parseDouble(fields[1]);
    auto s = NumberText::parseDouble(fields[2]);
    if (!h || !m || !s) return std::nullopt;
    if (!(*h >= 0 && *m >= 0 && *m < 60 && *s >= 0 && *s < 60)) return std::nullopt;
    return *h * 3600 + *m * 60 + *s;
}

std::optional<TimeEvent> block(std::string_view text, double duration) {
    auto lines = pieces(text, "\n");
    // Searching for the arrow skips the counter line, and any empty line left in front by extra
    // blank lines.
    auto timing = std::find_if(lines.begin(), lines.end(), [](std::string_view line) { return line.find("-->") != std::string_view::npos; });
    if (timing == lines.end()) return std::nullopt;
    auto stamps = pieces(*timing, " --> ");
    if (stamps.size() != 2) return std::nullopt;
    std::string joined;
    for (auto line = timing + 1; line != lines.end(); ++line) {
        if (line != timing + 1) joined += ' ';
        joined += *line;
    }
    size_t first = joined.find_first_not_of(" \t");
    std::string name = first == std::string::npos ? "" : joined.substr(first, joined.find_last_not_of(" \t") - first + 1);
    auto start = seconds(stamps[0]);
    auto end = seconds(stamps[1]);
    if (!start || !end) return std::nullopt;
    // With a duration of 60, a cue from 58 to 63 ends at 60, while one starting at 60 is dropped.
    if (!(*start < *end && *start < duration) || name.empty()) return std::nullopt;
    return TimeEvent{name, *start, std::min(*end, duration)};
}

} // namespace

std::vector<TimeEvent> SubtitleReader::read(const RuzodiProject& project) {
    std::string prefix = AnnotationFiles::prefix(project);
    auto lines = readJSON(project, prefix + "media/subtitles.json", 0, project.duration());
    if (!lines.empty()) return lines;
    // Scene files are looked up from the project root, so they are tried only when the entry has
    // no folder of its own.
    if (prefix.empty() && AnnotationFiles::find(project, "examples")) {
        lines = sceneSubtitles(project);
        if (!lines.empty()) return lines;
    }
    return subRip(project, prefix);
}

std::vector<TimeEvent> SubtitleReader::srt(std::string_view text, double duration) {
    std::string unix;
    unix.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // Only the "\r" of a "\r\n" pair goes, so that blank lines become the "\n\n" that
        // separates blocks.
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        unix += text[i];
    }
    std::vector<TimeEvent> out;
    for (auto part : pieces(unix, "\n\n"))
        if (auto cue = block(part, duration)) out.push_back(std::move(*cue));
    return out;
}

} // namespace velbo
