// The command line: the parser's complaints in this process, and the real binary's usage
// text, messages and exit statuses end to end.
#include "cli/CommandLine.hpp"
#include "cli/UsageError.hpp"
#include "tests/support/RunVelbo.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace velbo::test {
namespace {

// Checks the command line by two routes. The real binary is run through runVelbo or runProgram and
// judged by its exit status and both output streams; the parser is also called in this process,
// where runInProcess turns whatever it throws into an Ending that expectEnding compares with a row
// of usageCases. The in-process route makes a long table cheap, while UsageErrorsEndToEnd covers
// the framing that only the binary adds. usageText() is the reference for both, so just the line
// checks in the first test pin what the text says.
TEST(CommandLine, UsageTextOnStandardOutput) {
    // The first element spells out its type because the element type of the whole list is deduced
    // from it; nested braces alone give the compiler nothing to deduce from.
    for (std::vector<std::string> args : {std::vector<std::string>{}, {"--help"}, {"-h"}}) {
        Result r = runVelbo(args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, usageText() + "\n");
    }
    // The comparison above holds for whatever usageText() returns, since both sides use it. From
    // here on the text itself is pinned, line by line.
    std::istringstream lines(usageText());
    std::vector<std::string> all;
    for (std::string line; std::getline(lines, line);) all.push_back(line);
    // This has to stop the test on a mismatch, because the fixed indexes below reach up to 24.
    ASSERT_EQ(all.size(), 25u);
    EXPECT_EQ(all[0], "velbo \u2014 render local Ruzodi TSX projects on Linux");
    EXPECT_EQ(all[1], "");
    EXPECT_EQ(all[21], "");
    EXPECT_EQ(all[24], "Run only trusted code. Render and export require Vulkan and refuse to overwrite files.");
    // Descriptions line up at column 42; continuation lines are indented by 45 spaces.
    for (int i : {10, 14, 15, 16, 19, 20}) EXPECT_EQ(all[size_t(i)].find_first_not_of(' ', 41), 42u) << all[size_t(i)];
    for (int i : {4, 8, 13}) EXPECT_EQ(all[size_t(i)].find_first_not_of(' '), 45u) << all[size_t(i)];
    EXPECT_NE(all[9].find("pulse]  Create a TSX project (default: dot)"), std::string::npos);
}

// Started under the Studio application's name, with no arguments or the launcher's
// "-psn_" argument, the tool opens the Studio; anything else is the command line.
TEST(CommandLine, StudioApplicationNameOpensTheStudio) {
    TempDir dir;
    // The link starts the same binary under another name, which is all that differs from an
    // ordinary run.
    std::filesystem::create_symlink(VELBO_EXE, dir.path() / "velbo-studio");
    // The Studio stays open until closed: the watch ends it.
    Watch watch;
    // This is how long the Studio must stay open to pass. If it exits earlier, by a crash or by
    // printing the usage text, overLimit stays false and the expectation below fails.
    watch.seconds = 3;
    // The offscreen platform lets Qt start without a display, and the configuration folder keeps
    // the run away from the user's own settings.
    watch.environment = {"QT_QPA_PLATFORM=offscreen", "XDG_CONFIG_HOME=" + (dir.path() / "config").string()};
    for (std::vector<std::string> args : {std::vector<std::string>{}, {"-psn_0_12345"}}) {
        Result r = runProgram(dir.path() / "velbo-studio", args, watch);
        EXPECT_TRUE(r.overLimit) << r.status << r.err;
        EXPECT_EQ(r.out, "");
    }
    // No watch is passed here: with any other argument the program has to finish by itself, even
    // under the Studio's name.
    Result help = runProgram(dir.path() / "velbo-studio", {"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out, usageText() + "\n");
}

// One refused command line. `args` leaves out the program name, and `message` leaves out the
// "velbo: " prefix and the usage text that the binary puts around it.
struct UsageCase {
    std::vector<std::string> args;
    std::string message;
};

// Writes the row as the command line a user would type, so that a failure names its case.
// Arguments are joined by single spaces without quoting, so an empty argument shows only as an
// extra space.
void PrintTo(const UsageCase& c, std::ostream* os) {
    *os << "velbo";
    for (const auto& a : c.args) *os << ' ' << a;
}

// How the command line ends in this process: a usage complaint (which main prints with
// the usage text, exit 2), another failure (one line, exit 1), or no failure.
struct Ending {
    // False covers both another failure and no failure at all; the message tells these two apart.
    bool usage = false;
    std::string message;
};

Ending runInProcess(const std::vector<std::string>& args) {
    try {
        velbo::run(args);
    } catch (const UsageError& error) {
        // UsageError is caught ahead of the general handler, so it counts as a usage complaint
        // whether or not it derives from std::exception.
        return {true, error.message};
    } catch (const std::exception& error) {
        return {false, error.what()};
    }
    // No row expects this text, so a command line that is wrongly accepted fails both checks in
    // expectEnding and shows why.
    return {false, "(no failure)"};
}

// Runs `args` in this process and checks how the command line ends.
void expectEnding(const std::vector<std::string>& args, bool usage, const std::string& message) {
    // PrintTo reads only the arguments, so the temporary row can leave its message empty.
    std::ostringstream name;
    PrintTo(UsageCase{args, ""}, &name);
    Ending ending = runInProcess(args);
    // The actual message is added here because a wrong kind of ending is easier to understand when
    // one sees what was thrown.
    EXPECT_EQ(ending.usage, usage) << name.str() << ": " << ending.message;
    EXPECT_EQ(ending.message, message) << name.str();
}


// Through the real binary: message, blank line, usage text on standard error, nothing on
// standard output, exit 2; one case from each stage of the parser.
TEST(CommandLine, UsageErrorsEndToEnd) {
    for (const UsageCase& c : {UsageCase{{"check"}, "Expected a command and a path"},
                               UsageCase{{"frobnicate", "p"}, "Invalid command or arguments"},
                               UsageCase{{"render", "p", "-o", "x", "-o", "y"}, "Duplicate option -o"},
                               UsageCase{{"listen", "p", "--from", "-1"}, "Expected nonnegative seconds"},
                               UsageCase{{"studio", "--bogus", "1"}, "Unknown studio option --bogus"}}) {
        Result r = runVelbo(c.args);
        EXPECT_EQ(r.status, 2) << c.message;
        EXPECT_EQ(r.out, "");
        // The whole stream is compared, so a stray warning or a second complaint fails the test as
        // well.
        EXPECT_EQ(r.err, "velbo: " + c.message + "\n\n" + usageText() + "\n");
    }
}

// These three texts are each expected by several rows below. They must stay above the table: it
// copies them while the program's globals are being initialized, and within one source file that
// happens in order of definition.
const std::string scoreUsage = "Expected score <project> -o mix.wav [--references folder] [--no-synthesis]";
const std::string allUsage = "--all requires a library folder and --measure, without --entry or --at";
const std::string mcpOnly = "mcp accepts only --entry, --references and --no-synthesis";

// Several rows have more than one fault and so pin which complaint wins. `render p --at -1` also
// lacks -o, yet the bad seconds are reported. `bench p --bogus` misses a value before its name is
// judged; with the value 1 it becomes an invalid option. `listen p --from --to 3` does not take
// --to as the value of --from. Equal times, as in `--to 2 --from 2`, are refused, in whichever
// order they are given. VELBO_EXE serves as a path that exists but is not a folder.
const UsageCase usageCases[] = {
    UsageCase{{"check"}, "Expected a command and a path"},
    UsageCase{{"frobnicate", "p"}, "Invalid command or arguments"},
    UsageCase{{"--help", "x"}, "Invalid command or arguments"},
    UsageCase{{"inspect", "p", "--json", "--json"}, "Invalid command or arguments"},
    UsageCase{{"inspect", "p", "--xml"}, "Invalid command or arguments"},
    UsageCase{{"check", "p", "extra"}, "Invalid command or arguments"},
    UsageCase{{"list", "d", "--xml"}, "Invalid command or arguments"},
    UsageCase{{"frame", "p", "--at"}, "Invalid command or arguments"},
    UsageCase{{"transpile", "x.tsx", "--entry", "y"}, "Invalid command or arguments"},
    UsageCase{{"inspect", "p", "--entry"}, "Expected project entry"},
    UsageCase{{"inspect", "p", "--entry", ""}, "Expected project entry"},
    UsageCase{{"check", "p", "--entry", "-x.tsx"}, "Expected project entry"},
    UsageCase{{"inspect", "p", "--entry", "a.tsx", "--entry", "b.tsx"}, "Duplicate option --entry"},
    UsageCase{{"listen", "p", "--events", "--events"}, "Duplicate option --events"},
    UsageCase{{"render", "p", "-o", "x", "-o", "y"}, "Duplicate option -o"},
    UsageCase{{"studio", "--cached", "--cached"}, "Duplicate option --cached"},
    UsageCase{{"listen", "p", "--from"}, "Missing value for --from"},
    UsageCase{{"listen", "p", "--from", "--to", "3"}, "Missing value for --from"},
    UsageCase{{"score", "p", "-o", ""}, "Missing value for -o"},
    UsageCase{{"bench", "p", "--bogus"}, "Missing value for --bogus"},
    UsageCase{{"render", "p", "-o", "out.png", "--mute"}, "Missing value for --mute"},
    UsageCase{{"listen", "p", "--width", "3"}, "Unknown listen option --width"},
    UsageCase{{"score", "p", "--bogus", "1"}, "Unknown score option --bogus"},
    UsageCase{{"bench", "p", "--bogus", "1"}, "Invalid option --bogus"},
    UsageCase{{"render", "p", "-o", "out.png", "--mute", "1"}, "Invalid option --mute"},
    UsageCase{{"render", "p", "--duration", "1", "-o", "x"}, "Invalid option --duration"},
    UsageCase{{"export", "p", "-o", "a.mp4", "--at", "1"}, "Invalid option --at"},
    UsageCase{{"export", "p", "-o", "a.mp4", "--index", "1"}, "Invalid option --index"},
    UsageCase{{"studio", "--bogus", "1"}, "Unknown studio option --bogus"},
    UsageCase{{"listen", "p", "--from", "-1"}, "Expected nonnegative seconds"},
    UsageCase{{"listen", "p", "--to", "nan"}, "Expected nonnegative seconds"},
    UsageCase{{"listen", "p", "--to", " 2"}, "Expected nonnegative seconds"},
    UsageCase{{"bench", "p", "--at", "inf"}, "Expected nonnegative seconds"},
    UsageCase{{"render", "p", "--at", "-1"}, "Expected nonnegative seconds"},
    UsageCase{{"export", "p", "--from", "1s"}, "Expected nonnegative seconds"},
    UsageCase{{"listen", "p", "--to", "2", "--from", "2"}, "--to must be after --from"},
    UsageCase{{"score", "p", "-o", "mix.mp3"}, scoreUsage},
    UsageCase{{"score", "p", "-o", "mix.wav", "--events"}, scoreUsage},
    UsageCase{{"score", "p", "-o", "mix.wav", "--from", "1"}, scoreUsage},
    UsageCase{{"score", "p"}, scoreUsage},
    UsageCase{{"bench", "p", "--width", "0"}, "Expected a positive width"},
    UsageCase{{"bench", "p", "--width", "1.5"}, "Expected a positive width"},
    UsageCase{{"render", "p", "--width", "0", "-o", "x"}, "Expected a positive width"},
    UsageCase{{"export", "p", "--width", "99999999999999999999"}, "Expected a positive width"},
    UsageCase{{"render", "p", "--index", "-1"}, "Expected a zero-based frame index"},
    UsageCase{{"export", "p", "--duration", "0"}, "Expected a positive duration"},
    UsageCase{{"export", "p", "--duration", "inf"}, "Expected a positive duration"},
    UsageCase{{"bench", "p", "--frames", "-1"}, "Expected a nonnegative frame count"},
    UsageCase{{"bench", "p", "--frames", "0"}, "Zero frames requires --scenes"},
    UsageCase{{"bench", "p", "--frames", "0", "--scenes", "--cached"}, "A preview cache needs at least one frame"},
    UsageCase{{"bench", "p", "--full", "--frames", "10"}, "A full timeline cannot have a start or frame limit"},
    UsageCase{{"bench", "p", "--at", "1", "--full"}, "A full timeline cannot have a start or frame limit"},
    UsageCase{{"init", "d", "--template", "Ruby"}, "Expected --template dot, ruby or pulse"},
    UsageCase{{"init", "d", "--template"}, "Expected --template dot, ruby or pulse"},
    UsageCase{{"init", "d", "--entry", "x"}, "Expected --template dot, ruby or pulse"},
    UsageCase{{"frame", "p", "--at", "abc"}, "Expected seconds"},
    UsageCase{{"frame", "p", "--at", "inf"}, "Expected seconds"},
    UsageCase{{"frame", "p", "--index", "1.5"}, "Expected a frame number"},
    UsageCase{{"frame", "p", "--seconds", "1"}, "Use --at or --index"},
    UsageCase{{"render", "p"}, "Specify an output file with -o"},
    UsageCase{{"render", "p", "-o", "x.png", "--at", "1", "--index", "2"}, "Use either --at or --index"},
    UsageCase{{"studio", "--at", "-1"}, "Invalid start time"},
    UsageCase{{"studio", "--at", "soon"}, "Invalid start time"},
    UsageCase{{"studio", "d", "--measure", "1"}, "Expected a count of at least two frames or full"},
    UsageCase{{"studio", "d", "--measure", "all"}, "Expected a count of at least two frames or full"},
    UsageCase{{"mcp", "d", "--cached"}, mcpOnly},
    UsageCase{{"mcp", "--at", "1"}, mcpOnly},
    UsageCase{{"studio", "d", "--measure", "full", "--at", "1"}, "--measure full starts at frame 0"},
    UsageCase{{"studio", "d", "--cached"}, "--cached requires --measure"},
    UsageCase{{"studio", "d", "--measure", "5", "--mcp"}, "Choose either --measure or --mcp"},
    UsageCase{{"studio", "--all", "--measure", "5"}, allUsage},
    UsageCase{{"studio", "d", "--all"}, allUsage},
    UsageCase{{"studio", "d", "--all", "--measure", "5", "--entry", "x"}, allUsage},
    UsageCase{{"listen", "p", "--references", "/nonexistent/folder"}, "Expected an audio reference folder"},
    UsageCase{{"score", "p", "-o", "m.wav", "--references", VELBO_EXE}, "Expected an audio reference folder"},
    UsageCase{{"studio", "--references", ""}, "Expected an audio reference folder"}};

// The parser's complaints, all in this one process: the binary adds only main's framing,
// which UsageErrorsEndToEnd checks on a few of these.
TEST(CommandLine, UsageErrors) {
    // Every row is expected to be a usage complaint; a failure of another kind needs its own call
    // with `usage` false. The checks do not stop the loop, so one run reports all the rows that
    // fail.
    for (const UsageCase& c : usageCases) expectEnding(c.args, true, c.message);
}

} // namespace
} // namespace velbo::test
