#pragma once

#include "AudioPlayer.hpp"
#include "SoundOutput.hpp"

#include "engine/audio/AudioLane.hpp"

#include <filesystem>
#include <memory>

namespace velbo {

// One sound file played through the Studio's sound output: read with the engine's audio
// file (long files stream), resampled to 48 kHz stereo, positioned to the sample. Its
// time is what is heard: the frames handed to the sink less what the sink still holds.
class AudioVoice final : public AudioPlayer {
public:
    // Opens `file` for `lane` and decodes its start. Throws the file's error when it
    // cannot be opened, and "无法准备" + the lane's label + "音轨" when it opens but
    // cannot be played.
    static std::shared_ptr<AudioVoice> prepare(const std::filesystem::path& file, AudioLane lane,
                                               std::shared_ptr<SoundOutput> output);
    ~AudioVoice() override;

    double duration() const override;
    double currentTime() const override;
    void setCurrentTime(double seconds) override;
    void play() override;
    void play(double deviceTime) override;
    void pause() override;
    float volume() const override;
    void setVolume(float volume) override;
    bool isPlaying() const override;
    double deviceCurrentTime() const override;
    // Seconds decoded ahead of the position.
    double decodedAhead() const;

private:
    AudioVoice(std::shared_ptr<SoundOutput> output, std::shared_ptr<SoundOutput::Stream> stream);
    void start(std::int64_t atHandedFrame);

    std::shared_ptr<SoundOutput> output_;
    std::shared_ptr<SoundOutput::Stream> stream_;
};

} // namespace velbo
