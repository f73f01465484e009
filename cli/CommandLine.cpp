/*
 * Turns the words after the program name into one command and runs it. Control enters at run,
 * which hands the words to dispatch; dispatch recognises Studio starts and help first, then
 * requires a command and a path, takes --entry out for project commands, and passes the remaining
 * words to that command's handler. Handlers with several options collect them through optionLoop,
 * then use the returned set of seen names for flags and for combinations that exclude each other,
 * before any heavy work starts. Results go to standard output, while bad input and failures travel
 * up as exceptions, so the status integer only carries outcomes of commands that finished.
 */
#include "CommandLine.hpp"

#include "OptionLoop.hpp"
#include "Usage.hpp"
#include "UsageError.hpp"

#include "engine/base/FileData.hpp"
#include "engine/base/Interruption.hpp"
#include "engine/base/JSONWriter.hpp"
#include "engine/base/NumberText.hpp"
#include "engine/base/RuzodiError.hpp"
#include "engine/bindings/RuzodiProject.hpp"
#include "engine/library/LibraryItem.hpp"
#include "engine/review/StudioListen.hpp"
#include "engine/review/StudioScore.hpp"
#include "engine/runtime/TSXCompiler.hpp"
#include "studio/app/StudioApp.hpp"
#include "studio/preview/StudioBenchmark.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <set>
#include <string_view>
#include <system_error>

namespace velbo {

namespace fs = std::filesystem;

namespace {

// The executable name that marks a start as the Studio application (from a desktop launcher).
constexpr std::string_view studioApplicationName = "velbo-studio";

// Writes by length rather than as a C string, so a zero byte in the text does not cut it short. It
// returns void, which lets handlers end with "return print(...)".
void print(std::string_view text, bool newline = true) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    if (newline) std::fputc('\n', stdout);
}

// An empty result means the text is no number; range checks are left to the caller, since some
// options accept values that others refuse.
std::optional<double> seconds(const std::string& text) { return NumberText::parseDouble(text); }

// Takes the parser's optional directly, so unparsable text fails the same test as infinity, NaN
// and negative numbers. Callers may dereference the value once this returns true.
bool nonnegativeFinite(std::optional<double> value) { return value && std::isfinite(*value) && *value >= 0; }

// Takes --entry out of the arguments of a project command.
std::optional<std::string> takeEntry(std::vector<std::string>& rest) {
    // Works on the caller's vector: "--entry a.tsx --json" returns a.tsx and leaves only "--json",
    // so the handlers that count their remaining words never meet the entry option.
    auto it = std::find(rest.begin(), rest.end(), "--entry");
    if (it == rest.end()) return std::nullopt;
    auto value = it + 1;
    if (value == rest.end() || value->empty() || value->starts_with("-")) throw UsageError("Expected project entry");
    // Copied before the erase, which invalidates both iterators and removes the string they refer
    // to.
    std::string entry = *value;
    rest.erase(it, value + 1);
    // The first pair is gone by now, so another match can only be a second use of the option.
    if (std::find(rest.begin(), rest.end(), "--entry") != rest.end()) throw UsageError("Duplicate option --entry");
    return entry;
}

// Both commands share one option set and differ in what they then allow: score needs a .wav output
// and refuses the time range and events, while listen takes these and may go without an output.
void listenOrScore(const std::string& command, const fs::path& path, const std::optional<std::string>& entry,
                   const std::vector<std::string>& rest) {
    double from = 0;
    std::optional<double> to;
    std::optional<fs::path> output;
    std::optional<fs::path> references;
    // Strict values are on, so "-o --events" is reported as a missing value instead of naming a
    // file "--events".
    auto seen = optionLoop(rest, {"--events", "--no-synthesis"}, true, [&](const std::string& name, const std::string& value) {
        if (name == "--from" || name == "--to") {
            auto v = seconds(value);
            // Either branch yields a reference to a double, so one assignment serves both options;
            // emplace also marks --to as given, which keeps "no end" apart from an end of 0.
            if (!nonnegativeFinite(v)) throw UsageError("Expected nonnegative seconds");
            (name == "--from" ? from : to.emplace()) = *v;
        } else if (name == "--references") {
            references = referenceDirectory(value);
        } else if (name == "-o") {
            output = outputFileURL(value, command == "score" ? "wav" : "png");
        } else {
            throw UsageError("Unknown " + command + " option " + name);
        }
    });
    bool synthesize = !seen.count("--no-synthesis");
    // Interrupted, the command stops at its next block and leaves nothing half-made.
    auto run = [&](auto&& body) { return body(&Interruption::token()); };
    if (command == "score") {
        // A missing -o gives an empty extension and fails the same test, which is what makes
        // dereferencing the output below valid. The comparison ignores case, so mix.WAV passes.
        std::string ext = output ? output->extension().string() : "";
        std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
        if (ext != ".wav" || seen.count("--from") || seen.count("--to") || seen.count("--events"))
            throw UsageError("Expected score <project> -o mix.wav [--references folder] [--no-synthesis]");
        return print(run([&](const std::atomic<bool>* cancel) { return StudioScore::run(path, entry, *output, references, synthesize, cancel); }));
    }
    // The start defaults to 0, so --to 0 alone is refused as well.
    if (to && from >= *to) throw UsageError("--to must be after --from");
    print(run([&](const std::atomic<bool>* cancel) {
        return StudioListen::run(path, entry, from, to, seen.count("--events") > 0, output, references, synthesize, cancel);
    }));
}

// Prints the benchmark's JSON; its status is 1 when a frame or the sound failed.
int bench(const fs::path& path, const std::optional<std::string>& entry, const std::vector<std::string>& rest) {
    // Options not given on the command line keep the defaults of this struct, and the checks after
    // the loop test the combined result, defaults included.
    StudioBenchmark::Options options;
    options.directory = path;
    options.entry = entry;
    auto seen = optionLoop(rest, {"--full", "--no-synthesis", "--scenes", "--cached"}, false,
                           [&](const std::string& name, const std::string& value) {
        if (name == "--references") {
            options.referenceRoot = referenceDirectory(value);
        } else if (name == "--at") {
            auto at = seconds(value);
            if (!nonnegativeFinite(at)) throw UsageError("Expected nonnegative seconds");
            options.at = *at;
        } else if (name == "--width") {
            auto width = NumberText::parseInteger(value);
            if (!width || *width < 1) throw UsageError("Expected a positive width");
            options.width = *width;
        } else if (name == "--frames") {
            auto count = NumberText::parseInteger(value);
            // Zero is let through here because it is valid together with --scenes; the check for
            // that has to wait until the whole line is read, as --scenes may come later.
            if (!count || *count < 0) throw UsageError("Expected a nonnegative frame count");
            options.frames = *count;
        } else {
            throw UsageError("Invalid option " + name);
        }
    });
    options.probeScenes = seen.count("--scenes") > 0;
    options.cached = seen.count("--cached") > 0;
    options.synthesize = !seen.count("--no-synthesis");
    options.full = seen.count("--full") > 0;
    if (options.frames == 0 && !options.probeScenes) throw UsageError("Zero frames requires --scenes");
    if (options.frames == 0 && options.cached) throw UsageError("A preview cache needs at least one frame");
    // Tests the seen names instead of the values, so even --at 0 conflicts with --full.
    if (options.full && (seen.count("--at") || seen.count("--frames")))
        throw UsageError("A full timeline cannot have a start or frame limit");
    auto outcome = StudioBenchmark::run(options);
    print(outcome.json);
    return outcome.ok ? 0 : 1;
}

// Serves three kinds of start: "studio", "mcp", and the application name with no arguments or a
// leading -psn_ word. Returns the exit status of the application or server it runs.
int studio(const std::vector<std::string>& arguments) {
    // The first word, when there is one, is the command or the -psn_ word and is stepped over. For
    // "studio films --at 2" the folder becomes films and the options left are "--at 2"; for
    // "studio --at 2" there is no folder.
    size_t start = arguments.empty() ? 0 : 1;
    std::optional<fs::path> folder;
    if (arguments.size() >= 2 && start < arguments.size() && !arguments[start].starts_with("-")) {
        folder = fileURL(arguments[start]);
        ++start;
    }
    std::vector<std::string> rest(arguments.begin() + static_cast<std::ptrdiff_t>(std::min(start, arguments.size())),
                                  arguments.end());
    std::optional<std::int64_t> measure;
    std::optional<std::string> entry;
    std::optional<fs::path> references;
    double at = 0;
    auto seen = optionLoop(rest, {"--no-synthesis", "--cached", "--mcp", "--all"}, false,
                           [&](const std::string& name, const std::string& value) {
        if (name == "--entry") {
            entry = value;
        } else if (name == "--references") {
            references = referenceDirectory(value);
        } else if (name == "--at") {
            auto time = seconds(value);
            if (!nonnegativeFinite(time)) throw UsageError("Invalid start time");
            at = *time;
        } else if (name == "--measure") {
            if (value == "full") {
                // The largest integer stands for the whole timeline, and the test for "full"
                // further down compares against the same value, so the two must change together.
                measure = std::numeric_limits<std::int64_t>::max();
            } else {
                auto count = NumberText::parseInteger(value);
                if (!count || *count < 2) throw UsageError("Expected a count of at least two frames or full");
                measure = *count;
            }
        } else {
            throw UsageError("Unknown studio option " + name);
        }
    });
    // This branch returns before the measuring rules below, so it checks its own short list of
    // options; otherwise something like --at would be accepted and silently dropped.
    if (!arguments.empty() && arguments[0] == "mcp") {
        for (const std::string& name : seen)
            if (name != "--entry" && name != "--references" && name != "--no-synthesis")
                throw UsageError("mcp accepts only --entry, --references and --no-synthesis");
        return StudioApp::runMCP(folder, entry, references, !seen.count("--no-synthesis"));
    }
    // An absent --measure makes this false before the value is read.
    bool full = measure && *measure == std::numeric_limits<std::int64_t>::max();
    if (full && seen.count("--at")) throw UsageError("--measure full starts at frame 0");
    if (seen.count("--cached") && !measure) throw UsageError("--cached requires --measure");
    if (measure && seen.count("--mcp")) throw UsageError("Choose either --measure or --mcp");
    std::vector<LibraryItem> catalog;
    // The order of this test matters: the folder is known to be present before it is dereferenced
    // for the search.
    if (seen.count("--all")) {
        if (!folder || !measure || seen.count("--entry") || seen.count("--at"))
            throw UsageError("--all requires a library folder and --measure, without --entry or --at");
        // The catalog is known before the Studio starts, so an empty library is a usage error.
        catalog = LibraryItem::discover(*folder, &Interruption::token());
        if (catalog.empty()) throw UsageError("No projects in library");
    }
    return StudioApp::launch(folder, entry, at, measure, seen.count("--cached") > 0, seen.count("--mcp") > 0,
                             std::move(catalog), references, !seen.count("--no-synthesis"));
}

// Text output has one path per line and prints nothing for an empty folder, whereas JSON output is
// then an empty array.
void list(const fs::path& folder, bool json) {
    std::vector<LibraryItem> items = LibraryItem::discover(folder, &Interruption::token());
    if (json) {
        nlohmann::json array = nlohmann::json::array();
        for (const LibraryItem& item : items) array.push_back(item.encode());
        return print(JSONWriter::write(array));
    }
    for (const LibraryItem& item : items) print(item.path);
}

// The project is loaded before the format is chosen, so a project that cannot be opened fails
// alike for both formats.
void inspect(const fs::path& path, const std::optional<std::string>& entry, bool json) {
    RuzodiProject project(path, entry);
    if (json) return print(JSONWriter::write(project.encode()));
    char size[128];
    // %g drops needless decimals, so a width of 1920.0 prints as 1920.
    std::snprintf(size, sizeof size, "%g\u00d7%g", project.width(), project.height());
    print(project.title());
    print(std::string(size) + " \u00b7 " + NumberText::format(project.fps()) + " fps \u00b7 " +
          NumberText::format(project.duration()) + "s \u00b7 " + std::to_string(project.frameCount()) + " frames");
    print("    Start     Duration  Scene");
    for (const auto& scene : project.scenes()) {
        char times[128];
        // Only the two numbers go through the fixed buffer; the scene name is appended as a
        // string, so a long name is not cut off.
        std::snprintf(times, sizeof times, "%9.3fs  %8.3fs  ", scene.start, scene.duration);
        print(times + scene.name);
    }
}

// Relies on dispatch having checked that exactly two words remain, an option and its value. Both
// forms end in a time in seconds, and the value is parsed before the project is loaded.
void frame(const fs::path& path, const std::optional<std::string>& entry, const std::vector<std::string>& rest) {
    if (rest[0] == "--at") {
        auto time = seconds(rest[1]);
        // Negative times pass this test, unlike the times of the other commands; only text that is
        // no finite number is refused.
        if (!time || !std::isfinite(*time)) throw UsageError("Expected seconds");
        RuzodiProject project(path, entry);
        return print(project.frameJSON(*time));
    }
    if (rest[0] == "--index") {
        auto index = NumberText::parseInteger(rest[1]);
        if (!index) throw UsageError("Expected a frame number");
        RuzodiProject project(path, entry);
        // As an unsigned number a negative index becomes huge, so this one comparison refuses both
        // ends of the range: -1 turns into 18446744073709551615.
        if (static_cast<std::uint64_t>(*index) >= static_cast<std::uint64_t>(project.frameCount()))
            throw UsageError("Frame index must be in 0..<" + std::to_string(project.frameCount()));
        // Frame 45 at 30 fps is asked for as 1.5 seconds.
        return print(project.frameJSON(static_cast<double>(*index) / project.fps()));
    }
    throw UsageError("Use --at or --index");
}

// The OK line is reached only when the check returns normally; an exception from it skips the line
// and leaves through run.
void check(const fs::path& path, const std::optional<std::string>& entry) {
    RuzodiProject project(path, entry);
    project.check(&Interruption::token());
    print("OK \u00b7 " + project.title() + " \u00b7 " + std::to_string(project.sceneCount()) + " scenes \u00b7 " +
          std::to_string(project.frameCount()) + " frames");
}

void transpile(const fs::path& path) {
    std::string source = FileData::readText(path);
    TSXCompiler compiler;
    // No newline is added, so redirected output holds exactly the compiler's text. The compiler
    // gets just the file name, without its folders.
    print(compiler.transpile(source, path.filename().string()), false);
}

} // namespace

// Purely a matter of text and the current folder: links stay unresolved, and the path need not
// exist, which output files and new projects depend on.
fs::path fileURL(const std::string& path) {
    std::error_code ec;
    fs::path url = fs::absolute(fs::path(path), ec);
    // Without a usable current folder the path is kept as typed, so the failure shows up when the
    // path is used.
    if (ec) url = fs::path(path);
    // "dir/" names dir, as a file URL's last component would.
    std::string text = url.string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    // The loop stops at one character, so "/" stays the root instead of becoming empty, while
    // "out//" loses both slashes.
    return fs::path(text);
}

fs::path outputFileURL(const std::string& path, const std::string& extension) {
    // Has to come before fileURL, which strips the trailing slash and would turn "x.png/" into the
    // file x.png.
    if (path.ends_with('/')) throw RuzodiError("Expected a local ." + extension + " output file");
    return fileURL(path);
}

fs::path referenceDirectory(const std::string& text) {
    if (!text.empty()) {
        std::error_code ec;
        // Resolving links fails for a path that does not exist, so a missing folder, a plain file
        // and an empty value all end in the same usage error.
        fs::path resolved = fs::canonical(fileURL(text), ec);
        if (!ec && fs::is_directory(resolved, ec)) return resolved;
    }
    throw UsageError("Expected an audio reference folder");
}

namespace {

// Runs one command; `status` is the exit status of a command that finished with a
// report of failure.
void dispatch(const std::vector<std::string>& arguments, const std::string& programName, int& status) {
    // Comes before the check for two words, since "studio" and "mcp" are complete without a path.
    if (!arguments.empty() && (arguments[0] == "studio" || arguments[0] == "mcp")) {
        status = studio(arguments);
        return;
    }
    // Only the last part of the program path counts, so /opt/bin/velbo-studio matches too.
    bool studioApplication = fs::path(programName).filename() == studioApplicationName;
    if (studioApplication && (arguments.empty() || arguments[0].starts_with("-psn_"))) {
        status = studio(arguments);
        return;
    }
    if (!studioApplication && arguments.empty()) return print(usageText);
    if (arguments.size() == 1 && (arguments[0] == "--help" || arguments[0] == "-h")) return print(usageText);
    // From here on the path and the start of the remaining words can be read without further size
    // checks.
    if (arguments.size() < 2) throw UsageError("Expected a command and a path");

    const std::string& command = arguments[0];
    fs::path path = fileURL(arguments[1]);
    std::vector<std::string> rest(arguments.begin() + 2, arguments.end());

    static const std::set<std::string_view> projectCommands{"inspect", "frame", "check", "render",
                                                            "export",  "bench", "listen", "score"};
    std::optional<std::string> entry;
    // For the other commands --entry stays among the words, where their own argument checks refuse
    // it.
    if (projectCommands.count(command)) entry = takeEntry(rest);

    const UsageError invalid("Invalid command or arguments");
    if (command == "listen" || command == "score") return listenOrScore(command, path, entry, rest);
    if (command == "list") {
        if (!(rest.empty() || (rest.size() == 1 && rest[0] == "--json"))) throw invalid;
        return list(path, !rest.empty());
    }
    if (command == "bench") {
        status = bench(path, entry, rest);
        return;
    }
    if (command == "render" || command == "export") return draw(path, entry, command == "export", rest);
    if (command == "init") {
        // Starts as dot for a bare "init". Any other words must be exactly "--template name"; a
        // wrong shape empties the choice, so it meets the same error as an unknown name.
        std::optional<RuzodiProject::Template> chosen = RuzodiProject::Template::dot;
        if (!rest.empty()) chosen = rest.size() == 2 && rest[0] == "--template" ? RuzodiProject::templateNamed(rest[1]) : std::nullopt;
        if (!chosen) throw UsageError("Expected --template dot, ruby or pulse");
        RuzodiProject::create(path, *chosen);
        return print((path / "project.tsx").string());
    }
    if (command == "inspect") {
        if (!(rest.empty() || (rest.size() == 1 && rest[0] == "--json"))) throw invalid;
        return inspect(path, entry, !rest.empty());
    }
    if (command == "frame") {
        if (rest.size() != 2) throw invalid;
        return frame(path, entry, rest);
    }
    if (command == "check") {
        if (!rest.empty()) throw invalid;
        return check(path, entry);
    }
    if (command == "transpile") {
        if (!rest.empty()) throw invalid;
        return transpile(path);
    }
    throw invalid;
}

} // namespace

// The status stays 0 unless a handler stores another value, and exceptions pass through to the
// caller untouched.
int run(const std::vector<std::string>& arguments, const std::string& programName) {
    int status = 0;
    dispatch(arguments, programName, status);
    return status;
}

} // namespace velbo
