#pragma once

#include "KeyPress.hpp"
#include "studio/preview/ClosedRange.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace velbo {

class StudioModel;

// The model operations the editor window's keyboard and views call, gathered in one
// place so the views and the dispatcher are built and tested apart from playback, loading
// and export. of(model) binds them to the model; tests swap single entries for recorders.
struct EditorActions {
    using Path = std::filesystem::path;

    // Playback.
    std::function<void(std::int64_t)> seek;
    std::function<void(bool inWorkArea)> play;
    std::function<bool()> playRequested;
    std::function<void(bool on, std::optional<ClosedRange> range)> changeLoop;
    // The scene under the playhead.
    std::function<int()> active;
    // The pre-rendered work area.
    std::function<void()> playPrepared;
    std::function<void(bool playWhenReady)> preparePreview;
    std::function<void()> cancelPreview;
    // Opening and closing.
    std::function<void(std::optional<Path> folder, std::optional<std::string> entry, double at)> open;
    std::function<void(std::optional<double> at)> reload;
    std::function<void()> close;
    std::function<void()> choose;
    // The project library.
    std::function<void(std::optional<Path> folder)> browse;
    std::function<bool(const KeyPress&)> libraryKey;
    // Export.
    std::function<void(bool still, bool selection)> save;
    std::function<void()> cancelExport;

    static EditorActions of(StudioModel& model);
};

} // namespace velbo
