// Waveforms after a load: reused while the sound is unchanged, built lane by lane, and an
// unreadable sound reported without hiding the others.
#include "support/LoadedProject.hpp"

#include "studio/runtime/MainExecutor.hpp"

#include "tests/engine/audio/AudioFixtures.hpp"

#include <gtest/gtest.h>

namespace velbo::test {
namespace {

namespace fs = std::filesystem;

// Builds waveforms from small constant-level WAV files, so that a bin's peak can be compared with
// the level its file was written at. The first test goes through the model's open and reload and
// plants its own bins in the lanes to tell reuse from rebuilding. The second spawns buildWaveforms
// directly, once normally and once with a cancelled token. The work runs as tasks, so both tests
// wait for it to settle or finish before they read waveforms() or notice().
TEST(Waveforms, ReusedWhileTheSoundIsUnchangedAndBuiltWhereMissing) {
    TempDir dir;
    fs::path folder = dir.path() / "film";
    dir.write("film/project.ts", tinyFilm(2, "", "audio: [{ src: 'tone.wav', role: 'music' }, { src: 'voice.wav', role: 'voice' }]"));
    writeConstantWav(folder / "tone.wav", 2, 48000, 48000, 0.25f);
    writeConstantWav(folder / "voice.wav", 1, 48000, 24000, 0.5f);
    StudioModel model;
    smallPreview(model);
    model.open(folder, std::nullopt, 0);
    ASSERT_TRUE(settled(model));
    ASSERT_EQ(model.waveforms().size(), 2u) << model.notice().value_or("");
    ASSERT_GT(model.waveforms().at(AudioLane::voice).size(), 1u);
    EXPECT_NEAR(model.waveforms().at(AudioLane::voice)[0].peak, 0.5, 1e-3);

    // A marker bin that only reuse can bring back; the voice lane has to be built again.
    const std::vector<WaveformBin> marker{WaveformBin{0.125f, 0, 1}};
    // The tone is written at 0.25 and the marker peaks at 0.125, so a rebuilt music lane could not
    // equal it.
    model.waveforms.mutate([&](auto& lanes) {
        lanes[AudioLane::music] = marker;
        lanes.erase(AudioLane::voice);
    });
    model.reload(std::nullopt);
    ASSERT_TRUE(settled(model));
    EXPECT_EQ(model.waveforms().at(AudioLane::music), marker);
    ASSERT_TRUE(model.waveforms().count(AudioLane::voice));
    EXPECT_NEAR(model.waveforms().at(AudioLane::voice)[0].peak, 0.5, 1e-3);

    // Changed sound: everything is built anew.
    writeConstantWav(folder / "tone.wav", 2, 48000, 36000, 0.75f);
    // The new tone differs in length (36000 frames after 48000) and in level; a marker kept by
    // mistake would show 0.125 here, not 0.75.
    model.reload(std::nullopt);
    ASSERT_TRUE(settled(model));
    EXPECT_NEAR(model.waveforms().at(AudioLane::music)[0].peak, 0.75, 1e-3);
    quiesce(model);
}

TEST(Waveforms, AnUnreadableSoundShowsItsErrorAndTheOthersAreDrawn) {
    TempDir dir;
    fs::path good = writeConstantWav(dir.path() / "good.wav", 1, 48000, 48000, 0.5f);
    // The missing file comes first, so a build that stopped at the first error would leave no
    // music lane.
    std::vector<std::shared_ptr<StudioSound>> sounds{
        std::make_shared<StudioSound>(AudioLane::voice, dir.path() / "missing.wav", false, false, std::vector<AudioPlan::Clip>{}),
        std::make_shared<StudioSound>(AudioLane::music, good, false, false, std::vector<AudioPlan::Clip>{}),
    };
    StudioModel model;
    auto handle = spawn(MainExecutor::shared(), model.buildWaveforms(sounds, 1));
    ASSERT_TRUE(runMainUntil([&] { return handle.isDone(); }));
    ASSERT_TRUE(model.notice());
    EXPECT_FALSE(model.notice()->empty());
    EXPECT_FALSE(model.waveforms().count(AudioLane::voice));
    ASSERT_TRUE(model.waveforms().count(AudioLane::music));
    EXPECT_NEAR(model.waveforms().at(AudioLane::music)[0].peak, 0.5, 1e-3);

    // A cancelled build writes nothing and says nothing.
    StudioModel quiet;
    // Cancelled before the spawn, and on a fresh model, so neither a notice nor a lane from the
    // build above can be mistaken for this one's.
    CancellationToken token;
    token.cancel();
    auto cancelled = spawn(MainExecutor::shared(), quiet.buildWaveforms(sounds, 1), token);
    ASSERT_TRUE(runMainUntil([&] { return cancelled.isDone(); }));
    EXPECT_FALSE(quiet.notice());
    EXPECT_TRUE(quiet.waveforms().empty());
}

} // namespace
} // namespace velbo::test
