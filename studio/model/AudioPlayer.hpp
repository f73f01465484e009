#pragma once

namespace velbo {

// One playable sound as playback steers it: positioned in seconds, started alone or
// together with others on the output's clock, with its own volume. AudioVoice is the
// real one; tests put their own in its place.
class AudioPlayer {
public:
    virtual ~AudioPlayer() = default;

    // The sound's length, seconds.
    virtual double duration() const = 0;
    // What is heard now, seconds into the sound; setting it moves the sound there.
    virtual double currentTime() const = 0;
    virtual void setCurrentTime(double seconds) = 0;
    virtual void play() = 0;
    // Starts when the output's clock reaches `deviceTime` (deviceCurrentTime's scale).
    virtual void play(double deviceTime) = 0;
    // Stops where it is; the position is kept.
    virtual void pause() = 0;
    virtual float volume() const = 0;
    virtual void setVolume(float volume) = 0;
    virtual bool isPlaying() const = 0;
    // The output's clock, seconds: the same for every sound of one output.
    virtual double deviceCurrentTime() const = 0;
};

} // namespace velbo
