/*
 * Turns JSON audio entries into AudioTrack values and works out which lane each one plays in.
 * decodeList applies decode to a JSON list, and decode copies the fields over without range checks
 * or defaults. lane() needs only the four string fields, so it gives the same answer for a track
 * built by hand.
 */
#include "AudioTrack.hpp"

#include "engine/base/AsciiCase.hpp"

#include <filesystem>

namespace velbo {

namespace {

// The last path component without its extension ("a/Mixdown.WAV" gives "Mixdown").
std::string baseName(std::string src) {
    while (src.size() > 1 && src.back() == '/') src.pop_back();
    // Trailing slashes had to go first, since the stem of "a/b/" is empty. Only the last extension
    // is dropped: "mix.final.wav" gives "mix.final".
    return std::filesystem::path(src).stem().string();
}

} // namespace

AudioLane AudioTrack::lane() const {
    // A role that names no lane is not an error here; the guess from the names below takes over.
    if (role)
        if (auto lane = audioLaneNamed(asciiLowered(*role))) return *lane;
    std::string base = asciiLowered(baseName(src));
    // The whole name must match, so "mix_voice.wav" goes on to the keywords and lands in the voice
    // lane.
    if (base == "master" || base == "film" || base == "mix" || base == "mixdown") return AudioLane::master;
    std::string words;
    // The space between parts keeps a keyword from matching across the end of one part and the
    // start of the next.
    for (const std::optional<std::string>& part : {id, label, std::optional<std::string>(base)}) {
        if (!part) continue;
        if (!words.empty()) words += ' ';
        words += asciiLowered(*part);
    }
    static const struct {
        AudioLane lane;
        std::vector<std::string> keywords;
    } table[] = {
        {AudioLane::voice, {"voice", "narration", "旁白", "人声"}},
        {AudioLane::music, {"music", "score", "bgm", "配乐"}},
        {AudioLane::effects, {"effects", "sfx", "音效"}},
    };
    // Row order settles ties: a label "voice over score" matches two rows and gives voice.
    for (const auto& row : table)
        for (const std::string& keyword : row.keywords)
            if (words.find(keyword) != std::string::npos) return row.lane;
    return AudioLane::master;
}

AudioTrack AudioTrack::decode(JSONValue json, const JSONPath& path) {
    // The numbers passed to the record below are positions in this list, so a new key belongs at
    // the end, or every later index must move with it.
    static const JSONKeys keys{"src", "id", "label", "role", "start", "gainDb", "fadeIn", "fadeOut",
                               "length", "from", "trim", "scoreLoop", "scoreDuck"};
    JSONRecord r(json, path, keys);
    AudioTrack t;
    t.src = r.text(0);
    t.id = r.optionalText(1);
    t.label = r.optionalText(2);
    t.role = r.optionalText(3);
    t.start = r.optionalNumber(4);
    t.gainDb = r.optionalNumber(5);
    t.fadeIn = r.optionalNumber(6);
    t.fadeOut = r.optionalNumber(7);
    t.length = r.optionalNumber(8);
    t.from = r.optionalNumber(9);
    t.trim = r.optionalNumbers(10);
    t.scoreLoop = r.optionalFlag(11);
    t.scoreDuck = r.optionalNumber(12);
    return t;
}

std::vector<AudioTrack> AudioTrack::decodeList(JSONValue json, const JSONPath& path) {
    return JSONReader::list(json, path, decode);
}

} // namespace velbo
