/*
 * Checks that synthesized samples are written to a file of their own, which lives as long as the
 * object that made it. The first test reads the file back, compares each sample, and then looks
 * for the file after the last owner is gone. The second feeds in unusable sound and expects an
 * error with an empty folder afterwards. Both work in a temporary folder.
 */
#include "engine/audio/AudioFile.hpp"
#include "engine/audio/GeneratedAudio.hpp"
#include "tests/support/ProjectFiles.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace velbo {
namespace {

namespace fs = std::filesystem;
using test::errorOf;

std::size_t filesIn(const fs::path& folder) {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

TEST(GeneratedAudio, WritesAReadableFileAndRemovesIt) {
    test::TempDir dir;
    // 32769 is 2^15 + 1, so writing or reading in power-of-two chunks leaves a remainder to
    // handle.
    std::vector<float> left(32769), right(32769);
    for (std::size_t i = 0; i < left.size(); ++i) {
        left[i] = std::sin(static_cast<float>(i) * 0.01f) * 0.5f;
        // Runs from -0.75 to 0.24, so the expected peak of 0.75 comes from a negative sample in
        // the second channel.
        right[i] = static_cast<float>(i % 100) / 100.0f - 0.75f;
    }
    fs::path file;
    {
        auto audio = std::make_shared<GeneratedAudio>(std::vector<std::vector<float>>{left, right}, 44100, dir.path());
        file = audio->url();
        EXPECT_EQ(file.parent_path(), dir.path());
        EXPECT_EQ(file.extension(), ".caf");
        // 36 characters is the length of a UUID in text form.
        EXPECT_EQ(file.stem().string().size(), 36u);
        EXPECT_FLOAT_EQ(audio->peak(), 0.75f);
        // Declared after audio and therefore destroyed before it, so the reader is gone when the
        // file is removed.
        AudioFile back(file);
        ASSERT_EQ(back.length(), 32769);
        EXPECT_EQ(back.sampleRate(), 44100);
        std::vector<float> l(32769), r(32769);
        float* both[] = {l.data(), r.data()};
        back.read(both, 32769);
        // Compared exactly: the file has to keep the float samples without loss.
        EXPECT_EQ(l, left);
        EXPECT_EQ(r, right);
    }
    EXPECT_FALSE(fs::exists(file)); // the last holder let go

    GeneratedAudio mono(std::vector<std::vector<float>>{{-0.9f, 0.5f}}, 48000, dir.path());
    EXPECT_FLOAT_EQ(mono.peak(), 0.9f);
    GeneratedAudio silent(std::vector<std::vector<float>>{{0.0f, 0.0f, 0.0f}}, 48000, dir.path());
    EXPECT_EQ(silent.peak(), 0.0f);
}

TEST(GeneratedAudio, RefusesBadSoundAndLeavesNothing) {
    test::TempDir dir;
    std::vector<float> some(40000, 0.1f), broken = some;
    // Placed late in the sound, so that earlier samples may already have been written and a
    // partial file has to be cleaned up.
    broken[39000] = std::nanf("");
    std::vector<float> infinite = some;
    infinite[3] = -INFINITY;
    // Set before the constructor starts, which makes the cancelled case independent of timing.
    std::atomic<bool> cancelled{true};
    struct Case {
        const char* name;
        std::vector<std::vector<float>> channels;
        double rate;
        const std::atomic<bool>* cancel;
        const char* error;
    } cases[] = {
        {"three channels", {some, some, some}, 48000, nullptr, "Expected nonempty mono or stereo audio"},
        {"no channels", {}, 48000, nullptr, "Expected nonempty mono or stereo audio"},
        {"no frames", {{}}, 48000, nullptr, "Expected nonempty mono or stereo audio"},
        {"channels of two lengths", {some, {0.1f}}, 48000, nullptr, "Expected nonempty mono or stereo audio"},
        {"no sample rate", {some}, 0, nullptr, "Expected nonempty mono or stereo audio"},
        {"a NaN in the second chunk", {some, broken}, 48000, nullptr, "Non-finite synthesized audio"},
        {"an infinity", {infinite}, 48000, nullptr, "Non-finite synthesized audio"},
        {"cancelled", {some}, 48000, &cancelled, "Cancelled"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(errorOf([&] { GeneratedAudio(c.channels, c.rate, dir.path(), c.cancel); }), c.error) << c.name;
        // Counted after each case, since all of them share one folder and a leftover would
        // otherwise be blamed on a later case.
        EXPECT_EQ(filesIn(dir.path()), 0u) << c.name;
    }
}

} // namespace
} // namespace velbo
