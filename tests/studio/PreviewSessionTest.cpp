// The preview session and decoder on small projects: frames on the 60 fps timeline with
// their layers, the project's validation, sound prepared and reused, a score from a second
// project, and clip readers kept and replaced.
#include "studio/preview/PreviewDecoder.hpp"
#include "studio/preview/PreviewSession.hpp"
#include "studio/runtime/ThreadPool.hpp"

#include "tests/engine/audio/AudioFixtures.hpp"
#include "tests/engine/story/StoryFixture.hpp"
#include "tests/support/FrameMemory.hpp"
#include "tests/support/MovingWorldFilm.hpp"
#include "tests/support/ProjectFiles.hpp"

#include "engine/bindings/RuzodiProject.hpp"
#include "engine/output/RuzodiRenderer.hpp"

#include <gtest/gtest.h>

#include <tuple>

namespace velbo::test {
namespace {

namespace fs = std::filesystem;

// Runs the task on the shared thread pool and blocks the test's thread until it ends. What the
// task throws comes out of wait() here, so errorOf and EXPECT_THROW can be put around an await.
// The token goes to spawn, not to the task's own arguments.
template <class T>
T await(Task<T> task, CancellationToken token = CancellationToken()) {
    return spawn(ThreadPool::shared(), std::move(task), token).wait();
}

// A 3-second film at 24 fps whose frame has 300 red child nodes around its centre, each
// t × 100 wide.
std::string gridFilm(const std::string& sceneDuration = "3", const std::string& duration = "3", const std::string& extra = "") {
    // The durations are strings because they are pasted into the film's source as they stand, so
    // "3.0005" reaches the project without a round trip through a double. The extra text follows
    // the scenes array directly and therefore has to begin with a comma.
    return "export default { title: 'Grid', width: 320, height: 180, duration: " + duration + ", fps: 24,\n"
           "  scenes: [{ id: 'a', name: 'A', start: 0, duration: " + sceneDuration + " }]" + extra + " };\n"
           "(globalThis as any).__velboEvalFrame = (t: number) => ({ tSecs: t, width: 320, height: 180, layers: [{ sceneId: 'a',\n"
           "  root: { kind: 'node', x: 0, y: 0, w: 320, h: 180, children: Array.from({ length: 300 },\n"
           "    (_, i) => ({ kind: 'node', x: i % 10, y: 0, w: t * 100, h: 10, fill: '#ff0000' })) } }] });\n";
}

std::shared_ptr<PreviewSession> openSession(const fs::path& folder) {
    return await(PreviewSession::open(folder, std::nullopt, 0));
}

// Drops the session and keeps the error text, which is empty when the project opens without
// trouble.
std::string openError(const fs::path& folder) {
    return errorOf([&] { openSession(folder); });
}

TEST(PreviewSession, DrawsTimelineFramesAtSixtyWithTheFirstLayers) {
    TempDir dir;
    dir.write("p/project.ts", gridFilm());
    auto session = openSession(dir.path() / "p");
    // Indices passed to draw count sixtieths of a second, whatever rate the film declares. Both
    // rates are checked so that a mix-up of the two timelines shows here first.
    EXPECT_EQ(session->info().timeline.fps, 60);
    EXPECT_EQ(session->info().source.fps, 24);
    // The expected width is index / 60 × 100: frame 90 lies at 1.5 s and gives 150, and frame 179,
    // the last of 3 × 60, lies at 2.98333 s and gives 298.33.
    for (auto [index, width] : {std::pair<std::int64_t, double>{0, 0}, {90, 150}, {179, 298.33333333333331}}) {
        DrawnFrame frame = await(session->draw(index));
        ASSERT_TRUE(frame.buffer);
        EXPECT_EQ(frame.buffer->width, 320);
        EXPECT_EQ(frame.buffer->height, 180);
        EXPECT_EQ(frame.index, index);
        EXPECT_FALSE(frame.fromCache);
        // The root and the first 255 of its 300 children.
        ASSERT_EQ(frame.layers.size(), PreviewSession::maxLayers);
        EXPECT_EQ(frame.layers[0].bounds, QRectF(0, 0, 320, 180));
        // The root takes slot 0, so slot k holds child k − 1. Slot 255 below is child 254, whose x
        // is 254 % 10 = 4; at frame 90 its left edge is 160 + 4 − 75 = 89.
        EXPECT_NEAR(frame.layers[1].bounds.width(), width, 1e-9) << index;
        // Children sit around their parent's centre.
        EXPECT_NEAR(frame.layers[255].bounds.x(), 160 + 254 % 10 - width / 2, 1e-9);
    }
}

TEST(PreviewSession, PlayedFramesAreDrawnAtTheStagesSizeOthersComeWithAStageCopy) {
    TempDir dir;
    dir.write("p/project.ts", gridFilm());
    auto session = openSession(dir.path() / "p");
    const std::pair<int, int> stage{160, 100}; // the frame fits as 160 × 90

    // The last argument marks a frame of running playback. Such a frame is drawn once, at the
    // fitted size, and display points at that same picture instead of a second copy.
    DrawnFrame played = await(session->draw(90, stage, true));
    EXPECT_TRUE(played.reduced);
    ASSERT_TRUE(played.buffer);
    EXPECT_EQ(played.buffer->width, 160);
    EXPECT_EQ(played.buffer->height, 90);
    EXPECT_EQ(played.display, played.buffer);
    // Layers stay in the full frame's pixels.
    ASSERT_EQ(played.layers.size(), PreviewSession::maxLayers);
    EXPECT_EQ(played.layers[0].bounds, QRectF(0, 0, 320, 180));
    // The bar is 75 pixels wide in this half-size picture, yet its layer says 150, so code that
    // lays bounds over a reduced picture has to scale them.
    EXPECT_NEAR(played.layers[1].bounds.width(), 150, 1e-9);

    // A frame that is not being played keeps its full-size buffer and carries the fitted picture
    // separately in display.
    DrawnFrame still = await(session->draw(90, stage, false));
    EXPECT_FALSE(still.reduced);
    EXPECT_EQ(still.buffer->width, 320);
    ASSERT_TRUE(still.display);
    EXPECT_EQ(still.display->width, 160);
    EXPECT_EQ(still.display->height, 90);
    // The two pictures agree: the red bar across the centre, black above it.
    for (const auto& [picture, x, y] : {std::tuple{played.buffer, 80, 45}, std::tuple{still.display, 80, 45},
                                        std::tuple{played.buffer, 80, 10}, std::tuple{still.display, 80, 10}}) {
        // Pixels take four bytes with red at offset 2. The bar is 10 high around row 90 of the
        // full frame, which at half size is about rows 43 to 47: row 45 is inside it and row 10 is
        // well above. Comparing with 128 leaves room for the different ways the two pictures were
        // made small.
        const std::uint8_t* p = picture->row(y) + 4 * x;
        EXPECT_EQ(p[2] > 128, y == 45) << x << "," << y;
    }

    // No stage, or one as large as the frame: full frames only.
    DrawnFrame full = await(session->draw(90, {0, 0}, true));
    // The playback flag alone does not shrink a frame; without a stage size there is nothing to
    // fit it to.
    EXPECT_FALSE(full.reduced);
    EXPECT_EQ(full.buffer->width, 320);
    EXPECT_FALSE(full.display);
    // A stage of 640 × 360 would need the picture enlarged, so no stage copy is made.
    EXPECT_FALSE(await(session->draw(90, {640, 360}, false)).display);
}

TEST(PreviewSession, FramesInFlightTogetherComeBackInTheirOwnPictures) {
    TempDir dir;
    dir.write("p/project.ts", gridFilm());
    auto session = openSession(dir.path() / "p");
    std::vector<TaskHandle<DrawnFrame>> frames;
    // All four draws are started before the first wait, so they can overlap on the pool. Awaiting
    // each one inside this loop would run them one after another and prove nothing about shared
    // buffers.
    for (std::int64_t index : {30, 60, 90, 120}) frames.push_back(spawn(ThreadPool::shared(), session->draw(index)));
    for (size_t k = 0; k < frames.size(); ++k) {
        DrawnFrame frame = frames[k].wait();
        // The handles are in the order of asking, half a second apart, so handle k must hold frame
        // 30 × (k + 1) with children 50 × (k + 1) wide. A picture or layer list swapped between
        // two draws breaks one of these checks.
        EXPECT_EQ(frame.index, 30 * static_cast<std::int64_t>(k + 1));
        EXPECT_NEAR(frame.layers[1].bounds.width(), 50.0 * static_cast<double>(k + 1), 1e-9);
        // The children, red, cover the middle of the frame.
        auto row = frame.buffer->row(90);
        // This is the red byte of pixel 160. Even in the narrowest frame, at 0.5 s, the first
        // child spans 135 to 185 and covers it.
        EXPECT_EQ(row[160 * 4 + 2], 255) << k;
    }
}

TEST(PreviewSession, LastSceneMayEndAMillisecondPastTheDuration) {
    struct Case {
        std::string sceneDuration;
        std::string error;
    };
    // Half a millisecond over the 3 s duration opens, two milliseconds over is refused, so the
    // tolerance lies between the two.
    for (const Case& c : {Case{"3.0005", ""}, Case{"3.002", "Invalid preview dimensions, rate or scene times"}}) {
        TempDir dir;
        dir.write("p/project.ts", gridFilm(c.sceneDuration));
        EXPECT_EQ(openError(dir.path() / "p"), c.error) << c.sceneDuration;
    }
}

// Opening reads the timeline's annotations without the sound; the effects join the cues
// once the sound is prepared.
TEST(PreviewSession, DescribesTheTimelinesAnnotations) {
    TempDir dir;
    dir.write("p/project.ts", gridFilm("3", "3", ", chapters: [{ name: 'c', time: 2 }], sfx: [{ kind: 'pop', atSecs: 1 }]"));
    // Each lyric line becomes a subtitle and its words become cues, which is why "w" and "la" turn
    // up in different lists below.
    dir.write("p/data/lyrics.json", R"({"lines":[{"text":"la","start":0.5,"end":1,"words":[{"w":"w","start":0.5}]}]})");
    auto session = openSession(dir.path() / "p");
    // Cues from different sources share one list in order of time: the word at 0.5 s stands before
    // the chapter at 2 s.
    EXPECT_EQ(show(session->info().cues), "w@0.5 | c@2");
    EXPECT_EQ(show(session->info().subtitles), "la@0.5-1");
    EXPECT_EQ(session->info().textTiming, TextTiming::lyrics);
    // The completed description is the returned value, so the checks after this line read sound
    // and not session->info().
    ProjectInfo sound = await(session->prepareSound(std::nullopt, true, std::nullopt));
    EXPECT_EQ(show(sound.cues), "w@0.5 | pop@1 | c@2");
    EXPECT_EQ(show(sound.subtitles), "la@0.5-1");
}

TEST(PreviewSession, PreparingSoundAgainReusesUnchangedLanes) {
    TempDir dir;
    dir.write("p/project.ts", gridFilm("3", "3", ", audio: [{ src: 'tone.wav', role: 'music' }, { src: 'voice.wav', role: 'voice' }]"));
    writeConstantWav(dir.path() / "p" / "tone.wav", 2, 48000, 48000, 0.25f);
    writeConstantWav(dir.path() / "p" / "voice.wav", 1, 48000, 24000, 0.5f);
    auto session = openSession(dir.path() / "p");
    // Opening prepares no sound, so everything in first comes from the call below.
    EXPECT_TRUE(session->info().sounds.empty());

    ProjectInfo first = await(session->prepareSound(std::nullopt, true, std::nullopt));
    ASSERT_EQ(first.sounds.size(), 2u);
    ASSERT_TRUE(first.program);
    ASSERT_TRUE(first.soundRevision);
    // Passing the earlier result is what makes reuse possible.
    ProjectInfo second = await(session->prepareSound(std::nullopt, true, first));
    ASSERT_EQ(second.sounds.size(), 2u);
    // Pointers are compared, not contents: sounds prepared afresh with equal samples would fail
    // here.
    for (size_t k = 0; k < 2; ++k) EXPECT_EQ(second.sounds[k].get(), first.sounds[k].get());
    EXPECT_EQ(second.program.get(), first.program.get());

    // A changed file gives fresh sounds.
    writeConstantWav(dir.path() / "p" / "voice.wav", 1, 48000, 36000, 0.5f);
    // The earlier result is offered again, but a file on disk no longer matches it, so neither the
    // first sound nor the program is carried over.
    ProjectInfo third = await(session->prepareSound(std::nullopt, true, second));
    ASSERT_EQ(third.sounds.size(), 2u);
    EXPECT_NE(third.sounds[0].get(), first.sounds[0].get());
    EXPECT_NE(third.program.get(), first.program.get());

    // A cancelled task stops at the first check.
    CancellationToken cancelled;
    // Cancelling before the task is spawned makes the outcome independent of how fast the pool
    // runs.
    cancelled.cancel();
    EXPECT_THROW(await(session->prepareSound(std::nullopt, true, std::nullopt), cancelled), CancellationError);
}

TEST(PreviewSession, ScoreOfAChangedProjectAsksForAReload) {
    TempDir dir;
    dir.write("p/project.ts", gridFilm("3", "3", ", sound: {}"));
    auto session = openSession(dir.path() / "p");
    // The project is rewritten under the open session, from 3 s to 4 s. The score comes from a
    // second reading of the project, which no longer agrees with the timeline the session was
    // opened on.
    dir.write("p/project.ts", gridFilm("3", "4", ", sound: {}"));
    EXPECT_EQ(errorOf([&] { await(session->prepareSound(std::nullopt, true, std::nullopt)); }), "工程已更改，请重新加载");
}

TEST(PreviewSession, ReplayingA3DFilmHoldsTheSameMemory) {
    TempDir dir;
    dir.write("p/project.tsx", movingWorldFilm());
    auto session = openSession(dir.path() / "p");
    // One play: every fourth frame of the 60 fps timeline, start to end.
    auto play = [&] {
        // A failed ASSERT inside this lambda ends that one play, not the whole test.
        for (std::int64_t index = 0; index < session->info().timeline.count; index += 4)
            ASSERT_TRUE(await(session->draw(index)).buffer) << index;
    };
    // The first play is left out of the measurement, so what is allocated once and then kept
    // counts as the baseline and not as growth.
    play();
    FrameMemory first = FrameMemory::now();
    for (int replay = 0; replay < 4; ++replay) play();
    // The 4 is the number of replays between the two readings.
    FrameMemory::expectFlat(first, FrameMemory::now(), 4, "replays of a 3D film");
}

TEST(PreviewDecoder, KeepsOneReaderPerClipUntilReleased) {
    TempDir dir;
    dir.write("p/project.ts", gridFilm());
    auto project = std::make_shared<RuzodiProject>(dir.path() / "p", std::nullopt);
    RuzodiRenderer renderer(project, 64);
    std::shared_ptr<PreviewClip> a = renderer.cachePreview({0, 3}, 60);
    // The same range is recorded twice on purpose: a and b have equal content but count as
    // different clips for the decoder.
    std::shared_ptr<PreviewClip> b = renderer.cachePreview({0, 3}, 60);

    auto decoder = PreviewDecoder::make();
    // Drawing without a clip is reported as an error of the task, and the decoder stays usable for
    // the draws that follow.
    EXPECT_EQ(errorOf([&] { await(decoder->draw(0, nullptr)); }), "Preview decoder unavailable");
    DrawnFrame frame = await(decoder->draw(0, a));
    // A frame from a recorded clip is a picture alone, so it comes without layers.
    EXPECT_TRUE(frame.fromCache);
    EXPECT_TRUE(frame.layers.empty());
    EXPECT_EQ(frame.buffer->width, 64);
    EXPECT_EQ(frame.buffer->height, 36);
    await(decoder->draw(1, a));
    // The second frame of the same clip went through the reader opened for the first.
    EXPECT_EQ(decoder->openedReaders(), 1);
    await(decoder->draw(0, b));
    await(decoder->draw(1, a));
    // One reader for a, one for b and another for a make three: changing clips gives up the reader
    // of the clip before.
    EXPECT_EQ(decoder->openedReaders(), 3);
    // The range {0, 3} excludes its end, so the clip holds frames 0, 1 and 2, and 3 is the first
    // one outside.
    EXPECT_EQ(errorOf([&] { await(decoder->draw(3, a)); }), "Frame outside preview cache");
    await(decoder->release());
    await(decoder->draw(2, a));
    // The release dropped the reader of a, so this draw opens the fourth. The count also shows
    // that the refused frame 3 opened none.
    EXPECT_EQ(decoder->openedReaders(), 4);
}

TEST(PreviewDecoder, PlayedFramesAreDecodedAtTheStagesSizeOthersComeWithAStageCopy) {
    TempDir dir;
    dir.write("p/project.ts", gridFilm());
    auto project = std::make_shared<RuzodiProject>(dir.path() / "p", std::nullopt);
    RuzodiRenderer renderer(project, 64);
    std::shared_ptr<PreviewClip> clip = renderer.cachePreview({0, 4}, 60);
    auto decoder = PreviewDecoder::make();
    const std::pair<int, int> stage{32, 32}; // the frame fits as 32 × 18

    // Played in order, each frame read ahead of its asking.
    for (std::int64_t index : {0, 1, 2}) {
        DrawnFrame played = await(decoder->draw(index, clip, stage, true));
        EXPECT_EQ(played.index, index);
        EXPECT_TRUE(played.reduced);
        EXPECT_EQ(played.buffer->width, 32);
        EXPECT_EQ(played.buffer->height, 18);
        EXPECT_EQ(played.display, played.buffer);
    }
    // Played and still frames are mixed on one clip from here on; the count at the end shows that
    // changing the size does not open another reader.
    DrawnFrame still = await(decoder->draw(3, clip, stage, false));
    EXPECT_FALSE(still.reduced);
    EXPECT_EQ(still.buffer->width, 64);
    ASSERT_TRUE(still.display);
    EXPECT_EQ(still.display->width, 32);
    EXPECT_EQ(still.display->height, 18);
    // Decoded small or shrunk from the full picture, the frame looks the same.
    DrawnFrame small = await(decoder->draw(3, clip, stage, true));
    // The loop below indexes both pictures by the size of the first, so a difference in size has
    // to stop the test here.
    ASSERT_EQ(small.buffer->bytes.size(), still.display->bytes.size());
    int worst = 0;
    for (size_t i = 0; i < small.buffer->bytes.size(); ++i)
        worst = std::max(worst, std::abs(int(small.buffer->bytes[i]) - int(still.display->bytes[i])));
    // Scaling while decoding and scaling afterwards round differently, so bytes may differ by up
    // to 24 of 255.
    EXPECT_LE(worst, 24);
    // The same frame again owns pixels of its own.
    DrawnFrame again = await(decoder->draw(3, clip, stage, false));
    // The earlier still is held all along, so a buffer used again would have changed a picture
    // somebody is still showing.
    EXPECT_NE(again.buffer, still.buffer);
    EXPECT_EQ(again.buffer->bytes, still.buffer->bytes);
    EXPECT_EQ(decoder->openedReaders(), 1);
}

} // namespace
} // namespace velbo::test
