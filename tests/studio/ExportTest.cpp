// Exporting movies and stills from the model on tiny films: the job on the pool, its
// progress, cancellation and refusals, and the movie remembered for its project.
#include "support/LoadedProject.hpp"
#include "support/ScriptedPanels.hpp"

#include "studio/model/LibraryOutput.hpp"
#include "studio/model/StudioDefaults.hpp"
#include "studio/runtime/ManualClock.hpp"
#include "tests/engine/media/MediaFiles.hpp"

#include <QImage>
#include <QSettings>

#include <gtest/gtest.h>

namespace velbo::test {
namespace {

namespace fs = std::filesystem;

// Handed to tinyFilm by the whole-movie test alone, which then expects an aac stream next to the
// picture. The films made without it give a movie whose second stream is absent.
constexpr const char* withSound = "sfx: [{ kind: 'pop', atSecs: 0.5 }]";

// Each test starts an export on the model, pumps the main loop until progress is empty again, then
// looks at the notice, the output path and the files on disk. config stands before model, so the
// temporary settings are in place when the model is built and outlive it. published is destroyed
// before model while the connection still writes to it, so the job has to be over by the end of
// TearDown.
struct Export : ::testing::Test {
    TemporaryConfig config;
    TempDir dir;
    StudioModel model;
    std::shared_ptr<ScriptedPanels> panels = std::make_shared<ScriptedPanels>();
    std::vector<double> published;

    void SetUp() override {
        smallPreview(model);
        model.panels = panels;
        QObject::connect(&model, &StudioModel::changed, [this](StudioModel::Property property) {
            // A job's end sets progress to empty, which also arrives here. Skipping it keeps the
            // dereference valid and leaves 1 as the last value of a completed movie.
            if (property == StudioModel::Property::progress && model.progress()) published.push_back(*model.progress());
        });
    }
    // Runs after tests whose job is long gone as well as after those that stop halfway, so
    // cancelling has to work with an empty handle too. The wait comes before quiesce so that the
    // cancelled job has reported its end.
    void TearDown() override {
        model.exportTask.cancel();
        runMainUntil([&] { return !model.progress(); });
        quiesce(model);
    }
    // The ASSERT macros return from this helper and not from the test that called it: a film that
    // fails to load is recorded as a failure, but the test body goes on.
    void openFilm(const std::string& name, const std::string& script) {
        dir.write(name + "/project.ts", script);
        model.open(dir.path() / name, std::nullopt, 0);
        ASSERT_TRUE(settled(model));
        ASSERT_TRUE(model.previewReady());
    }
    // Empty progress marks the end of success, failure and cancellation alike, and also the state
    // before any export. A true result therefore says nothing about the outcome; the tests check
    // notice and output for that.
    bool finished(double seconds = 120) { return runMainUntil([&] { return !model.progress(); }, seconds); }
    // Progress is 0 as soon as an export is accepted, so waiting for more than 0 makes sure frames
    // are really being written before a test cancels or interferes.
    bool running() { return runMainUntil([&] { return model.progress() && *model.progress() > 0; }); }
    std::optional<std::string> remembered(const fs::path& folder) {
        return StudioDefaults().text(LibraryOutput::key(folder, std::nullopt));
    }
    // With -count_frames ffprobe decodes the streams, so nb_read_frames is the number of frames
    // that can be read, not a figure from the header. The flat format gives the dotted keys that
    // probeValue looks up.
    std::string probe(const fs::path& movie) {
        return shell("ffprobe -v error -count_frames -of flat -show_streams " + quoted(movie));
    }
};

TEST_F(Export, TheWholeMovieIsRememberedForItsProject) {
    openFilm("film", tinyFilm(1, "", withSound));
    fs::create_directory(dir.path() / "real");
    // The chosen path runs through a link to tell two results apart: output keeps the path as the
    // user chose it, while the remembered path is the canonical one under "real".
    fs::create_directory_symlink(dir.path() / "real", dir.path() / "link");
    panels->answers = {dir.path() / "link" / "film.mp4"};
    model.save(false, false);
    EXPECT_EQ(panels->shown.at(0).proposedName, "Tiny.mp4");
    ASSERT_TRUE(model.progress());
    ASSERT_TRUE(finished());
    EXPECT_FALSE(model.notice()) << *model.notice();
    EXPECT_EQ(model.output(), dir.path() / "link" / "film.mp4");
    EXPECT_FALSE(model.exportTask);
    // One second at 30 fps is 30 frames. Progress is published at 0, after each 8 frames (8, 16,
    // 24) and at the end, so a change to the reporting step changes this list.
    EXPECT_EQ(published, (std::vector<double>{0, 8.0 / 30, 16.0 / 30, 24.0 / 30, 1}));

    std::string streams = probe(dir.path() / "real" / "film.mp4");
    EXPECT_EQ(probeValue(streams, "streams.stream.0.codec_name"), "h264");
    EXPECT_EQ(probeValue(streams, "streams.stream.0.width"), "64");
    EXPECT_EQ(probeValue(streams, "streams.stream.0.nb_read_frames"), "30");
    EXPECT_EQ(probeValue(streams, "streams.stream.1.codec_name"), "aac");
    EXPECT_EQ(remembered(dir.path() / "film"), fs::canonical(dir.path() / "real" / "film.mp4").string());
    EXPECT_FALSE(leftWorkingFolders(dir.path() / "real"));
}

// A work area's movie and a still are written and leave the remembered movie alone.
TEST_F(Export, PartsAndStillsAreNotRemembered) {
    openFilm("film", tinyFilm(3));
    // The timeline counts 60 positions a second, so 60 to 119 is the film's second second. At 30
    // fps it holds 30 source frames, the count expected from the movie below.
    model.area.set(ClosedRange{60, 119});
    model.index.set(30);

    fs::path movie = dir.path() / "area.mp4";
    model.exportTo(movie, false, true);
    ASSERT_TRUE(finished());
    EXPECT_EQ(model.output(), movie);
    std::string streams = probe(movie);
    EXPECT_EQ(probeValue(streams, "streams.stream.0.nb_read_frames"), "30");
    // probeValue gives an empty string for a key that is not there, so this says the movie has no
    // second stream.
    EXPECT_EQ(probeValue(streams, "streams.stream.1.codec_type"), "");

    // The still is the playhead's picture: the centred bar is 1 + 6 t = 4 pixels wide at 0.5 s.
    fs::path still = dir.path() / "still.png";
    model.exportTo(still, true, false);
    ASSERT_TRUE(finished());
    EXPECT_EQ(model.output(), still);
    QImage picture(QString::fromStdString(still.string()));
    ASSERT_EQ(picture.size(), QSize(64, 36));
    // The frame is 64 wide, so a centred 4-pixel bar covers columns 30 to 33. Columns 29 and 34
    // are its transparent neighbours, which also shows that the still keeps its alpha.
    EXPECT_EQ(picture.pixel(29, 18), 0u);
    EXPECT_EQ(picture.pixel(30, 18), 0xffff0000u);
    EXPECT_EQ(picture.pixel(33, 18), 0xffff0000u);
    EXPECT_EQ(picture.pixel(34, 18), 0u);

    EXPECT_FALSE(model.notice());
    EXPECT_FALSE(remembered(dir.path() / "film"));
}

// Timeline frame 1 of a 30 fps film falls between source frames.
TEST_F(Export, AWorkAreaWithoutSourceFrames) {
    openFilm("film", tinyFilm(1));
    // Source frames sit on the even timeline positions 0, 2, 4 and so on, so the range 1 to 1
    // holds none.
    model.area.set(ClosedRange{1, 1});
    model.index.set(1);
    model.exportTo(dir.path() / "none.mp4", false, true);
    EXPECT_EQ(model.notice(), "工作区内没有源帧，请扩大选区。");
    EXPECT_FALSE(model.progress());
    // The refusal is already visible before the loop runs. This gives a job started by mistake the
    // time to write its file.
    runMainFor(0.2);
    EXPECT_FALSE(fs::exists(dir.path() / "none.mp4"));

    // A still takes the playhead's picture even with the work area flag set, so the same empty
    // area does not stop it. It also has to clear the notice left by the refusal.
    model.exportTo(dir.path() / "still.png", true, true);
    ASSERT_TRUE(finished());
    EXPECT_FALSE(model.notice());
    EXPECT_EQ(model.output(), dir.path() / "still.png");
    EXPECT_TRUE(fs::is_regular_file(dir.path() / "still.png"));
}

TEST_F(Export, CancellingAMovieLeavesNothing) {
    // Ten seconds are 300 frames, long enough for the cancellation to land while the movie is
    // being written.
    openFilm("film", tinyFilm(10));
    fs::path movie = dir.path() / "long.mp4";
    model.exportTo(movie, false, false);
    ASSERT_TRUE(running());
    model.exportTask.cancel();
    ASSERT_TRUE(finished());
    EXPECT_EQ(model.notice(), "导出已取消");
    EXPECT_FALSE(model.output());
    EXPECT_FALSE(model.exportTask);
    EXPECT_FALSE(fs::exists(movie));
    EXPECT_FALSE(leftWorkingFolders(dir.path()));
    EXPECT_FALSE(remembered(dir.path() / "film"));
}

TEST_F(Export, OneExportAtATime) {
    openFilm("film", tinyFilm(10));
    model.exportTo(dir.path() / "first.mp4", false, false);
    ASSERT_TRUE(running());
    auto job = model.exportTask;
    model.exportTo(dir.path() / "second.mp4", false, false);
    model.save(true, false);
    // A save during an export is turned down before the user is asked for a name, so no panel may
    // appear.
    EXPECT_TRUE(panels->shown.empty());
    EXPECT_TRUE(model.progress());
    model.exportTask.cancel();
    ASSERT_TRUE(finished());
    EXPECT_FALSE(fs::exists(dir.path() / "second.mp4"));
    EXPECT_FALSE(fs::exists(dir.path() / "second.png"));
}

TEST_F(Export, FramesAreStillDrawnDuringAnExport) {
    openFilm("film", tinyFilm(10));
    // The frame pump draws through the session's frame source, as the window's does.
    model.setSession(model.session);
    model.exportTo(dir.path() / "long.mp4", false, false);
    ASSERT_TRUE(running());
    model.seek(40);
    ASSERT_TRUE(runMainUntil([&] { return model.view->shown() && model.view->shown()->index == 40; }));
    // Without this check the test would also pass if the frame appeared after the export had
    // ended.
    EXPECT_TRUE(model.progress());
}

// The job may export a project that is not the open one (a library item), and another
// project may be opened while it runs: the movie belongs to the project exported.
TEST_F(Export, RemembersTheMovieUnderTheExportedProject) {
    dir.write("b/project.ts", tinyFilm(1));
    openFilm("a", tinyFilm(1));
    fs::path movie = dir.path() / "b.mp4";
    // exportJob is called directly here, so the test sets the progress itself. Left empty,
    // finished() would be true at once, before the job had run.
    model.progress.set(0.0);
    model.exportJob(dir.path() / "b", std::nullopt, movie, std::nullopt, std::nullopt);
    ASSERT_TRUE(finished());
    EXPECT_EQ(model.output(), movie);
    EXPECT_EQ(remembered(dir.path() / "b"), fs::canonical(movie).string());
    EXPECT_FALSE(remembered(dir.path() / "a"));

    // Opened while B's own export runs.
    model.open(dir.path() / "b", std::nullopt, 0);
    ASSERT_TRUE(settled(model));
    fs::path again = dir.path() / "again.mp4";
    model.exportTo(again, false, false);
    model.open(dir.path() / "a", std::nullopt, 0);
    ASSERT_TRUE(finished());
    ASSERT_TRUE(settled(model));
    EXPECT_EQ(remembered(dir.path() / "b"), fs::canonical(again).string());
    EXPECT_FALSE(remembered(dir.path() / "a"));
    QSettings file(QString::fromStdString(config.file().string()), QSettings::IniFormat);
    // Both exports belong to b, so the second replaces the first under the same key. A second key
    // would mean the movie was also stored for another project.
    EXPECT_EQ(file.allKeys().size(), 1);
}

// The folder watcher on a clock the test moves: the exported file is announced before it
// is written, and the announcement is withdrawn when the export fails.
TEST(ExportIntoTheProject, DoesNotReloadItButAFailureForgetsTheFile) {
    TemporaryConfig config;
    TempDir dir;
    auto clock = std::make_shared<ManualClock>();
    StudioModel model(clock);
    model.previewWidth.set(64);
    dir.write("film/project.ts", tinyFilm(1));
    model.open(dir.path() / "film", std::nullopt, 0);
    ASSERT_TRUE(settled(model));
    ASSERT_TRUE(model.watcher && model.watcher->isWatching());
    const auto revision = model.sourceRevision;
    // The order matters: real time first lets the folder's change events arrive, then the manual
    // clock moves past the watcher's wait, then real time lets a reload begin. If the clock moved
    // first, a wait started afterwards would see no time pass.
    auto quietPeriod = [&] {
        runMainFor(0.3);
        clock->advance(1);
        runMainFor(0.2);
    };

    model.exportTo(dir.path() / "film" / "still.png", true, false);
    ASSERT_TRUE(runMainUntil([&] { return !model.progress(); }));
    ASSERT_EQ(model.output(), dir.path() / "film" / "still.png");
    quietPeriod();
    EXPECT_EQ(model.sourceRevision, revision);

    // A library item's export that fails: the same file written afterwards is a change.
    fs::path later = dir.path() / "film" / "later.png";
    model.progress.set(0.0);
    // Announced by hand because exportJob is called directly. The source folder "missing" does not
    // exist, so the job fails and must take this announcement back, or the write below would go
    // unnoticed.
    model.watcher->expectPublication(later);
    model.exportJob(dir.path() / "missing", std::nullopt, later, 0.0, std::nullopt);
    ASSERT_TRUE(runMainUntil([&] { return !model.progress(); }));
    ASSERT_TRUE(model.notice());
    EXPECT_FALSE(fs::exists(later));
    dir.write("film/later.png", "not really a picture");
    quietPeriod();
    // The revision goes up by one for a reload, so equality with revision + 1 asks for the change
    // to be noticed and to reload the project once.
    EXPECT_TRUE(runMainUntil([&] { return model.sourceRevision == revision + 1; }, 120));
    ASSERT_TRUE(settled(model));
    quiesce(model);
}

} // namespace
} // namespace velbo::test
