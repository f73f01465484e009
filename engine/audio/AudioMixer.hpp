#pragma once

#include "AudioPlan.hpp"
#include "Impulse.hpp"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace velbo {

// Renders a time window of an AudioPlan into the programme: 48 kHz stereo 32-bit float,
// interleaved, block by block, and on request one stem per lane (that lane's part of
// each block). Reads and resamples every clip's file with its gain, fades, loop and
// speech ducking, adds the synthesised sound-effect impulses, and finishes each block
// with the soft limiter or the mastering gain. Made for one window, read from start to
// end once; used by one thread at a time.
class AudioMixer {
public:
    static constexpr int sampleRate = 48000;
    static constexpr int channelCount = 2;
    static constexpr std::int64_t defaultBlock = 4096;
    static constexpr std::int64_t largestBlock = 16384;

    // The window starts `from` seconds into the timeline and lasts `duration` seconds
    // (both rounded to frames); `recording` names the lanes whose stems are made;
    // `cancel` is looked at before every block. Throws "Invalid audio time range",
    // "Cannot allocate audio stem" or the error of opening a clip's file.
    AudioMixer(const AudioPlan& plan, double from, double duration, const std::set<AudioLane>& recording = {},
               const std::atomic<bool>* cancel = nullptr);
    ~AudioMixer();
    AudioMixer(const AudioMixer&) = delete;
    AudioMixer& operator=(const AudioMixer&) = delete;

    // The next block of min(frames left, upTo, 16384) frames, interleaved; the stems
    // then hold the same block's part of their lanes (until the next read). Throws
    // "Cancelled", "Cannot allocate audio mix" (nothing left to read), "Short audio read
    // at <file frame>" or a file's read error; a failed read leaves the cursor unchanged.
    std::vector<float> read(std::int64_t upTo = defaultBlock);

    bool finished() const { return cursor_ >= count_; }
    std::int64_t count() const { return count_; }   // frames in the window
    std::int64_t cursor() const { return cursor_; } // frames already read
    std::int64_t origin() const { return origin_; } // timeline frame of the window's first frame
    // One interleaved buffer per recorded lane, refilled by every read.
    const std::map<AudioLane, std::vector<float>>& stems() const { return stems_; }

    // Drains the rest of the window into a 32-bit float 48 kHz stereo file (WAVE for
    // .wav, CAF for .caf) and each stem into a file of its own, in one pass of
    // 4096-frame blocks. Every target goes through the never-overwrite output: all are
    // checked before mixing starts, and a failure leaves none of them behind. Throws
    // "Missing audio stem" for a lane the mixer does not record, "Invalid samples in
    // mix" (or in a stem's lane) for a NaN or an infinity, the output's errors, and the
    // mixer's.
    void write(const std::filesystem::path& to, const std::map<AudioLane, std::filesystem::path>& stems = {});

    // The soft limiter: samples above 0.65 in magnitude bend towards 0.96.
    static float limit(float x);
    // Throws "Invalid samples in <role>" when a sample is NaN or infinite: no file and
    // no measure is made of them.
    static void requireFinite(const std::vector<float>& samples, const std::string& role);

private:
    struct Source;
    void mixSource(Source& source, std::int64_t b0, std::int64_t n, float* out, float* stem, const std::vector<float>& depth);

    // Adds the effects that start before `end` to what is ahead of the block at b0.
    void synthesizeEffects(std::int64_t b0, std::int64_t end);

    std::vector<Source> sources_;
    std::shared_ptr<const Speech> speech_;
    std::shared_ptr<const MasterGain> mastering_;
    // The window's effects with their places in the plan's list, by start; each is made
    // when a block reaches it and summed into `ahead_`, so a mix holds no more effect
    // sound than one effect's length whatever their number.
    std::vector<std::pair<AudioEffect, std::size_t>> effects_;
    std::size_t nextEffect_ = 0;
    std::vector<float> ahead_; // interleaved frames from the next block's start
    bool limitProgram_ = false;
    std::set<AudioLane> limitedStems_;
    std::map<AudioLane, std::vector<float>> stems_;
    std::int64_t origin_ = 0, count_ = 0, cursor_ = 0;
    const std::atomic<bool>* cancel_ = nullptr;
};

} // namespace velbo
