#pragma once

#include "engine/audio/AudioMixer.hpp"
#include "engine/media/MovieAudioInput.hpp"

#include <atomic>

namespace velbo {

// The sound track of an exported movie: the project's plan mixed over exactly the
// exported time range, so the movie's time 0 is the range's first frame. The movie
// writer reads it block by block on its sound thread.
class MovieAudio : public MovieAudioInput {
public:
    // `from` and `duration` in seconds: first frame ÷ fps and frame count ÷ fps.
    // Throws the mixer's errors (a clip's file that cannot be opened).
    MovieAudio(const AudioPlan& plan, double from, double duration, const std::atomic<bool>* cancel = nullptr);

    int sampleRate() const override { return AudioMixer::sampleRate; }
    int channels() const override { return AudioMixer::channelCount; }
    std::int64_t count() const override { return mixer_.count(); }
    // Mixes the next block; throws the mixer's errors ("Cancelled", file reads).
    int read(float* const* channels, int frames) override;

private:
    AudioMixer mixer_;
};

} // namespace velbo
