/*
 * Steers a stream that the voice shares with the sound output: prepare builds it, decodes its
 * first block and adds it to the output, and the voice then sets its position, volume and playing
 * state under the stream's lock. Positions are whole frames inside and seconds outside, converted
 * with SoundOutput::rate. Both play calls end in start, which zeroes the count of frames handed
 * over; currentTime and pause rely on that count.
 */
#include "AudioVoice.hpp"

#include "engine/audio/AudioMixer.hpp"
#include "engine/base/RuzodiError.hpp"
#include "engine/review/StudioSound.hpp"

#include <algorithm>
#include <cmath>

namespace velbo {

std::shared_ptr<AudioVoice> AudioVoice::prepare(const std::filesystem::path& file, AudioLane lane,
                                                std::shared_ptr<SoundOutput> output) {
    // An error thrown here reaches the caller unchanged, as it lies outside the try; one from the
    // block below becomes the lane's message.
    AudioPlan plan = AudioPlan::renderedTrack(file, lane);
    const double seconds = plan.clips.empty() ? 0 : plan.clips.front().duration;
    const auto length = static_cast<std::int64_t>(std::llround(seconds * SoundOutput::rate));
    auto stream = std::make_shared<SoundOutput::Stream>(plan, length);
    try {
        if (length < 1) throw RuzodiError("empty");
        // The first block, decoded here so that playing starts with sound.
        AudioMixer reader(plan, 0, seconds);
        std::vector<float> first = reader.read(AudioMixer::defaultBlock);
        stream->ahead.assign(first.begin(), first.end());
    } catch (const std::exception&) {
        throw RuzodiError("无法准备" + std::string(StudioSound::label(lane)) + "音轨");
    }
    // Added only once the first block is decoded, so a failed prepare leaves nothing in the
    // output.
    output->add(stream);
    return std::shared_ptr<AudioVoice>(new AudioVoice(std::move(output), std::move(stream)));
}

AudioVoice::AudioVoice(std::shared_ptr<SoundOutput> output, std::shared_ptr<SoundOutput::Stream> stream)
    : output_(std::move(output)), stream_(std::move(stream)) {}

AudioVoice::~AudioVoice() {
    std::lock_guard guard(stream_->lock);
    stream_->playing = false;
}

double AudioVoice::duration() const { return static_cast<double>(stream_->length) / SoundOutput::rate; }

double AudioVoice::currentTime() const {
    std::lock_guard guard(stream_->lock);
    // The sink may also hold frames from before this start, so the count since play caps the
    // deduction: with 4800 buffered, 1000 handed and position 49000, the result is 48000 frames, 1
    // second.
    std::int64_t held = stream_->playing ? std::min(output_->bufferedFrames(), stream_->handedSincePlay) : 0;
    return static_cast<double>(stream_->position - held) / SoundOutput::rate;
}

void AudioVoice::setCurrentTime(double seconds) {
    // NaN would pass through the clamp and has no frame to round to.
    if (!std::isfinite(seconds)) return;
    {
        std::lock_guard guard(stream_->lock);
        stream_->jump(static_cast<std::int64_t>(std::llround(std::clamp(seconds, 0.0, duration()) * SoundOutput::rate)));
    }
    output_->wake();
}

void AudioVoice::start(std::int64_t atHandedFrame) {
    {
        std::lock_guard guard(stream_->lock);
        // A second start must not move the start frame or zero the count of a running voice.
        if (stream_->playing) return;
        stream_->playing = true;
        stream_->starting = true;
        stream_->startAt = atHandedFrame;
        stream_->handedSincePlay = 0;
        // A voice starts at its volume; only changes while it plays ramp.
        stream_->gain = stream_->volume;
    }
    output_->wake();
}

void AudioVoice::play() { start(output_->handedFrames()); }

void AudioVoice::play(double deviceTime) {
    // One device time is one output frame for every voice, whatever the sink holds.
    const double frames = std::isfinite(deviceTime) ? deviceTime * SoundOutput::rate : 0;
    start(static_cast<std::int64_t>(std::llround(frames)));
}

void AudioVoice::pause() {
    std::lock_guard guard(stream_->lock);
    if (!stream_->playing) return;
    // What the sink still holds is not heard: the next start plays it again.
    std::int64_t held = std::min(output_->bufferedFrames(), stream_->handedSincePlay);
    stream_->playing = false;
    // Held has to be taken before the count is zeroed; position 96000 with 2400 held goes back to
    // 93600, 1.95 seconds.
    if (held > 0) stream_->jump(stream_->position - held);
    stream_->handedSincePlay = 0;
}

float AudioVoice::volume() const {
    std::lock_guard guard(stream_->lock);
    return stream_->volume;
}

void AudioVoice::setVolume(float volume) {
    std::lock_guard guard(stream_->lock);
    stream_->volume = std::clamp(volume, 0.0f, 1.0f);
}

bool AudioVoice::isPlaying() const {
    std::lock_guard guard(stream_->lock);
    return stream_->playing;
}

double AudioVoice::deviceCurrentTime() const { return output_->deviceTime(); }

double AudioVoice::decodedAhead() const {
    std::lock_guard guard(stream_->lock);
    // Zero when the position has passed the decoded end.
    return static_cast<double>(std::max<std::int64_t>(0, stream_->aheadEnd() - stream_->position)) / SoundOutput::rate;
}

} // namespace velbo
