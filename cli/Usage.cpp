/*
 * Holds the command-line help as one constant string, which main prints to stderr after the
 * message of a UsageError. Including the header matters here: its extern declaration gives the
 * const object external linkage, without which main.cpp could not link to it.
 */
#include "Usage.hpp"

namespace velbo {

// Adjacent literals join into one, so a line break dropped from the end of a line would run it
// into the next. The last line has none because main adds it, along with the blank line above the
// text. The view points at a literal that lives for the whole run, so nothing owns or frees it.
// The header states the number of lines and has to change when one is added or removed.
const std::string_view usageText =
    "velbo \u2014 render local Ruzodi TSX projects on Linux\n"
    "\n"
    "Usage:\n"
    "  velbo mcp [<project>] [--entry subpath] [--references folder] [--no-synthesis]\n"
    "                                             Serve MCP over stdio without a Studio window\n"
    "  velbo studio [<project>] [--entry subpath] [--references folder] [--no-synthesis] [--at seconds] [--measure <n|full> [--cached] | --mcp]\n"
    "  velbo studio <directory> --all --measure <n|full> [--cached] [--references folder] [--no-synthesis]\n"
    "  velbo bench <project> [--entry subpath] [--references folder] [--no-synthesis] [--full | --at seconds --frames n] [--width px] [--scenes] [--cached]\n"
    "                                             Measure 4K60 preview frames, emit JSON\n"
    "  velbo init <dir> [--template dot|ruby|pulse]  Create a TSX project (default: dot)\n"
    "  velbo list <directory> [--json]         List Studio library entries without executing projects\n"
    "  velbo listen <project> [--from seconds] [--to seconds] [--events] [-o sound.png] [--references folder] [--no-synthesis]\n"
    "  velbo score <project> -o mix.wav [--entry subpath] [--references folder] [--no-synthesis]\n"
    "                                             Inspect mix, stems, LUFS, true peak, silences and onsets\n"
    "  velbo inspect <project> [--json]        Read metadata and scene timings\n"
    "  velbo frame <project> --at <seconds>    Emit frame commands as JSON\n"
    "  velbo frame <project> --index <number>  Select a zero-based frame\n"
    "  velbo render <project> -o frame.png [--at seconds | --index n] [--width pixels]\n"
    "  velbo export <project> -o clip.mp4 [--from seconds] [--duration seconds] [--width pixels] [--mute]\n"
    "  velbo check <project>                   Validate all frame descriptions\n"
    "  velbo transpile <file.tsx>              Emit one CommonJS module\n"
    "\n"
    "<project> contains project.tsx or project.ts. Use --entry for an alternate project file.\n"
    "Studio also accepts a library directory containing multiple projects.\n"
    "Run only trusted code. Render and export require Vulkan and refuse to overwrite files.";

} // namespace velbo
