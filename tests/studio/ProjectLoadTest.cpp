// Opening, reloading and closing projects in the model on tiny films drawn by the real
// engine: what each kind of reload keeps and resets, failures, stale loads and the watcher.
#include "support/LoadedProject.hpp"

#include "studio/model/SourceEventWatcher.hpp"
#include "studio/runtime/ManualClock.hpp"

#include "tests/engine/audio/AudioFixtures.hpp"

#include <gtest/gtest.h>

namespace velbo::test {
namespace {

namespace fs = std::filesystem;
using Kind = StudioMark::Kind;

// Each test gets its own folder with a two-second film and a model that has not opened it yet. The
// folder is declared before the model, so it is destroyed after it and the files outlast the
// model's work.
struct ProjectLoad : ::testing::Test {
    TempDir dir;
    fs::path folder;
    StudioModel model;

    explicit ProjectLoad(std::shared_ptr<MediaClock> clock = nullptr) : model(std::move(clock)) {
        folder = dir.path() / "film";
        save(tinyFilm(2));
        smallPreview(model);
    }
    // Quiets the model while all members are still alive; the model is destroyed after this body
    // and the temporary folder after the model.
    ~ProjectLoad() override { quiesce(model); }
    void save(const std::string& text) { dir.write("film/project.tsx", text); }
    // A load that does not settle ends this helper and not the calling test, which goes on to its
    // own checks. The time is in seconds.
    void openAndSettle(double at = 0) {
        model.open(folder, std::nullopt, at);
        ASSERT_TRUE(settled(model));
    }
    // No time is given, so the reload has to find the moment to show by itself.
    void reloadAndSettle() {
        model.reload(std::nullopt);
        ASSERT_TRUE(settled(model));
    }
    // Gives −1 when no frame is shown, which equals no real index, so a comparison fails cleanly
    // instead of reading a missing frame.
    std::int64_t shownIndex() const { return model.playback->shown() ? model.playback->shown()->index : -1; }
};

TEST_F(ProjectLoad, OpensWithTheFirstFrameAndItsTimes) {
    openAndSettle(1);
    EXPECT_TRUE(model.ready());
    EXPECT_FALSE(model.failure());
    ASSERT_TRUE(model.info());
    EXPECT_EQ(model.info()->title, "Tiny");
    EXPECT_EQ(model.info()->width, 64);
    ASSERT_TRUE(model.playback->shown());
    // The open asked for 1 s, which is frame 60 on the 60 fps timeline.
    EXPECT_EQ(shownIndex(), 60);
    ASSERT_TRUE(model.playback->shown()->buffer);
    EXPECT_EQ(model.playback->shown()->buffer->width, 64);
    EXPECT_EQ(model.index(), 60);
    EXPECT_GT(model.firstFrameMs, 0);
    EXPECT_GT(model.tracksReadyMs, 0);
    // The work area includes both ends: 2 s × 60 is 120 frames, numbered 0 to 119.
    EXPECT_EQ(model.area(), (ClosedRange{0, 119}));
    EXPECT_EQ(model.source, folder);
    EXPECT_TRUE(model.watcher && model.watcher->isWatching());
    EXPECT_FALSE(model.notice());
    // The coarse strip fills in behind the frame.
    size_t tiles = model.info()->strip.tiles.size();
    // Settling does not wait for the thumbnails, so the main loop is run until there is one for
    // each tile of the strip.
    ASSERT_TRUE(runMainUntil([&] { return model.thumbs().size() == tiles; }));
    EXPECT_EQ(model.thumbs().at(0).width(), 64);
}

// With the model's own playback the frame goes onto the frame view the window paints.
TEST_F(ProjectLoad, TheFirstFrameGoesOnTheFrameView) {
    // The playback is replaced before opening because the load hands its first frame to whatever
    // stands in model.playback at that time.
    model.playback = PlaybackHooks::live();
    int shows = 0;
    QObject::connect(model.view.get(), &FrameView::shownChanged, [&] { ++shows; });
    openAndSettle(0.5);
    const auto& shown = model.view->shown();
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->index, 30);
    EXPECT_FALSE(shown->fromCache);
    ASSERT_TRUE(shown->buffer);
    EXPECT_EQ(shown->buffer->width, 64);
    EXPECT_EQ(shown->buffer->height, 36);
    // At least one signal is asked for, not an exact number, so further updates of the view do not
    // break the test.
    EXPECT_GE(shows, 1);
    EXPECT_EQ(model.index(), 30);
}

TEST_F(ProjectLoad, KeepsTheWatcherNoticeAfterTheFirstLoad) {
    // The factory is put in place before the open, which calls it to build the watcher. It passes
    // the model's own media clock on to the watcher.
    model.makeWatcher = [this](const fs::path&, std::function<void()> onEvent) {
        // No roots: a watcher without an event stream.
        return std::make_shared<SourceEventWatcher>(std::vector<fs::path>{}, 0.25, std::move(onEvent), model.mediaClock);
    };
    openAndSettle();
    EXPECT_TRUE(model.ready());
    // The notice tells the user that the folder cannot be watched and must be refreshed by hand;
    // the load itself has succeeded.
    EXPECT_EQ(model.notice(), "无法监听目录，请手动刷新");
    // A project warning takes its place.
    save(tinyFilm(2, "{ id: 'a', name: 'A', start: 0, duration: 2 }", "audio: [{ src: 'missing.wav', role: 'music' }]"));
    reloadAndSettle();
    // The notice must exist before it is compared: an empty one would also differ from the
    // watcher's text and let the next check pass.
    ASSERT_TRUE(model.notice());
    EXPECT_NE(model.notice(), "无法监听目录，请手动刷新");
}

TEST_F(ProjectLoad, WithoutAFolderTheExampleOpensUnwatched) {
    // Whether an example project is found depends on where the tests run, so both outcomes are
    // checked: a failure without a directory, or a normal load.
    auto example = RuzodiProject::studioExample();
    model.open(std::nullopt, std::nullopt, 0);
    if (!example) {
        EXPECT_EQ(model.failure(), "找不到示例工程");
        EXPECT_FALSE(model.directory());
        EXPECT_FALSE(model.loading());
        return;
    }
    EXPECT_EQ(model.directory(), example);
    // The example is opened like any other folder, except that no watcher is made for it.
    EXPECT_FALSE(model.watcher);
    // The commit is enough; the sound is left to the close.
    ASSERT_TRUE(runMainUntil([&] { return !model.loading(); }));
    EXPECT_FALSE(model.failure());
    EXPECT_TRUE(model.info());
    EXPECT_FALSE(model.notice());
}

TEST_F(ProjectLoad, WhatAReloadKeepsAndResets) {
    openAndSettle();
    // Gives everything a reload might touch a value that differs from a fresh model's. It is
    // called again before the second reload because the first one has already dropped a mark.
    auto dress = [&] {
        model.marks.set({StudioMark{QUuid::createUuid(), 5, Kind::bookmark, "b"}, StudioMark{QUuid::createUuid(), 6, Kind::inspection, "i"},
                         StudioMark{QUuid::createUuid(), 7, Kind::problem, "p"}});
        model.area.set(ClosedRange{10, 50});
        model.loop.set(true);
        model.setZoom(4);
        model.levels.set({{AudioLane::music, 0.5}});
        model.mutedLanes.set({AudioLane::voice});
    };
    dress();
    // The same timeline: everything but the problem marks.
    reloadAndSettle();
    // The two kept marks stay in their order; the problem mark came from the earlier load and goes
    // with it.
    ASSERT_EQ(model.marks().size(), 2u);
    EXPECT_EQ(model.marks()[0].kind, Kind::bookmark);
    EXPECT_EQ(model.marks()[1].kind, Kind::inspection);
    EXPECT_EQ(model.area(), (ClosedRange{10, 50}));
    EXPECT_TRUE(model.loop());
    EXPECT_EQ(model.viewport().zoom, 4);
    EXPECT_EQ(model.levels().size(), 1u);
    EXPECT_EQ(model.mutedLanes().size(), 1u);

    // A changed duration: marks, area, loop and zoom go; the mixer stays.
    dress();
    // Frame numbers belong to one timeline. With 3 s there are 180 frames, so the area becomes 0
    // to 179 and the marks go, while levels and mutes do not depend on the length.
    save(tinyFilm(3));
    reloadAndSettle();
    EXPECT_TRUE(model.marks().empty());
    EXPECT_EQ(model.area(), (ClosedRange{0, 179}));
    EXPECT_FALSE(model.loop());
    EXPECT_EQ(model.viewport().zoom, 1);
    EXPECT_EQ(model.levels().size(), 1u);
    EXPECT_EQ(model.mutedLanes().size(), 1u);

    // Another project: the mixer goes as well.
    dir.write("other/project.ts", tinyFilm(2));
    model.open(dir.path() / "other", std::nullopt, 0);
    ASSERT_TRUE(settled(model));
    EXPECT_TRUE(model.levels().empty());
    EXPECT_TRUE(model.mutedLanes().empty());
    EXPECT_EQ(model.source, dir.path() / "other");
}

TEST_F(ProjectLoad, AFailingProjectKeepsThePictureUntilTheNextGoodReload) {
    openAndSettle(1);
    // The buffer itself is kept, so the check after the failure can tell the same picture from a
    // new one with equal pixels.
    auto picture = model.playback->shown()->buffer;
    save(brokenFilm);
    reloadAndSettle();
    ASSERT_TRUE(model.failure());
    // The failure may wrap the film's own message in more text, so it is searched for and not
    // compared whole.
    EXPECT_NE(model.failure()->find("broken on purpose"), std::string::npos) << *model.failure();
    EXPECT_FALSE(model.loading());
    // Info and picture are still those of the last good load, although failure is set;
    // previewReady is what tells that the project is not usable for a preview now.
    ASSERT_TRUE(model.info());
    EXPECT_EQ(model.info()->title, "Tiny");
    EXPECT_EQ(model.playback->shown()->buffer, picture);
    EXPECT_FALSE(model.previewReady());

    save(tinyFilm(2));
    reloadAndSettle();
    EXPECT_FALSE(model.failure());
    EXPECT_TRUE(model.ready());
}

TEST_F(ProjectLoad, OfTwoQuickReloadsOnlyTheSecondCommits) {
    openAndSettle();
    int infos = 0;
    std::vector<bool> loadingValues;
    // Connected after the first load has settled, so the counts belong to the two reloads alone.
    QObject::connect(&model, &StudioModel::changed, [&](StudioModel::Property property) {
        if (property == StudioModel::Property::info) ++infos;
        if (property == StudioModel::Property::loading) loadingValues.push_back(model.loading());
    });
    model.reload(std::nullopt);
    // The main loop does not run between the two calls, so the first load has no chance to commit
    // before the second replaces it.
    model.reload(std::nullopt);
    ASSERT_TRUE(settled(model));
    // The loop runs a little longer, so a late commit of the first load would still be counted.
    runMainFor(0.2);
    // One commit and one sound step, both of the second load; loading turned true once and
    // false once.
    EXPECT_EQ(infos, 2);
    EXPECT_EQ(loadingValues, (std::vector<bool>{true, false}));
}

TEST_F(ProjectLoad, WhichTimeIsShown) {
    openAndSettle();
    dir.write("ten/project.ts", tinyFilm(10));
    struct Case {
        std::string name;
        std::function<void()> act;
        std::int64_t shown;
    };
    // The cases build on each other: the first leaves the ten-second project open, and the next
    // two reload it.
    for (const Case& c : std::vector<Case>{
             // A reload (the watcher's) of another project before its commit: its time.
             {"reload before the commit", [&] { model.open(dir.path() / "ten", std::nullopt, 5); model.reload(std::nullopt); }, 300},
             {"after the commit, the playhead", [&] { model.index.set(90); model.reload(std::nullopt); }, 90},
             {"past the end, the last frame", [&] { model.reload(50.0); }, 599},
         }) {
        // In the first case 5 s × 60 gives 300, although the open asking for it was replaced
        // before it committed. In the last case 50 s would be frame 3000, which is held to the
        // last of 600 frames, 599.
        c.act();
        ASSERT_TRUE(settled(model)) << c.name;
        EXPECT_EQ(shownIndex(), c.shown) << c.name;
        EXPECT_EQ(model.index(), c.shown) << c.name;
    }
}

TEST_F(ProjectLoad, MeasuringMakesEveryPlayerSilent) {
    writeConstantWav(folder / "tone.wav", 2, 48000, 48000, 0.25f);
    writeConstantWav(folder / "voice.wav", 1, 48000, 24000, 0.5f);
    save(tinyFilm(2, "", "audio: [{ src: 'tone.wav', role: 'music' }, { src: 'voice.wav', role: 'voice' }]"));
    for (bool measuring : {false, true}) {
        // Each pass gets a new recorder, so the volumes counted belong to its own open.
        auto recording = std::make_shared<RecordingPlayback>();
        model.playback = recording;
        // Set before opening, because the recorded volumes are those the players get while the
        // project loads.
        model.measuring = measuring;
        openAndSettle();
        // Two lanes and the programme.
        ASSERT_EQ(recording->volumes.size(), 3u) << measuring;
        for (float volume : recording->volumes) EXPECT_EQ(volume, measuring ? 0.0f : 1.0f);
    }
}

TEST_F(ProjectLoad, ReferenceTracksJoinAMasterOnlyProject) {
    writeConstantWav(folder / "mix.wav", 2, 48000, 96000, 0.25f);
    writeConstantWav(folder / "voice.wav", 1, 48000, 96000, 0.5f);
    auto recording = std::make_shared<RecordingPlayback>();
    model.playback = recording;
    struct Case {
        std::string references;
        size_t players;        // master and the references made
        bool voiceWaveform;
        std::string notice;    // how the notice begins
    };
    for (const Case& c : {Case{"[{ src: 'voice.wav', role: 'voice' }]", 2, true, ""},
                          // The voice reference file cannot be read: a warning, the master plays on.
                          Case{"[{ src: 'gone.wav', role: 'voice' }]", 1, false, "人声参考分轨不可用"}}) {
        // One recorder serves both cases, so the players of the case before have to be forgotten.
        recording->volumes.clear();
        save(tinyFilm(2, "", "audio: [{ src: 'mix.wav' }], referenceAudio: " + c.references));
        openAndSettle();
        ASSERT_TRUE(model.info());
        // Settling includes the reference tracks, which join after the project's own sound.
        EXPECT_FALSE(model.info()->pendingReferences);
        EXPECT_TRUE(model.ready());
        // The master and the voice reference make two players; with the unreadable file the master
        // is left alone.
        EXPECT_EQ(recording->volumes.size(), c.players) << c.references;
        EXPECT_EQ(model.waveforms().count(AudioLane::voice) == 1, c.voiceWaveform) << c.references;
        EXPECT_TRUE(model.waveforms().count(AudioLane::master));
        // The text after << is evaluated just when the check fails, and then the notice is known
        // to exist. The other branch looks for the expected words at position 0, so it tests how
        // the notice begins.
        if (c.notice.empty()) EXPECT_FALSE(model.notice()) << *model.notice();
        else EXPECT_EQ(model.notice().value_or("").rfind(c.notice, 0), 0u) << model.notice().value_or("");
    }
}

TEST_F(ProjectLoad, ThumbnailsStayWhileTheScenesDo) {
    save(tinyFilm(2, "{ id: 'a', name: 'A', start: 0, duration: 1 }, { id: 'b', name: 'B', start: 1, duration: 1 }"));
    openAndSettle();
    size_t tiles = model.info()->strip.tiles.size();
    ASSERT_TRUE(runMainUntil([&] { return model.thumbs().size() == tiles; }));
    // Whether the reload ever emptied the strip.
    bool emptied = false;
    QObject::connect(&model, &StudioModel::changed, [&](StudioModel::Property property) {
        if (property == StudioModel::Property::thumbs && model.thumbs().empty()) emptied = true;
    });
    reloadAndSettle();
    EXPECT_FALSE(emptied);
    // The reload's own strip task has to end before the thumbnails are counted, or the check could
    // pass on the old ones while the task is still running.
    ASSERT_TRUE(runMainUntil([&] { return model.stripTask.isDone(); }));
    EXPECT_EQ(model.thumbs().size(), tiles);
    // Just the id of the second scene changes; its name and times stay the same. That is enough
    // for the thumbnails to be thrown away.
    save(tinyFilm(2, "{ id: 'a', name: 'A', start: 0, duration: 1 }, { id: 'c', name: 'B', start: 1, duration: 1 }"));
    reloadAndSettle();
    EXPECT_TRUE(emptied);
}

TEST_F(ProjectLoad, CloseEmptiesTheModelButKeepsTheMarksAndMixer) {
    openAndSettle();
    model.marks.set({StudioMark{QUuid::createUuid(), 5, Kind::bookmark, "b"}});
    model.levels.set({{AudioLane::music, 0.5}});
    // The strip may still be drawing: close() cancels it and lets its handle go.
    TaskHandle<> strip = model.stripTask;
    model.close();
    EXPECT_TRUE(strip.isCancelled());
    // A cancelled task may still be running, so its end is awaited separately.
    ASSERT_TRUE(runMainUntil([&] { return strip.isDone(); }));
    EXPECT_FALSE(model.directory());
    EXPECT_FALSE(model.info());
    EXPECT_FALSE(model.session);
    EXPECT_FALSE(model.frames);
    EXPECT_FALSE(model.source);
    EXPECT_TRUE(model.thumbs().empty());
    EXPECT_FALSE(model.loadTask);
    // The watcher object stays after the close, but it has stopped watching.
    EXPECT_FALSE(model.watcher->isWatching());
    EXPECT_EQ(model.marks().size(), 1u);
    EXPECT_EQ(model.levels().size(), 1u);
    // Nothing to reload without a folder.
    std::int64_t revision = model.sourceRevision;
    model.reload(std::nullopt);
    // An unchanged revision shows that the reload returned without starting a load.
    EXPECT_EQ(model.sourceRevision, revision);
    EXPECT_FALSE(model.loading());
}

// A model that goes away mid-work cancels its load, strip, waveforms and pre-render;
// what still runs finds it gone and shows nothing.
TEST_F(ProjectLoad, DestroyingTheModelCancelsItsWork) {
    writeConstantWav(folder / "tone.wav", 2, 48000, 96000, 0.25f);
    save(tinyFilm(2, "", "audio: [{ src: 'tone.wav', role: 'music' }]"));
    for (bool midLoad : {true, false}) {
        // The test needs a model it can destroy halfway, so it makes its own and leaves the
        // fixture's unused.
        auto doomed = std::make_unique<StudioModel>();
        smallPreview(*doomed);
        doomed->playback = PlaybackHooks::live();
        doomed->soundOutput = SoundOutput::null();
        // Sharing the view keeps it alive after the model, so a frame that arrives late can be
        // seen.
        std::shared_ptr<FrameView> view = doomed->view;
        doomed->open(folder, std::nullopt, 0);
        // One pass destroys the model straight after open(), before any commit. The other waits
        // for the commit and starts the pre-render, so later work is running as well.
        if (!midLoad) {
            ASSERT_TRUE(runMainUntil([&] { return !doomed->loading(); }));
            doomed->preparePreview(false);
            ASSERT_TRUE(doomed->previewTask);
        }
        // Copied while the model still exists. Handles of work that was not started are empty and
        // are skipped below.
        std::vector<TaskHandle<>> tasks{doomed->loadTask, doomed->stripTask, doomed->waveTask, doomed->exportTask,
                                        doomed->previewTask};
        std::optional<std::int64_t> before = view->shown() ? std::optional(view->shown()->index) : std::nullopt;
        doomed.reset();
        for (const auto& task : tasks) {
            if (task) {
                EXPECT_TRUE(task.isCancelled()) << midLoad;
            }
        }
        // Cancelling asks a task to stop but does not wait for it, so the main loop runs until all
        // of them have ended.
        ASSERT_TRUE(runMainUntil([&] {
            return std::all_of(tasks.begin(), tasks.end(), [](const TaskHandle<>& t) { return !t || t.isDone(); });
        })) << midLoad;
        // Gives calls already queued for the main thread time to arrive, so the view is compared
        // after them.
        runMainFor(0.05);
        EXPECT_EQ(view->shown() ? std::optional(view->shown()->index) : std::nullopt, before) << midLoad;
        if (midLoad) {
            EXPECT_FALSE(view->shown());
        }
    }
}

// The watcher on the manual clock.
struct WatchedLoad : ProjectLoad {
    std::shared_ptr<ManualClock> clock;
    WatchedLoad() : WatchedLoad(std::make_shared<ManualClock>()) {}
    // Bases are built before members, so the clock has to exist before ProjectLoad's constructor
    // runs. The base gets a copy of the pointer and the member takes the rest, which leaves the
    // model and the test on one clock.
    explicit WatchedLoad(std::shared_ptr<ManualClock> manual) : ProjectLoad(manual), clock(std::move(manual)) {
        model.makeWatcher = nullptr; // the model's own watcher, on the model's clock
    }
};

TEST_F(WatchedLoad, ASaveDuringPlaybackReloadsOnceAndPlaysOn) {
    openAndSettle();
    size_t tiles = model.info()->strip.tiles.size();
    ASSERT_TRUE(runMainUntil([&] { return model.thumbs().size() == tiles; }));
    model.marks.set({StudioMark{QUuid::createUuid(), 5, Kind::bookmark, "b"}, StudioMark{QUuid::createUuid(), 7, Kind::problem, "p"}});
    model.playback->play(model, false);
    ASSERT_TRUE(model.playing());
    // Taken before the save, so a rise in the count shows that the file event has arrived and set
    // a timer on the manual clock.
    std::uint64_t scheduled = clock->scheduledCount();
    save(tinyFilm(2) + "// saved\n");
    ASSERT_TRUE(runMainUntil([&] { return clock->scheduledCount() > scheduled; }));
    // One save can raise several events; this leaves them time to arrive before the clock moves.
    runMainFor(0.1);
    // Just short of the delay: after 0.24 s the revision is still that of the first open, and the
    // 0.01 s below completes 0.25 s and starts the reload.
    clock->advance(0.24);
    runMainFor(0.1);
    EXPECT_EQ(model.sourceRevision, 1);
    clock->advance(0.01);
    ASSERT_TRUE(runMainUntil([&] { return model.sourceRevision == 2; }));
    ASSERT_TRUE(settled(model));
    EXPECT_TRUE(model.playing());
    ASSERT_EQ(model.marks().size(), 1u);
    EXPECT_EQ(model.marks()[0].kind, Kind::bookmark);
    // Another second brings no further reload, so one save counts once.
    clock->advance(1);
    runMainFor(0.2);
    EXPECT_EQ(model.sourceRevision, 2);
}

TEST_F(WatchedLoad, AWorkAreaPlaybackResumesOnlyWhileLooping) {
    openAndSettle();
    for (bool loop : {false, true}) {
        model.loop.set(loop);
        model.playback->play(model, true);
        // The clock is filled by hand with a range, so the reload finds a playback bound to frames
        // 0 to 60 instead of the whole film.
        model.clock.emplace();
        model.clock->playbackRange = ClosedRange{0, 60};
        model.reload(std::nullopt);
        ASSERT_TRUE(settled(model));
        // Without looping the playback stays stopped after the reload; with it, it goes on.
        EXPECT_EQ(model.playing(), loop) << loop;
        // Stops the playback so the next pass, or the teardown, starts from rest.
        model.playback->pause(model);
    }
}

} // namespace
} // namespace velbo::test
