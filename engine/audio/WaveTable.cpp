/*
 * Builds single-cycle wave tables and hands out references that stay valid until the process ends.
 * A caller's harmonic count is rounded into a cache key; a miss sums the wave with an inverse FFT,
 * wraps it in a WaveTableStorage and inserts it under the lock. Sine bypasses the cache and has
 * one table of its own, computed directly.
 */
#include "engine/audio/WaveTable.hpp"

#include "engine/audio/FFT.hpp"

#include <cmath>
#include <memory>
#include <mutex>
#include <numbers>
#include <unordered_map>

namespace velbo {

namespace {

// Rounding up to a multiple of 4 lets neighbouring counts share a table: 37, 38, 39 and 40 all
// give 40.
std::int64_t ceil4(std::int64_t h) { return (h + 3) / 4 * 4; }

struct TableCache {
    std::mutex lock;
    // Held by pointer so that a table keeps its address when the map rehashes. Callers hold
    // references without the lock, so an entry must not be erased or replaced.
    std::unordered_map<std::int64_t, std::unique_ptr<WaveTableStorage>> tables;
};

TableCache& cache() {
    // Never destroyed: tables stay valid for oscillators on any thread until the process ends.
    static TableCache* instance = new TableCache;
    return *instance;
}

} // namespace

WaveTableStorage::WaveTableStorage(const float* samples, std::size_t count) : raw_(count), samples_(count + 1) {
    for (std::size_t i = 0; i < count; ++i) {
        // The modulo makes the last entry step towards entry 0, closing the cycle. With a count of
        // 0 the loop body never runs, so there is no division by zero.
        const float next = samples[(i + 1) % count];
        raw_[i] = {samples[i], next - samples[i]};
        samples_[i] = samples[i];
    }
    samples_[count] = count ? samples[0] : 0.0f;
}

const WaveTableStorage& WaveTable::sineStorage() {
    static const WaveTableStorage* storage = [] {
        std::vector<float> v(kSize);
        for (int i = 0; i < kSize; ++i) v[static_cast<std::size_t>(i)] = static_cast<float>(std::sin(i * (2 * std::numbers::pi / kSize)));
        return new WaveTableStorage(v.data(), v.size());
    }();
    return *storage;
}

const WaveEntry* WaveTable::sine() { return sineStorage().ptr(); }

std::int64_t WaveTable::key(OscillatorType type, std::int64_t harmonics) {
    return ceil4(harmonics) + 100000 * static_cast<std::int64_t>(type);
}

std::int64_t WaveTable::harmonicsFor(double frequency, double sampleRate) {
    if (!std::isfinite(frequency) || frequency == 0) return 1;
    const double q = (0.5 * sampleRate) / std::fabs(frequency);
    // Returning here keeps the huge quotient of a tiny frequency away from the integer cast below.
    // At 48000 Hz, a 440 Hz tone gives 24000 / 440 = 54.5, cut to 54.
    if (q >= 512) return 512;
    return std::max<std::int64_t>(static_cast<std::int64_t>(q), 1);
}

std::vector<float> WaveTable::build(OscillatorType type, std::int64_t harmonics) {
    // The cap keeps k below bin 4096, the last of the kSize / 2 + 1 bins. A count of zero or less
    // leaves the fundamental alone.
    const std::int64_t n = harmonics > 0 ? std::min<std::int64_t>(ceil4(harmonics), 4095) : 1;
    const double pi = std::numbers::pi;
    // FFTW's unnormalised inverse gives x[t] = X0 + 2 sum_k (Re X_k cos k0 - Im X_k sin k0), so a
    // sine coefficient b_k goes into the imaginary part as -b_k / 2 and the sum comes out unscaled.
    FFTBuffer<std::complex<double>> bins(kSize / 2 + 1);
    for (std::int64_t k = 1; k <= n; ++k) {
        const double kd = static_cast<double>(k);
        double im = 0;
        switch (type) {
        case OscillatorType::sine: im = k == 1 ? -0.5 : 0.0; break;
        case OscillatorType::square: im = k % 2 == 1 ? -2 / (kd * pi) : 0.0; break;
        case OscillatorType::sawtooth: im = k % 2 == 1 ? -1 / (kd * pi) : 1 / (kd * pi); break;
        case OscillatorType::triangle:
            // Only odd harmonics sound, with alternating signs: k = 1 takes the negative value, 3
            // the positive, 5 the negative again.
            if (k % 2 == 1) im = ((k - 1) / 2 % 2 == 0 ? -0.4052847345693511 : 0.4052847345693511) / (kd * kd);
            break;
        }
        bins[static_cast<std::size_t>(k)] = {0.0, im};
    }
    FFTBuffer<double> wave(kSize);
    RealFFT<double>::ofSize(kSize).inverse(bins.data(), wave.data());
    std::vector<float> out(kSize);
    for (int t = 0; t < kSize; ++t) out[static_cast<std::size_t>(t)] = static_cast<float>(wave[static_cast<std::size_t>(t)]);
    return out;
}

const WaveEntry* WaveTable::tablePtr(OscillatorType type, std::int64_t harmonics) {
    return storage(type, harmonics).ptr();
}

const WaveTableStorage& WaveTable::storage(OscillatorType type, std::int64_t harmonics) {
    if (type == OscillatorType::sine) return sineStorage();
    const std::int64_t k = key(type, harmonics);
    TableCache& c = cache();
    {
        std::lock_guard guard(c.lock);
        auto found = c.tables.find(k);
        if (found != c.tables.end()) return *found->second;
    }
    // Built outside the lock; when two threads build the same table the first insertion wins.
    const std::vector<float> samples = build(type, harmonics);
    auto storage = std::make_unique<WaveTableStorage>(samples.data(), samples.size());
    std::lock_guard guard(c.lock);
    // try_emplace leaves its argument alone when the key is already there, so the slower thread's
    // table is freed on return and both callers get the same one.
    return *c.tables.try_emplace(k, std::move(storage)).first->second;
}

} // namespace velbo
