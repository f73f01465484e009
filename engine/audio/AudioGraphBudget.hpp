#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

namespace velbo {

// What the audio graphs of one render may hold at once, whatever a script's numbers ask
// for: delay lines, sample buffers (made or rendered) and convolution impulses. The
// graphs of a host share one budget; each holder gives its bytes back when it goes.
class AudioGraphBudget {
public:
    enum class Pool { delay, buffer, impulse };

    // A 10-minute part holds one 3-minute stereo delay line in 132 MB.
    static constexpr std::int64_t delayLimit = std::int64_t{256} << 20;
    // Four 10-minute stereo sounds at 48 kHz (230 MB each).
    static constexpr std::int64_t bufferLimit = std::int64_t{1} << 30;
    // The spectra of a stereo 60-second impulse take 92 MB.
    static constexpr std::int64_t impulseLimit = std::int64_t{256} << 20;

    static std::int64_t limit(Pool pool);

    // Bytes of one pool held by one holder: a graph's buffers, a delay's line, a
    // convolver's engines. Released when cleared or destroyed.
    class Share {
    public:
        Share(std::shared_ptr<AudioGraphBudget> budget, Pool pool) : budget_(std::move(budget)), pool_(pool) {}
        ~Share() { clear(); }
        Share(const Share&) = delete;
        Share& operator=(const Share&) = delete;

        // Takes `bytes` more, or throws AudioGraphError "<what>: <total> bytes of <pool>
        // exceed <limit> byte limit" and takes nothing.
        void add(std::int64_t bytes, const std::string& what);
        void clear();
        std::int64_t bytes() const { return bytes_; }

    private:
        std::shared_ptr<AudioGraphBudget> budget_;
        Pool pool_;
        std::int64_t bytes_ = 0;
    };

    std::int64_t used(Pool pool) const { return used_[static_cast<std::size_t>(pool)]; }

private:
    std::array<std::int64_t, 3> used_{};
};

} // namespace velbo
