#pragma once

#include <cstdint>

namespace velbo {

// The sound track of a movie as the writer takes it: planar float samples read block
// by block from the start of the movie. The writer encodes them as AAC and
// interleaves them with the pictures by time. The audio engine's movie mix implements
// this; a movie without one has no audio stream.
class MovieAudioInput {
public:
    virtual ~MovieAudioInput() = default;

    virtual int sampleRate() const = 0; // 48000 for movie mixes
    virtual int channels() const = 0;
    // Sample frames in the whole track; the writer stops reading there.
    virtual std::int64_t count() const = 0;
    // Reads up to `frames` sample frames into one array per channel and returns how
    // many it read (0 only at the end). May throw; the error ends the movie.
    virtual int read(float* const* channels, int frames) = 0;
};

} // namespace velbo
