/*
 * Checks which exported movie LibraryOutput::latest() names for a project or an example, and how
 * the remembered path is kept and dropped. The fixture lays out movies with set dates in a
 * temporary library, so the choice between them follows from hours written in the test. A
 * remembered path goes into the settings under LibraryOutput::key(), which latest() reads as one
 * more candidate beside the files it finds. The last two tests take a movie path and a library
 * item on to StudioModel for Quick Look and export.
 */
#include "support/LibraryFakes.hpp"

#include "studio/model/LibraryOutput.hpp"
#include "studio/model/StudioDefaults.hpp"
#include "studio/model/StudioModel.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

using namespace velbo;
using namespace velbo::test;
namespace fs = std::filesystem;

namespace {

// A library with the project "show" (and, for examples, its example "show/examples/teaser").
struct Outputs {
    ConfigHome config;
    TempDir root;
    // One level below the temporary root, which leaves room beside it for movies outside the
    // library, such as those in `saved` and `elsewhere`.
    fs::path library = root.path() / "lib";
    fs::path show = library / "show";
    // Two days back, so even the latest offset used here, nine hours, still gives a date in the
    // past.
    fs::file_time_type base = fs::file_time_type::clock::now() - std::chrono::hours(48);

    // A movie of `bytes` bytes dated `hours` after the base.
    fs::path movie(const fs::path& file, int hours, std::size_t bytes = 64) {
        fs::create_directories(file.parent_path());
        // The temporary folder writes by relative path, so the full path is first cut back to one
        // under the root.
        root.write(fs::relative(file, root.path()).string(), std::string(bytes, 'm'));
        // Dated after the write, because writing sets the modification time to now.
        fs::last_write_time(file, base + std::chrono::hours(hours));
        return file;
    }
    // Stores the path under the key latest() looks up, so the movie becomes the item's remembered
    // one wherever it lies.
    void remember(const LibraryItem& item, const fs::path& file) {
        StudioDefaults().setText(LibraryOutput::key(item.directory, item.entry), file.string());
    }
    LibraryItem project() const { return LibraryItem{show, std::nullopt, "show"}; }
    // The entry is relative to the project folder, so an example shares its project's directory
    // and differs by entry and id.
    LibraryItem example() const { return LibraryItem{show, "examples/teaser/project.tsx", "show/examples/teaser"}; }
};

} // namespace

TEST(LibraryOutput, LatestMovie) {
    struct Case {
        const char* name;
        std::function<std::optional<fs::path>(Outputs&)> arrange; // the expected movie
        bool example = false;
    };
    // The hours decide each case: a movie meant to be passed over often gets the latest date, so
    // that it would win if it were counted.
    const std::vector<Case> cases = {
        {"a fresh movie in out/ beats an older remembered one",
         [](Outputs& o) {
             o.remember(o.project(), o.movie(o.root.path() / "saved/film.mp4", 1));
             return o.movie(o.show / "out/cut.mp4", 2);
         }},
        {"a remembered movie that is newer wins",
         [](Outputs& o) {
             o.movie(o.show / "out/cut.mp4", 2);
             auto saved = o.movie(o.root.path() / "saved/film.mp4", 3);
             o.remember(o.project(), saved);
             return std::optional(saved);
         }},
        {"an upper-case extension counts; an empty movie does not",
         [](Outputs& o) {
             // Nine hours on it is by far the newest, so only its size of zero can rule it out.
             o.movie(o.show / "exports/empty.mp4", 9, 0);
             return o.movie(o.show / "exports/Take.MOV", 1);
         }},
        {"a linked movie and a movie in a linked exports folder do not count",
         [](Outputs& o) {
             // The link targets are dated 5 and 6, later than the plain file at 1. Following
             // either link would change the answer.
             auto real = o.movie(o.root.path() / "elsewhere/x.mp4", 5);
             fs::create_directories(o.show / "out");
             fs::create_symlink(real, o.show / "out/linked.mp4");
             o.movie(o.root.path() / "shared/y.mp4", 6);
             fs::create_symlink(o.root.path() / "shared", o.show / "exports");
             return o.movie(o.show / "render.mp4", 1);
         }},
        {"a conventional name inside the project",
         [](Outputs& o) { return o.movie(o.show / "show.mp4", 1); }},
        {"equal dates: the first found (exports before out)",
         [](Outputs& o) {
             // All three carry hour 4, so the date cannot decide and the order of the search does.
             auto first = o.movie(o.show / "exports/a.mp4", 4);
             o.movie(o.show / "out/b.mp4", 4);
             o.movie(o.show / "final.mp4", 4);
             return std::optional(first);
         }},
        {"other files and hidden entries are passed over",
         [](Outputs& o) {
             // Nothing else exists in this project, so passing over both files must give no movie
             // at all.
             o.movie(o.show / "out/.hidden.mp4", 9);
             o.movie(o.show / "out/notes.txt", 9);
             return std::optional<fs::path>();
         }},
        {"an example finds its own folder's outputs",
         [](Outputs& o) { return o.movie(o.show / "examples/teaser/out/teaser.mp4", 1); }, true},
        {"an example finds the library's sibling out/ under the enclosing project's name",
         [](Outputs& o) {
             // An hour older than the sibling movie below, which is therefore the expected one.
             o.movie(o.show / "examples/teaser/output.mp4", 1);
             return o.movie(o.library / "out/show/teaser.mp4", 2);
         },
         true},
        {"a project finds the library's sibling out/",
         [](Outputs& o) { return o.movie(o.library / "out/show.mp4", 1); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Outputs o;
        // Made before arranging, as some cases put their movie outside the project and would leave
        // its folder missing.
        fs::create_directories(o.show);
        std::optional<fs::path> expected = c.arrange(o);
        EXPECT_EQ(LibraryOutput::latest(c.example ? o.example() : o.project()), expected);
    }
}

TEST(LibraryOutput, AVanishedRememberedMovieIsForgotten) {
    Outputs o;
    auto saved = o.movie(o.root.path() / "saved/film.mp4", 5);
    o.remember(o.project(), saved);
    auto found = o.movie(o.show / "exports/cut.mp4", 1);
    // The remembered movie is dated 5 against 1 and wins while it exists, which shows the setting
    // is in use before the file goes.
    EXPECT_EQ(LibraryOutput::latest(o.project()), saved);
    fs::remove(saved);
    const std::string key = LibraryOutput::key(o.show, std::nullopt);
    EXPECT_EQ(key.find('/'), std::string::npos) << "the settings file reads '/' as a group";
    // This call is what drops the stale setting. The check for the missing key has to come after
    // it.
    EXPECT_EQ(LibraryOutput::latest(o.project()), found);
    EXPECT_FALSE(StudioDefaults().text(key));
}

TEST(LibraryOutput, TheKeyIsTheSameThroughALink) {
    Outputs o;
    fs::create_directories(o.show);
    fs::create_symlink(o.show, o.root.path() / "alias");
    // The folder is resolved before it becomes part of the key, while the entry needs no file
    // behind it. Without that, a movie remembered through the link would be lost when the project
    // is opened directly.
    EXPECT_EQ(LibraryOutput::key(o.root.path() / "alias", "x/project.tsx"), LibraryOutput::key(o.show, "x/project.tsx"));
    EXPECT_NE(LibraryOutput::key(o.show, std::nullopt), LibraryOutput::key(o.show, "x/project.tsx"));
}

TEST(LibraryOutput, QuickLookChecksTheFileFirst) {
    Outputs o;
    StudioModel model;
    auto desktop = std::make_shared<DesktopLog>();
    model.desktop = desktop;
    auto movie = o.movie(o.show / "out/cut.mp4", 1);
    model.quickLook(movie);
    EXPECT_EQ(desktop->events, (std::vector<std::string>{"show " + movie.string()}));
    // The path is unchanged and only the file goes, so the second call must notice it by looking
    // at the disk. It sets a notice and logs nothing more.
    fs::remove(movie);
    model.quickLook(movie);
    EXPECT_EQ(model.notice(), "找不到可预览的成片，请重新导出。");
    EXPECT_EQ(desktop->events.size(), 1u);
}

TEST(LibraryOutput, ExportFromLibraryIsRefusedDuringAnExportAndWhenThePanelIsCancelled) {
    Outputs o;
    StudioModel model;
    // A progress value alone marks an export as running. The refused call must leave it as it was.
    model.progress.set(0.3);
    model.exportFromLibrary(o.project());
    EXPECT_EQ(model.progress(), 0.3);
    model.progress.set(std::nullopt);
    model.exportFromLibrary(o.project()); // the stand-in panels cancel
    // Progress left behind by a cancelled panel would make the model refuse the next export, as in
    // the first half of this test.
    EXPECT_FALSE(model.progress());
    EXPECT_FALSE(model.exportTask);
}
