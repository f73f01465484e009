/*
 * Turns lanes into names and back. Parsing compares against what rawValue prints, so a new lane is
 * decoded only once it has both a case in rawValue and an entry in allAudioLanes.
 */
#include "AudioLane.hpp"

namespace velbo {

std::string_view rawValue(AudioLane lane) {
    switch (lane) {
    case AudioLane::master: return "master";
    case AudioLane::voice: return "voice";
    case AudioLane::music: return "music";
    case AudioLane::effects: return "effects";
    }
    return "master";
}

std::optional<AudioLane> audioLaneNamed(std::string_view raw) {
    for (AudioLane lane : allAudioLanes)
        if (rawValue(lane) == raw) return lane;
    return std::nullopt;
}

AudioLane decodeAudioLane(JSONValue json, const JSONPath& path) {
    std::string text = JSONReader::text(json, path);
    if (auto lane = audioLaneNamed(text)) return *lane;
    // Must throw: there is no lane to return after it.
    JSONReader::mismatch("a sound lane (master, voice, music or effects)", json, path);
}

std::vector<AudioLane> decodeAudioLanes(JSONValue json, const JSONPath& path) {
    return JSONReader::list(json, path, decodeAudioLane);
}

} // namespace velbo
