#pragma once

#include "engine/base/JSONReader.hpp"

#include <array>
#include <optional>
#include <string_view>
#include <vector>

namespace velbo {

// The four sound lanes, in the order they are listed everywhere.
enum class AudioLane { master, voice, music, effects };

inline constexpr std::array<AudioLane, 4> allAudioLanes{AudioLane::master, AudioLane::voice, AudioLane::music, AudioLane::effects};

// "master", "voice", "music" or "effects": the lane's name in JSON, reports and file names.
std::string_view rawValue(AudioLane lane);
// The lane of that exact name; nothing for any other text.
std::optional<AudioLane> audioLaneNamed(std::string_view raw);

// A lane from its JSON text; any other value is a decoding error.
AudioLane decodeAudioLane(JSONValue json, const JSONPath& path);
std::vector<AudioLane> decodeAudioLanes(JSONValue json, const JSONPath& path);

} // namespace velbo
