#pragma once

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>

namespace velbo {

// `velbo score`: the project's whole sound as 48 kHz stereo float WAV files (the mix,
// one stem per lane of a multi-lane mix, one reference stem per reference track),
// all or none, never replacing a file; returns one line of JSON naming them.
struct StudioScore {
    // Throws "Output already exists: <path>", "Project has no audio", "Missing reference
    // lane", "Cancelled" once `cancel` is set, and the errors of the project, the mixers,
    // the files and the moves.
    static std::string run(const std::filesystem::path& directory, const std::optional<std::string>& entry,
                           const std::filesystem::path& output, const std::optional<std::filesystem::path>& referenceRoot,
                           bool synthesize, const std::atomic<bool>* cancel = nullptr);
};

} // namespace velbo
