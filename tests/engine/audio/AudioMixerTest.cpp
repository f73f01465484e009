/*
 * Checks that AudioMixer turns an AudioPlan of clips, effects and speech ranges into interleaved
 * stereo floats at 48000 frames per second. Most tests write small sound files with known samples,
 * put them into a plan, and compare the mix with values worked out by hand or by the same formula.
 * A mixer covers one time window and is read block by block until finished(); the helpers hide
 * that loop, while tests of block sizes, stems and cancelling drive the mixer directly. Many
 * comparisons are exact, so changing the order of float operations in the mixer can break them.
 */
#include "engine/audio/AudioFile.hpp"
#include "engine/audio/AudioMixer.hpp"
#include "tests/engine/audio/AudioFixtures.hpp"
#include "tests/support/ProjectFiles.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace velbo {
namespace {

namespace fs = std::filesystem;
using test::errorOf;

// The start and duration are seconds on the plan's timeline, not positions in the file. Offset,
// gain, fades, looping and ducking keep their defaults until a test sets them on the clip.
AudioPlan::Clip clipOf(const fs::path& file, double start, double duration, AudioLane lane = AudioLane::master) {
    AudioPlan::Clip c;
    c.lane = lane;
    c.url = file;
    c.start = start;
    c.duration = duration;
    return c;
}

AudioEffect effectOf(const std::string& kind, double at) {
    AudioEffect e;
    e.kind = kind;
    e.atSecs = at;
    return e;
}

// The rest of the window, interleaved, read in blocks of `block` frames.
std::vector<float> drain(AudioMixer& mixer, std::int64_t block = 4096) {
    std::vector<float> all;
    // Testing finished() before reading is required, because a read at the end of the window
    // throws instead of returning an empty block.
    while (!mixer.finished()) {
        auto part = mixer.read(block);
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

// Builds a new mixer for each call, so a plan can be changed and mixed again without carrying over
// a read position.
std::vector<float> mix(const AudioPlan& plan, double from, double duration, std::int64_t block = 4096) {
    AudioMixer mixer(plan, from, duration);
    return drain(mixer, block);
}

// Samples alternate left and right, so frame 3 is found at indexes 6 and 7.
float left(const std::vector<float>& s, std::int64_t frame) { return s[static_cast<std::size_t>(2 * frame)]; }
float right(const std::vector<float>& s, std::int64_t frame) { return s[static_cast<std::size_t>(2 * frame + 1)]; }

TEST(AudioMixer, LevelsAndTheSoftLimiter) {
    test::TempDir dir;
    fs::path eight = test::writeConstantWav(dir.path() / "eight.wav", 2, 48000, 48000, 0.8f);
    fs::path nine = test::writeConstantWav(dir.path() / "nine.wav", 1, 48000, 48000, 0.9f);
    fs::path half = test::writeConstantWav(dir.path() / "half.wav", 2, 48000, 48000, 0.5f);
    // The limiter's curve above its knee at 0.65, here for two clips of 0.5 that add up to 1.0:
    // 0.65 + 0.31 * tanh((1.0 - 0.65) / 0.31) is about 0.9013. The ceiling it approaches is 0.65 +
    // 0.31 = 0.96.
    float limited = static_cast<float>(0.65 + 0.31 * std::tanh(0.35 / 0.31));
    EXPECT_NEAR(limited, 0.9013132f, 1e-7f);

    // A lone clip passes unchanged even at 0.9, above the knee; it takes a second clip to bring in
    // the limiter. With mastering set, the sum of 1.0 comes through unbent.
    struct Case {
        const char* name;
        std::vector<fs::path> files;
        bool mastered;
        float expected;
    } cases[] = {
        {"one clip at 0.8, no effects: no limiter", {eight}, false, 0.8f},
        {"one mono clip at 0.9 is not limited either", {nine}, false, 0.9f},
        {"two overlapping clips at 0.5", {half, half}, false, limited},
        {"mastering replaces the limiter", {half, half}, true, 1.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AudioPlan plan;
        for (const fs::path& f : c.files) plan.clips.push_back(clipOf(f, 0, 1));
        if (c.mastered) plan.mastering = std::make_shared<MasterGain>(1.0f, 1.0f, std::vector<float>{});
        auto samples = mix(plan, 0, 1);
        ASSERT_EQ(samples.size(), 2u * 48000u);
        // Compared exactly, so even the path of a single clip may not add rounding.
        for (float s : samples) ASSERT_EQ(s, c.expected);
    }
    // The curve is symmetric around zero, leaves the knee value itself untouched, and flattens out
    // at 0.96 for huge input.
    EXPECT_EQ(AudioMixer::limit(-1.0f), -limited);
    EXPECT_EQ(AudioMixer::limit(0.65f), 0.65f);
    EXPECT_NEAR(AudioMixer::limit(100.0f), 0.96f, 1e-6f);
}

TEST(AudioMixer, BlocksAndWindows) {
    test::TempDir dir;
    AudioPlan plan;
    // The clip lasts 0.1 s, but the window of 1 s still yields its full 48000 frames.
    plan.clips.push_back(clipOf(test::writeConstantWav(dir.path() / "a.wav", 1, 48000, 4800, 0.25f), 0, 0.1));
    AudioMixer mixer(plan, 0, 1);
    EXPECT_EQ(mixer.count(), 48000);
    EXPECT_EQ(mixer.read(100).size(), 200u);
    // A single read is capped at 16384 frames however many are asked for, so the cursor ends at
    // 100 + 16384 = 16484.
    EXPECT_EQ(mixer.read(100000).size(), 2u * 16384u);
    EXPECT_EQ(mixer.cursor(), 16484);
    std::size_t last = 0;
    while (!mixer.finished()) last = mixer.read(16384).size() / 2;
    // After 16484 frames, 31516 remain: one full block of 16384 and a last one of 15132.
    EXPECT_EQ(last, 48000u - 16484u - 16384u * 1u);
    EXPECT_EQ(errorOf([&] { mixer.read(); }), "Cannot allocate audio mix");

    // A window needs at least one frame after rounding: 0.00001 s is 0.48 frames and becomes 0. In
    // the last row the start and the length are each about 9.12e18 frames, which fits a signed
    // 64-bit integer, but their sum does not, so the end of the window has to be checked as well.
    struct Case {
        double from, duration;
    } bad[] = {{0, 0}, {0, 0.00001}, {0, -1}, {0, NAN}, {NAN, 1}, {0, 1e300}, {1e300, 1}, {1.9e14, 1.9e14}};
    for (const Case& c : bad)
        EXPECT_EQ(errorOf([&] { AudioMixer(plan, c.from, c.duration); }), "Invalid audio time range") << c.from << " " << c.duration;
    // Windows are rounded to frames: 0.00002 s is one frame.
    EXPECT_EQ(AudioMixer(plan, 0, 0.00002).count(), 1);
    // The origin is the window's start in frames: 0.5 * 48000.
    EXPECT_EQ(AudioMixer(plan, 0.5, 0.75).origin(), 24000);
}

TEST(AudioMixer, PlacesReadsAndLoopsClips) {
    test::TempDir dir;
    // Every sample tells which frame of its file it is.
    fs::path ramp = test::writeFloatWav(dir.path() / "ramp.wav", 1, 48000, test::rampSamples(48000, 1, 65536.0f));
    // In this stereo file the right channel is the negated left one, which the loop test uses to
    // catch swapped or merged channels.
    fs::path shortRamp = test::writeFloatWav(dir.path() / "loop.wav", 2, 48000, test::rampSamples(1000, 2, 65536.0f));
    fs::path slow = test::writeFloatWav(dir.path() / "slow.wav", 1, 44100, test::rampSamples(44100, 1, 65536.0f));

    {
        SCOPED_TRACE("a clip that starts before the window, with an offset into its file");
        AudioPlan plan;
        plan.clips.push_back(clipOf(ramp, 0.25, 0.5));
        plan.clips[0].offset = 0.125;
        auto s = mix(plan, 0.5, 1); // the clip is 0.25 s in; the file 0.375 s
        // The file position 0.375 s is frame 18000, and the ramp stores frame / 65536, a value
        // that a float holds exactly. The last audible frame is 11999, which reads 18000 + 11999 =
        // 29999.
        EXPECT_EQ(left(s, 0), 18000.0f / 65536.0f);
        EXPECT_EQ(right(s, 0), 18000.0f / 65536.0f); // a mono file feeds both sides
        EXPECT_EQ(left(s, 11999), 29999.0f / 65536.0f);
        EXPECT_EQ(left(s, 12000), 0.0f); // the clip ends at 0.75 s
    }
    // Runs once with a file at the mix rate and once with a resampled one. Both last 1 s inside a
    // clip of 2 s, and the check at frame 47000 makes sure that the file was audible before the
    // silence.
    for (double rate : {48000.0, 44100.0}) {
        SCOPED_TRACE("a clip longer than its file is silent after the file's end");
        AudioPlan plan;
        plan.clips.push_back(clipOf(rate == 48000 ? ramp : slow, 0, 2));
        auto s = mix(plan, 0, 2, 1000);
        EXPECT_GT(left(s, 47000), 0.5f);
        for (std::int64_t k = 48001; k < 96000; ++k) ASSERT_EQ(left(s, k), 0.0f) << k;
    }
    // The sizes lie below, at and above the loop length of 1000, so the seam falls at different
    // places in a block, and a block of 4096 holds several seams.
    for (std::int64_t block : {4096, 500, 999, 1000}) {
        SCOPED_TRACE("a loop of 1000 frames, offset 100, read in blocks of " + std::to_string(block));
        AudioPlan plan;
        plan.clips.push_back(clipOf(shortRamp, 0, 1));
        plan.clips[0].loop = true;
        plan.clips[0].offset = 100.0 / 48000;
        auto s = mix(plan, 0, 1, block);
        for (std::int64_t k = 0; k < 48000; ++k) {
            // The offset applies to the first pass alone: frame 900 of the mix wraps to file frame
            // 0, not back to frame 100.
            ASSERT_EQ(left(s, k), static_cast<float>((100 + k) % 1000) / 65536.0f) << k;
            ASSERT_EQ(right(s, k), -left(s, k)) << k;
        }
    }
    {
        SCOPED_TRACE("a 44.1 kHz file is read at 44100/48000 file frames per frame, interpolated");
        AudioPlan plan;
        plan.clips.push_back(clipOf(slow, 0, 0.5));
        auto s = mix(plan, 0, 0.5);
        for (std::int64_t k : {0, 1, 2, 47, 1000, 20001, 23999}) {
            // Frame 1000 falls at file position 918.75, between two samples. As the ramp is a
            // straight line, linear interpolation gives position / 65536 there.
            double position = static_cast<double>(k) * 44100.0 / 48000.0;
            EXPECT_NEAR(left(s, k), position / 65536.0, 1e-7) << k;
        }
    }
}

TEST(AudioMixer, FadesAndDucking) {
    test::TempDir dir;
    fs::path half = test::writeConstantWav(dir.path() / "half.wav", 2, 48000, 3 * 48000, 0.5f);
    {
        AudioPlan plan;
        plan.clips.push_back(clipOf(half, 0, 3));
        plan.clips[0].fadeIn = 1;
        plan.clips[0].fadeOut = 1;
        plan.clips[0].gain = 0.5;
        auto s = mix(plan, 0, 3);
        // The full level is 0.5 from the file times a gain of 0.5. Fades are linear in amplitude:
        // frame 12000 is a quarter into the fade-in and gives 0.0625. The fade-out covers the last
        // 48000 frames, so frame 96000 is still at full level and frame 143999 has 1/48000 of it
        // left.
        struct Case {
            std::int64_t frame;
            float level;
        } cases[] = {{0, 0.0f}, {12000, 0.0625f}, {24000, 0.125f}, {48000, 0.25f}, {72000, 0.25f}, {96000, 0.25f}, {120000, 0.125f}, {143999, 0.25f / 48000}};
        for (const Case& c : cases) EXPECT_FLOAT_EQ(left(s, c.frame), c.level) << c.frame;
        EXPECT_LT(left(s, 47999), 0.25f);
    }
    {
        // Music that ducks 12 dB while speech sounds in [1 s, 2 s).
        AudioPlan plan;
        plan.clips.push_back(clipOf(half, 0, 3, AudioLane::music));
        plan.clips[0].duckDB = 12;
        // Speech is given directly as a frame range; ducking follows this list, and the plan needs
        // no voice clip for it.
        plan.speech = std::make_shared<Speech>(Speech{{{48000, 96000}}});
        auto s = mix(plan, 0, 3);
        double ducked = 0.5 * std::pow(10.0, -12.0 / 20);
        EXPECT_NEAR(ducked / 0.5, 0.251, 0.001);
        // The level moves over 7200 frames, or 0.15 s, on both sides of the speech. It starts down
        // early enough to be fully lowered at frame 48000, and starts up again at 96000. Halfway,
        // 3600 frames out, it is the plain average of both levels, so the ramp is linear in
        // amplitude and not in decibels.
        struct Case {
            std::int64_t frame;
            double level;
        } cases[] = {{0, 0.5}, {48000 - 7200, 0.5}, {48000 - 3600, (0.5 + ducked) / 2}, {60000, ducked}, {96000, ducked},
                     {96000 + 3600, (0.5 + ducked) / 2}, {96000 + 7200, 0.5}, {140000, 0.5}};
        for (const Case& c : cases) EXPECT_NEAR(right(s, c.frame), c.level, 1e-6) << c.frame;

        // A clip without a ducking depth, or with a negative one, is not lowered.
        plan.clips[0].duckDB = -3;
        EXPECT_EQ(left(mix(plan, 0, 3), 60000), 0.5f);
    }
}

TEST(AudioMixer, ImpulsesInTheWindow) {
    AudioPlan plan;
    plan.effects = {effectOf("chime", 0.5)};
    auto s = mix(plan, 0, 1.5);
    // The second argument is the effect's index in the plan's list, and it has to match for the
    // samples to be equal.
    Impulse chime(plan.effects[0], 0);
    for (std::int64_t k = 0; k < 72000; ++k) {
        // The chime starts at 0.5 * 48000 = 24000 and lasts 34560 frames, or 0.72 s. Impulses go
        // through the limiter even when no clip is playing.
        bool inside = k >= 24000 && k < 24000 + 34560;
        float expected = inside ? AudioMixer::limit(chime.samples[static_cast<std::size_t>(k - 24000)][0]) : 0.0f;
        ASSERT_EQ(left(s, k), expected) << k;
    }
    // An effect up to a second before the window sounds into it; the impulse keeps its
    // place in the effect list.
    plan.effects = {effectOf("pop", 3), effectOf("chime", 0.5)};
    auto later = mix(plan, 1.0, 0.5);
    Impulse placed(plan.effects[1], 1);
    // The chime began 0.5 s before this window, so the first frame reads its sample 24000, still
    // within its 34560. The pop at 3 s lies outside the window but still makes the chime index 1.
    EXPECT_EQ(left(later, 0), AudioMixer::limit(placed.samples[24000][0]));
    // Guards the check above against passing because both sides are silent.
    EXPECT_NE(left(later, 0), 0.0f);
}

TEST(AudioMixer, StemsFollowTheLanes) {
    test::TempDir dir;
    fs::path voice = test::writeConstantWav(dir.path() / "v.wav", 1, 48000, 48000, 0.3f);
    fs::path music = test::writeConstantWav(dir.path() / "a.wav", 2, 48000, 48000, 0.2f);
    AudioPlan plan;
    plan.clips = {clipOf(voice, 0, 1, AudioLane::voice), clipOf(music, 0, 1, AudioLane::music), clipOf(music, 0.5, 0.5, AudioLane::music)};
    plan.effects = {effectOf("pop", 0.25)};
    // The set names the stems to keep. No clip is on the master lane, so its stem stays silent: it
    // is a lane like the others, not the finished mix.
    AudioMixer mixer(plan, 0, 1, {AudioLane::voice, AudioLane::music, AudioLane::effects, AudioLane::master});
    Impulse pop(plan.effects[0], 0);
    std::int64_t at = 0;
    while (!mixer.finished()) {
        auto block = mixer.read(3000);
        // The stems belong to the block just read and have its size, so they are checked before
        // the next read.
        const auto& stems = mixer.stems();
        ASSERT_EQ(stems.size(), 4u);
        for (const auto& [lane, stem] : stems) ASSERT_EQ(stem.size(), block.size());
        for (std::size_t i = 0; i < block.size(); i += 2) {
            std::int64_t k = at + static_cast<std::int64_t>(i / 2);
            float effect = k >= 12000 && k < 12000 + 3264 ? pop.samples[static_cast<std::size_t>(k - 12000)][0] : 0.0f;
            float musicLevel = k >= 24000 ? AudioMixer::limit(0.4f) : 0.2f; // two clips: that stem is limited
            ASSERT_EQ(stems.at(AudioLane::voice)[i], 0.3f) << k;
            ASSERT_EQ(stems.at(AudioLane::music)[i], musicLevel) << k;
            ASSERT_EQ(stems.at(AudioLane::master)[i], 0.0f) << k;
            ASSERT_EQ(stems.at(AudioLane::effects)[i], AudioMixer::limit(effect)) << k;
            // Float addition depends on order, so the expected sum adds in the mixer's order to
            // match exactly. From frame 24000 on it reaches about 0.7, above the limiter's knee.
            // Stems are limited separately from the mix, so adding them up need not give the mixed
            // block.
            float sum = 0.3f + 0.2f; // clips in plan order, then the impulses
            if (k >= 24000) sum += 0.2f;
            ASSERT_EQ(block[i], AudioMixer::limit(sum + effect)) << k;
        }
        at += static_cast<std::int64_t>(block.size() / 2);
    }
}

TEST(AudioMixer, FilesAreOpenedOnlyInsideTheWindowAndErrorsPassThrough) {
    test::TempDir dir;
    fs::path tone = test::writeConstantWav(dir.path() / "tone.wav", 1, 48000, 4800, 0.1f);
    AudioPlan plan;
    plan.clips = {clipOf(tone, 0, 0.1), clipOf(dir.path() / "missing.wav", 5, 1)};
    EXPECT_EQ(mix(plan, 0, 1).size(), 96000u);
    // The window from 4 s to 6 s reaches the missing file, and constructing the mixer is enough to
    // raise the error, before any read.
    EXPECT_EQ(errorOf([&] { AudioMixer(plan, 4, 2); }), "Cannot read audio file missing.wav: No such file or directory");

    // The mixer looks at this flag through a pointer during reads, so the flag is declared first
    // and outlives it.
    std::atomic<bool> cancel{false};
    AudioMixer mixer(plan, 0, 1, {}, &cancel);
    mixer.read();
    cancel = true;
    EXPECT_EQ(errorOf([&] { mixer.read(); }), "Cancelled");
    // A cancelled read leaves the cursor where the first read, with its default of 4096 frames,
    // had put it.
    EXPECT_EQ(mixer.cursor(), 4096);
}

// Two mixes of one plan give the same bytes: compressed and resampled files, loops,
// fades, ducking and impulses included. Other block sizes cut resampled pieces
// elsewhere, which moves the last bit of some positions, and no more.
TEST(AudioMixer, MixesAreRepeatable) {
    test::TempDir dir;
    AudioPlan plan;
    // The one-second m4a runs out inside its clip of 2 s, and the 0.4 s flac has to loop to fill 4
    // s.
    plan.clips = {clipOf(test::toneFile(dir.path() / "a.mp3", 44100, 3, 2, "-c:a libmp3lame"), 0.3, 2.5, AudioLane::music),
                  clipOf(test::toneFile(dir.path() / "b.m4a", 48000, 1, 1, "-c:a aac"), 1, 2, AudioLane::voice),
                  clipOf(test::toneFile(dir.path() / "c.flac", 32000, 0.4, 2, "-c:a flac"), 0, 4, AudioLane::effects)};
    plan.clips[0].fadeIn = 0.5;
    plan.clips[0].duckDB = 9;
    plan.clips[1].fadeOut = 0.7;
    plan.clips[2].loop = true;
    plan.clips[2].offset = 0.1;
    plan.effects = {effectOf("whoosh", 0.2), effectOf("click", 1.1), effectOf("thud", 2.9)};
    plan.speech = std::make_shared<Speech>(Speech{{{50000, 140000}}});
    auto first = mix(plan, 0, 4);
    auto again = mix(plan, 0, 4);
    ASSERT_EQ(first.size(), again.size());
    // Comparing bytes is stricter than comparing floats, where 0.0 equals -0.0.
    EXPECT_EQ(std::memcmp(first.data(), again.data(), first.size() * sizeof(float)), 0);
    auto otherBlocks = mix(plan, 0, 4, 1234);
    ASSERT_EQ(otherBlocks.size(), first.size());
    for (std::size_t i = 0; i < first.size(); ++i) ASSERT_NEAR(otherBlocks[i], first[i], 1e-5f) << i;
    // A silent mix would be repeatable too, so the peak proves that something was heard.
    float peak = 0;
    for (float s : first) peak = std::max(peak, std::fabs(s));
    EXPECT_GT(peak, 0.3f);
}

// A file too long to hold in memory is streamed; the mix matches its samples.
TEST(AudioMixer, StreamsLongFiles) {
    test::TempDir dir;
    fs::path file = test::ffmpeg(dir.path() / "long.wav", "-f lavfi -i 'sine=f=300:r=48000:d=360' -c:a pcm_s16le");
    // The raised limit of 256 MiB lets the reference load the whole file: 360 s are 17280000 mono
    // frames, about 69 MB as floats. The second check below confirms that the default limit
    // refuses to, so the mixes really take the streaming path.
    AudioFile reference(file, std::size_t{256} << 20);
    ASSERT_NE(reference.memory(0), nullptr);
    ASSERT_EQ(AudioFile(file).memory(0), nullptr);
    AudioPlan plan;
    plan.clips = {clipOf(file, 10, 340)};
    plan.clips[0].offset = 3;
    // Starts deep in the file, near its beginning, and so late that the window ends exactly with
    // the clip at 350 s.
    for (double from : {200.0, 15.0, 349.5}) {
        auto s = mix(plan, from, 0.5);
        // Timeline seconds become a file frame by removing the clip's start and adding its offset:
        // from 200 that is 193 s, or frame 9264000.
        std::int64_t into = static_cast<std::int64_t>((from - 10 + 3) * 48000);
        for (std::int64_t k = 0; k < 24000; ++k) ASSERT_EQ(left(s, k), reference.memory(0)[into + k]) << from << " " << k;
    }
}

} // namespace
} // namespace velbo
