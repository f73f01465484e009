#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace velbo {

// The Studio application's ways in. SEAM: the window (`velbo studio`) comes with the
// application shell; the windowless MCP server is here.
struct StudioApp {
    // The `mcp` command: a windowless application with one model set up for automation
    // (the reference folder and synthesis from the command line, previews at the
    // project's own size, muted) serving MCP over standard input and output. The
    // project opens on the first tool call that needs it. Returns the exit status when
    // the input has ended and every request read has been answered.
    static int runMCP(const std::optional<std::filesystem::path>& directory, const std::optional<std::string>& entry,
                      const std::optional<std::filesystem::path>& referenceRoot, bool synthesize);
};

} // namespace velbo
