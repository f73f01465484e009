// End-to-end: `velbo studio <library>` offscreen makes one preview file per project in the
// cache, remembers the library folder, and renders a project again only when its own files
// change (never for what changes under node_modules).
#include "tests/support/RunVelbo.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>

namespace velbo::test {
namespace {

namespace fs = std::filesystem;

std::string film(const std::string& title, int width, int height) {
    return "export default { title: '" + title + "', width: " + std::to_string(width) + ", height: " +
           std::to_string(height) + ", duration: 1, fps: 30,\n"
           "  scenes: [{ id: 'a', name: 'A', start: 0, duration: 1 }] };\n"
           "(globalThis as any).__velboEvalFrame = (t: number) => ({ tSecs: t, width: " + std::to_string(width) +
           ", height: " + std::to_string(height) + ",\n"
           "  layers: [{ sceneId: 'a', root: { kind: 'node', x: 0, y: 0, w: 100, h: 100, children: [\n"
           "    { kind: 'node', x: 0, y: 0, w: 10 + t * 50, h: 80, fill: '#20a0ff' }] } }] });\n";
}

using Stamps = std::map<fs::path, fs::file_time_type>;

Stamps previews(const fs::path& cache) {
    Stamps stamps;
    std::error_code failed;
    for (fs::directory_iterator it(cache / "Velbo" / "LibraryPreviews", failed), end; !failed && it != end; ++it)
        if (it->path().extension() == ".plist") stamps[it->path()] = it->last_write_time();
    return stamps;
}

// The Studio on the library until `done` has held for `linger` seconds (then ended by
// SIGTERM) or 5 minutes pass.
void runUntil(const TempDir& dir, const std::function<bool()>& done, double linger = 0) {
    Watch watch;
    watch.seconds = 300;
    watch.environment = {"QT_QPA_PLATFORM=offscreen", "XDG_CONFIG_HOME=" + (dir.path() / "config").string(),
                         "XDG_CACHE_HOME=" + (dir.path() / "cache").string(), "XDG_RUNTIME_DIR=" + dir.path().string()};
    bool sent = false;
    std::optional<double> since;
    watch.tick = [&](pid_t pid, const Result&, double seconds) {
        if (sent) return;
        if (!since && done()) since = seconds;
        if (since && seconds - *since >= linger) sent = ::kill(pid, SIGTERM) == 0;
    };
    runVelbo({"studio", (dir.path() / "lib").string()}, watch);
    ASSERT_TRUE(sent) << "the previews did not appear within 5 minutes";
}

TEST(StudioLibraryPreviews, OneFilePerProjectRenderedAgainOnlyWhenItsFilesChange) {
    TempDir dir;
    dir.write("lib/wide/project.ts", film("Wide", 320, 180));
    dir.write("lib/tall/project.ts", film("Tall", 180, 320));
    const fs::path cache = dir.path() / "cache";
    runUntil(dir, [&] { return previews(cache).size() == 2; });
    const Stamps first = previews(cache);
    ASSERT_EQ(first.size(), 2u);

    std::ifstream config(dir.path() / "config" / "velbo" / "studio.conf");
    std::stringstream text;
    text << config.rdbuf();
    EXPECT_NE(text.str().find("studio.libraryDirectory=" + fs::canonical(dir.path() / "lib").string()), std::string::npos)
        << text.str();

    // A change under node_modules is no change of the project; a changed project file is.
    dir.write("lib/wide/node_modules/x/index.js", "module.exports = 1;\n");
    dir.write("lib/tall/project.ts", film("Tall again", 180, 320));
    runUntil(dir, [&] {
        const Stamps now = previews(cache);
        return now.size() == 2 && now != first;
    }, 3); // time for the other project's check to write, were it to
    const Stamps second = previews(cache);
    int rewritten = 0;
    for (const auto& [file, stamp] : second) rewritten += first.at(file) != stamp;
    EXPECT_EQ(rewritten, 1);
}

} // namespace
} // namespace velbo::test
