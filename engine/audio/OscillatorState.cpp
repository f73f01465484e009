#include "engine/audio/OscillatorState.hpp"

#include <cmath>

namespace velbo {

namespace {

constexpr double kTwo64 = 18446744073709551616.0;

// One table read per sample: the top 13 bits pick the entry, the next 24 the fraction,
// and value + fraction * delta is one fused multiply-add. The delta is the difference of
// the entry's neighbours, as in the table of pairs; reading values alone halves the
// memory a voice touches. The FMA clone runs where the processor has the instruction;
// elsewhere fmaf gives the same correctly rounded result.
__attribute__((always_inline)) inline float readAt(const float* samples, std::uint64_t p) {
    const float* e = samples + (p >> 51);
    const float frac = static_cast<float>((p >> 27) & 0xFFFFFF) * 0x1p-24f;
    return std::fma(frac, e[1] - e[0], e[0]);
}

__attribute__((target_clones("fma", "default"))) void readTable(const float* samples, std::uint64_t& phase,
                                                                 std::uint64_t inc, std::int64_t count, float* out) {
    std::uint64_t p = phase;
    for (std::int64_t i = 0; i < count; ++i) {
        p += inc;
        out[i] = readAt(samples, p);
    }
    phase = p;
}

__attribute__((target_clones("fma", "default"))) void readTableSteps(const float* samples, std::uint64_t& phase,
                                                                      const std::uint64_t* inc, std::int64_t count,
                                                                      float* out) {
    std::uint64_t p = phase;
    for (std::int64_t i = 0; i < count; ++i) {
        p += inc[i];
        out[i] = readAt(samples, p);
    }
    phase = p;
}

} // namespace

std::uint64_t OscillatorState::constantIncrement(double r) {
    if (!std::isfinite(r)) return 0;
    const double frac = r - std::floor(r);
    if (!(frac >= 0 && frac < 1)) return 0;
    const double inc = std::round(frac * kTwo64);
    return inc >= kTwo64 ? 0 : static_cast<std::uint64_t>(inc);
}

namespace {

// The per-sample rule with q = 1 / sampleRate and scale = q * 2^64 given.
std::uint64_t sampleIncrementWith(double f, double sampleRate, double q, double scale) {
    if (f >= 0 && f < sampleRate) {
        const double inc = std::trunc(scale * f);
        return inc >= kTwo64 ? 0 : static_cast<std::uint64_t>(inc);
    }
    return OscillatorState::constantIncrement(q * f);
}

} // namespace

std::uint64_t OscillatorState::sampleIncrement(double f, double sampleRate) {
    const double q = 1 / sampleRate;
    return sampleIncrementWith(f, sampleRate, q, q * kTwo64);
}

const float* OscillatorState::table(OscillatorType type, std::int64_t harmonics) {
    if (type == OscillatorType::sine) return WaveTable::sineStorage().samples();
    const std::int64_t key = WaveTable::key(type, harmonics);
    if (key != cachedKey) {
        const WaveTableStorage& storage = WaveTable::storage(type, harmonics);
        cachedPtr = storage.ptr();
        cachedSamples = storage.samples();
        cachedKey = key;
    }
    return cachedSamples;
}

void OscillatorState::renderConstant(OscillatorType type, double freqHz, double sampleRate, std::int64_t count,
                                     float* out) {
    const float* t = table(type, WaveTable::harmonicsFor(freqHz, sampleRate));
    readTable(t, phase64, constantIncrement(freqHz / sampleRate), count, out);
}

void OscillatorState::render(OscillatorType type, const float* freqHz, std::int64_t count, double sampleRate,
                             float* out) {
    float peak = 0;
    bool unordered = false;
    for (std::int64_t i = 0; i < count; ++i) {
        const float a = std::fabs(freqHz[i]);
        unordered |= std::isnan(a);
        if (a > peak) peak = a;
    }
    const bool usable = !unordered && peak > 0 && std::isfinite(peak);
    const std::int64_t harmonics = usable ? WaveTable::harmonicsFor(peak, sampleRate) : 1;
    const float* t = table(type, harmonics);
    std::uint64_t inc[kQuantum];
    // The constants of sampleIncrement, made once.
    const double q = 1 / sampleRate;
    const double scale = q * kTwo64;
    for (std::int64_t done = 0; done < count; done += kQuantum) {
        const std::int64_t n = std::min(count - done, kQuantum);
        for (std::int64_t i = 0; i < n; ++i) inc[i] = sampleIncrementWith(freqHz[done + i], sampleRate, q, scale);
        readTableSteps(t, phase64, inc, n, out + done);
    }
}

} // namespace velbo
