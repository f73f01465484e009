#pragma once

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>

namespace velbo {

// `velbo listen`: the sound report of a time range of a project as one line of JSON,
// and on request its chart as a new PNG file.
struct StudioListen {
    // Throws "Expected a .png chart", "Output already exists", "Listen range is outside
    // the project", "Cancelled" once `cancel` is set, and the errors of the project, its
    // sound, the analysis and the chart.
    static std::string run(const std::filesystem::path& directory, const std::optional<std::string>& entry, double from,
                           std::optional<double> to, bool events, const std::optional<std::filesystem::path>& output,
                           const std::optional<std::filesystem::path>& referenceRoot, bool synthesize,
                           const std::atomic<bool>* cancel = nullptr);
};

} // namespace velbo
