/*
 * Hands a movie writer the mixed sound by splitting the mixer's interleaved stereo samples into
 * two separate channel arrays.
 */
#include "MovieAudio.hpp"

#include "engine/base/RuzodiError.hpp"

namespace velbo {

MovieAudio::MovieAudio(const AudioPlan& plan, double from, double duration, const std::atomic<bool>* cancel)
    : mixer_(plan, from, duration, {}, cancel) {}

int MovieAudio::read(float* const* channels, int frames) {
    if (mixer_.finished() || frames < 1) return 0;
    std::vector<float> block = mixer_.read(frames);
    // The end was handled above, so an empty block here is a failure, not the end of the sound.
    if (block.empty()) throw RuzodiError("No PCM data");
    auto n = static_cast<int>(block.size() / AudioMixer::channelCount);
    for (int i = 0; i < n; ++i) {
        channels[0][i] = block[static_cast<std::size_t>(2 * i)];
        channels[1][i] = block[static_cast<std::size_t>(2 * i + 1)];
    }
    return n;
}

} // namespace velbo
