#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace velbo {

// Parses the arguments after the program name and runs one command; returns the exit
// status (1 for a command that reported a failure, such as a benchmark whose frames
// failed). Throws UsageError for command-line complaints and anything else for failures.
// `programName` is argv[0]; it tells a start as the Studio application.
int run(const std::vector<std::string>& arguments, const std::string& programName = "velbo");

// The value of --references: an existing folder, links resolved.
std::filesystem::path referenceDirectory(const std::string& text);

// A path argument as an absolute path (relative to the current folder); no existence test.
std::filesystem::path fileURL(const std::string& path);

// The value of -o for a file of `extension`: "x.png/" names a folder, never the file
// x.png, and is refused with "Expected a local .<extension> output file".
std::filesystem::path outputFileURL(const std::string& path, const std::string& extension);

// The render and export handler.
void draw(const std::filesystem::path& project, const std::optional<std::string>& entry, bool video,
          const std::vector<std::string>& options);

} // namespace velbo
