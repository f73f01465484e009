#pragma once

#include "engine/library/LibraryItem.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace velbo {

class StudioModel;

// The Studio application's ways in from the command line.
struct StudioApp {
    // The `studio` command: the window over one model, opening `directory` (none = the
    // welcome screen; a folder without a project = its library) at `at` seconds.
    // `measure` (a frame count, the largest integer for the whole timeline) plays and
    // measures the project, or every `catalog` project in turn, and ends the process;
    // `mcp` serves MCP beside the window. Returns the exit status when the window is
    // closed or the application quits.
    static int launch(const std::optional<std::filesystem::path>& directory, const std::optional<std::string>& entry,
                      double at, std::optional<std::int64_t> measure, bool cached, bool mcp,
                      std::vector<LibraryItem> catalog, const std::optional<std::filesystem::path>& referenceRoot,
                      bool synthesize);

    // The `mcp` command: a windowless application with one model set up for automation
    // (the reference folder and synthesis from the command line, previews at the
    // project's own size, muted) serving MCP over standard input and output. The
    // project opens on the first tool call that needs it. Returns the exit status when
    // the input has ended and every request read has been answered.
    static int runMCP(const std::optional<std::filesystem::path>& directory, const std::optional<std::string>& entry,
                      const std::optional<std::filesystem::path>& referenceRoot, bool synthesize);

    // Runs the application loop until the application ends or SIGINT, SIGTERM or SIGHUP
    // ends it as quitting does (the model closed, a running export cancelled and its
    // files removed), then lets the background work settle. The loop's status, or 128 +
    // the signal.
    static int run(StudioModel& model);

    // Why the Studio's window cannot open here: without a display Qt would abort the
    // process. None when the environment names a display or a Qt platform.
    static std::optional<std::string> missingDisplay(bool measuring);

    // The model of `velbo mcp`: automated, remembering no library, previews at the
    // project's own size and every sound muted.
    static void windowless(StudioModel& model, const std::optional<std::filesystem::path>& referenceRoot,
                           bool synthesize);
};

} // namespace velbo
