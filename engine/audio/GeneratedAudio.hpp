#pragma once

#include <atomic>
#include <filesystem>
#include <vector>

namespace velbo {

// The owner of one synthesised temporary audio file: sound that a script rendered is
// written once, as 32-bit float CAF, and from then on is read like any audio file.
// The file is removed when the object is destroyed, that is when the last plan clip
// holding it lets go.
class GeneratedAudio {
public:
    // Writes `channels` (one or two arrays of one length) at `sampleRate` to a new file
    // "<UUID>.caf" in `folder` (the process's temporary-media folder), in chunks of
    // 32768 frames, looking at `cancel` before each. Throws "Expected nonempty mono or
    // stereo audio", "Non-finite synthesized audio", "Cancelled" or the writer's error;
    // a failure leaves no file behind.
    GeneratedAudio(const std::vector<std::vector<float>>& channels, double sampleRate, const std::filesystem::path& folder,
                   const std::atomic<bool>* cancel = nullptr);
    ~GeneratedAudio();
    GeneratedAudio(const GeneratedAudio&) = delete;
    GeneratedAudio& operator=(const GeneratedAudio&) = delete;

    const std::filesystem::path& url() const { return url_; }
    // The largest sample magnitude in the file (0 for silence).
    float peak() const { return peak_; }

    static constexpr std::size_t chunk = 32768;

private:
    std::filesystem::path url_;
    float peak_ = 0;
};

} // namespace velbo
