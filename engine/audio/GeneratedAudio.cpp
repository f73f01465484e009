/*
 * Checks the channels, then interleaves them chunk by chunk into a temporary file while tracking
 * the peak. A finished object owns that file until its destructor removes it; a constructor that
 * fails midway removes it itself, since no destructor runs then.
 */
#include "GeneratedAudio.hpp"

#include "AudioFileWriter.hpp"

#include "engine/base/RuzodiError.hpp"
#include "engine/base/UUID.hpp"

#include <algorithm>
#include <cmath>

namespace velbo {

namespace fs = std::filesystem;

GeneratedAudio::GeneratedAudio(const std::vector<std::vector<float>>& channels, double sampleRate, const fs::path& folder,
                               const std::atomic<bool>* cancel) {
    std::size_t n = channels.empty() ? 0 : channels[0].size();
    // The chunk loop reads every channel up to the first one's length, so all must match it.
    bool sameLength = std::all_of(channels.begin(), channels.end(), [&](const std::vector<float>& c) { return c.size() == n; });
    if (channels.empty() || channels.size() > 2 || n == 0 || !sameLength || !(sampleRate > 0) || !std::isfinite(sampleRate))
        throw RuzodiError("Expected nonempty mono or stereo audio");
    std::size_t c = channels.size();
    std::vector<float> transfer(chunk * c);

    url_ = folder / (UUID::random() + ".caf");
    // Opened outside the try block: if the name is already taken, the file there belongs to
    // someone else and must not be removed.
    AudioFileWriter writer(url_, AudioFileWriter::Container::caf, static_cast<int>(c), sampleRate);
    try {
        float peak = 0;
        for (std::size_t s = 0; s < n; s += chunk) {
            if (cancel && cancel->load()) throw RuzodiError("Cancelled");
            std::size_t m = std::min(n - s, chunk);
            for (std::size_t ch = 0; ch < c; ++ch) {
                const float* from = channels[ch].data() + s;
                float largest = 0;
                for (std::size_t i = 0; i < m; ++i) {
                    float x = from[i];
                    if (!std::isfinite(x)) throw RuzodiError("Non-finite synthesized audio");
                    largest = std::max(largest, std::fabs(x));
                    // Interleaved order: in stereo, the right sample of frame 5 goes to slot 5 * 2
                    // + 1 = 11.
                    transfer[i * c + ch] = x;
                }
                peak = std::max(peak, largest);
            }
            writer.append(transfer.data(), static_cast<std::int64_t>(m));
        }
        writer.finish();
        peak_ = peak;
    } catch (...) {
        // The error code keeps a failed removal from replacing the exception being rethrown.
        std::error_code ignored;
        fs::remove(url_, ignored); // the writer made it: it refuses an existing name
        throw;
    }
}

GeneratedAudio::~GeneratedAudio() {
    std::error_code ignored;
    fs::remove(url_, ignored);
}

} // namespace velbo
