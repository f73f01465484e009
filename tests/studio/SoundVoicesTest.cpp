// Sound voices on the null sink: positions to the sample, what the mix hands the sink,
// starting on the device clock, the end of a sound, and real-time advance.
#include "studio/model/AudioVoice.hpp"
#include "studio/runtime/ManualClock.hpp"

#include "engine/base/RuzodiError.hpp"

#include "tests/engine/audio/AudioFixtures.hpp"
#include "tests/support/RunVelbo.hpp"

#include <QAudioDevice>
#include <QMediaDevices>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace velbo::test {
namespace {

constexpr double frame = 1.0 / SoundOutput::rate;

// Waits until the decoder has filled a voice's first 0.1 s.
bool decoded(const AudioVoice& voice) {
    for (int i = 0; i < 2000 && voice.decodedAhead() < 0.1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return voice.decodedAhead() >= 0.1;
}

// Waits (off the main thread's loop: the null sink runs on the pool) until the output
// has handed `frames` frames to its sink.
bool handedAtLeast(const SoundOutput& output, std::int64_t frames) {
    for (int i = 0; i < 2000 && output.handedFrames() < frames; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return output.handedFrames() >= frames;
}

struct VoiceRig {
    TempDir dir;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<SoundOutput> output = SoundOutput::null(clock);
    // Two seconds of a 48 kHz stereo ramp: every sample tells where it came from.
    std::filesystem::path ramp = writeFloatWav(dir.path() / "ramp.wav", 2, 48000, rampSamples(96000, 2, 100000));

    // Moves the clock and waits for the null sink to consume up to it.
    void advance(double seconds) {
        const std::int64_t before = output->handedFrames();
        clock->advance(seconds);
        ASSERT_TRUE(handedAtLeast(*output, before + static_cast<std::int64_t>(seconds * SoundOutput::rate) - 1));
    }
};

TEST(SoundVoices, PositionsAreSampleExactAndFollowTheNullSinksClock) {
    VoiceRig rig;
    auto voice = AudioVoice::prepare(rig.ramp, AudioLane::music, rig.output);
    EXPECT_DOUBLE_EQ(voice->duration(), 2.0);
    EXPECT_FALSE(voice->isPlaying());
    voice->setCurrentTime(1.2345);
    const double start = std::round(1.2345 * SoundOutput::rate) / SoundOutput::rate;
    EXPECT_DOUBLE_EQ(voice->currentTime(), start);

    voice->play();
    EXPECT_TRUE(voice->isPlaying());
    rig.advance(0.3);
    EXPECT_NEAR(voice->currentTime(), start + 0.3, 1.5 * frame);
    EXPECT_NEAR(voice->deviceCurrentTime(), 0.3, frame);

    // Paused, it keeps its place while the output goes on.
    voice->pause();
    const double held = voice->currentTime();
    rig.advance(0.2);
    EXPECT_DOUBLE_EQ(voice->currentTime(), held);

    // At the end of its sound a voice stops by itself.
    voice->setCurrentTime(1.9);
    voice->play();
    rig.advance(0.2);
    EXPECT_FALSE(voice->isPlaying());
    EXPECT_DOUBLE_EQ(voice->currentTime(), 2.0);
    voice->setCurrentTime(-3);
    EXPECT_EQ(voice->currentTime(), 0);
}

TEST(SoundVoices, TheMixCarriesEachVoiceFromItsPositionAtItsVolume) {
    VoiceRig rig;
    auto voice = AudioVoice::prepare(rig.ramp, AudioLane::voice, rig.output);
    voice->setVolume(0.5f);
    voice->setCurrentTime(1000 * frame);
    voice->play();
    std::vector<float> out(2 * 256, 1.0f);
    rig.output->mix(out.data(), 256);
    for (int k = 0; k < 256; ++k) {
        ASSERT_FLOAT_EQ(out[2 * k], 0.5f * static_cast<float>(1000 + k) / 100000) << k;
        ASSERT_FLOAT_EQ(out[2 * k + 1], -0.5f * static_cast<float>(1000 + k) / 100000) << k;
    }

    // A 44.1 kHz mono sound is resampled to 48 kHz on both sides, and two voices add up.
    auto mono = AudioVoice::prepare(writeConstantWav(rig.dir.path() / "mono.wav", 1, 44100, 44100, 0.25f), AudioLane::effects,
                                    rig.output);
    EXPECT_NEAR(mono->duration(), 1.0, frame);
    voice->pause();
    voice->setCurrentTime(0);
    ASSERT_TRUE(decoded(*voice));
    mono->play();
    voice->play();
    rig.output->mix(out.data(), 256);
    for (int k = 1; k < 256; ++k) {
        ASSERT_NEAR(out[2 * k], 0.25f + 0.5f * static_cast<float>(k) / 100000, 1e-6) << k;
        ASSERT_NEAR(out[2 * k + 1], 0.25f - 0.5f * static_cast<float>(k) / 100000, 1e-6) << k;
    }

    // Long after the sound decoded at preparation, the decoder keeps ahead.
    voice->pause();
    mono->pause();
    voice->setCurrentTime(1.5);
    ASSERT_TRUE(decoded(*voice));
    voice->play();
    std::vector<float> later(2 * 64);
    rig.output->mix(later.data(), 64);
    EXPECT_FLOAT_EQ(later[0], 0.5f * 72000 / 100000);
}

TEST(SoundVoices, APlayAtADeviceTimeStartsThere) {
    VoiceRig rig;
    auto first = AudioVoice::prepare(rig.ramp, AudioLane::voice, rig.output);
    auto second = AudioVoice::prepare(rig.ramp, AudioLane::music, rig.output);
    first->play();
    second->play(first->deviceCurrentTime() + 0.1);
    EXPECT_TRUE(second->isPlaying());
    rig.advance(0.3);
    EXPECT_NEAR(first->currentTime(), 0.3, frame);
    EXPECT_NEAR(second->currentTime(), 0.2, frame);
}

TEST(SoundVoices, AFileThatCannotBeOpenedPassesItsOwnError) {
    VoiceRig rig;
    try {
        AudioVoice::prepare(rig.dir.path() / "missing.wav", AudioLane::voice, rig.output);
        FAIL() << "no error";
    } catch (const RuzodiError& error) {
        EXPECT_NE(std::string(error.what()).find("missing.wav"), std::string::npos) << error.what();
    }
}

TEST(SoundVoices, OnTheRealClockVoicesAdvanceInRealTimeAndStayTogether) {
    TempDir dir;
    auto output = SoundOutput::null();
    auto ramp = writeFloatWav(dir.path() / "ramp.wav", 2, 48000, rampSamples(96000, 2, 100000));
    auto first = AudioVoice::prepare(ramp, AudioLane::voice, output);
    auto second = AudioVoice::prepare(ramp, AudioLane::music, output);
    const double at = first->deviceCurrentTime() + 0.01;
    first->play(at);
    second->play(at);
    const auto began = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(310));
    const double a = first->currentTime(), b = second->currentTime();
    const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    // 0.3 s asked for; a busy machine may oversleep, so the heard time is held to the wait.
    EXPECT_NEAR(a, waited, 0.1);
    EXPECT_LE(std::abs(a - b), 0.01); // one block of the null sink
}

TEST(SoundVoices, TheOutputPlaysOnTheDeviceOrElseOnTheNullSink) {
    TempDir dir;
    auto output = SoundOutput::open();
    // With a device the sink opens on it (the device test runs on a PulseAudio null sink).
    EXPECT_EQ(output->isNull(), QMediaDevices::audioOutputs().isEmpty());
    auto voice = AudioVoice::prepare(writeFloatWav(dir.path() / "ramp.wav", 2, 48000, rampSamples(96000, 2, 100000)),
                                     AudioLane::master, output);
    voice->play();
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_NEAR(voice->currentTime(), 0.4, 0.15) << (output->isNull() ? "null sink" : "device");
    EXPECT_GT(voice->deviceCurrentTime(), 0.2);
}

} // namespace
} // namespace velbo::test
