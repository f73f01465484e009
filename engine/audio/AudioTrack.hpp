#pragma once

#include "AudioLane.hpp"

#include <optional>
#include <string>
#include <vector>

namespace velbo {

// One audio file a film declares in its `audio`, `referenceAudio` or `narrationAudio`
// list. Only `src` is required; an absent key or null leaves the field empty and the
// plan builder applies the default.
struct AudioTrack {
    std::string src;                  // path inside the project (or the reference folder)
    std::optional<std::string> id;    // only used to find the lane
    std::optional<std::string> label; // only used to find the lane
    std::optional<std::string> role;  // a lane name in any letter case
    std::optional<double> start;      // seconds on the timeline; may be negative
    std::optional<double> gainDb;
    std::optional<double> fadeIn, fadeOut;
    std::optional<double> length;     // upper bound of the clip's duration
    std::optional<double> from;       // in-point when there is no trim
    std::optional<std::vector<double>> trim; // in- and out-point
    std::optional<bool> scoreLoop;
    std::optional<double> scoreDuck;  // ducking depth in decibels while speech sounds

    // The lane the track plays in: its `role` when that names a lane; "master" for a
    // file named master, film, mix or mixdown; else the first lane whose keywords
    // appear in its id, label and file name; else master.
    AudioLane lane() const;

    static AudioTrack decode(JSONValue json, const JSONPath& path);
    static std::vector<AudioTrack> decodeList(JSONValue json, const JSONPath& path);
};

} // namespace velbo
