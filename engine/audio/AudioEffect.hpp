#pragma once

#include "engine/base/JSONReader.hpp"

#include <optional>
#include <string>
#include <vector>

namespace velbo {

// One synthesised sound-effect event of a film's `sfx` list ("click", "chime", ...),
// rendered by Impulse when a mix reaches it. Defaults apply there.
struct AudioEffect {
    std::string kind;
    double atSecs = 0;            // start on the timeline, seconds
    std::optional<double> gain;   // 1 when absent
    std::optional<double> pitch;  // 1 when absent or not above 0.1
    std::optional<double> pan;    // 0 when absent; -1 left, 1 right

    // Effects one film may hold: a 10-minute film typing 30 keys a second makes 18,000.
    static constexpr std::size_t maxPerFilm = 20000;

    static AudioEffect decode(JSONValue json, const JSONPath& path);
    static std::vector<AudioEffect> decodeList(JSONValue json, const JSONPath& path);
    // Throws "Film has <count> sound effects, more than the 20000 a film plays" past
    // maxPerFilm, before a long list is read.
    static void checkCount(std::size_t count);
};

} // namespace velbo
