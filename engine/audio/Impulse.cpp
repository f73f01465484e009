/*
 * Synthesises one sound effect as stereo frames at 48 kHz. The constructor turns the effect's time
 * into a start frame, mixes that with the list index into a noise seed and calls add(). There a
 * compound name becomes two further add() calls at different offsets, while any other name picks a
 * recipe computed frame by frame. Layers are summed into `samples`, so they may overlap.
 */
#include "Impulse.hpp"

#include "engine/base/AsciiCase.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>

namespace velbo {

namespace {

constexpr double pi = std::numbers::pi;

// xorshift32, returning values uniform in [-1, 1).
struct Noise {
    std::uint32_t u;
    // Xorshift cannot leave state 0, where next() would return -1 every time, so a zero seed is
    // replaced.
    explicit Noise(std::uint32_t seed) : u(seed == 0 ? 0x9E3779B9u : seed) {}
    double next() {
        u ^= u << 13;
        u ^= u >> 17;
        u ^= u << 5;
        return static_cast<double>(u & 0xFFFFFFu) / 8388608.0 - 1.0;
    }
};

} // namespace

std::int64_t Impulse::startOf(const AudioEffect& effect) { return static_cast<std::int64_t>(std::round(effect.atSecs * rate)); }

Impulse::Impulse(const AudioEffect& effect, std::size_t index) {
    start = startOf(effect);
    // Multiplying by an odd constant keeps different indexes apart modulo 2^32, so two effects on
    // the same frame get different seeds.
    std::uint32_t seed = (static_cast<std::uint32_t>(start) + 1337u) ^ (static_cast<std::uint32_t>(index) * 2654435761u);
    double gain = effect.gain.value_or(1.0);
    double pitch = effect.pitch.value_or(1.0);
    // The negated test also catches NaN; the whoosh divides by the root of the pitch, so it must
    // stay positive.
    if (!(pitch > 0.1)) pitch = 1.0;
    add(asciiLowered(effect.kind), 0, gain, pitch, effect.pan.value_or(0.0), seed);
}

void Impulse::add(std::string_view name, std::int64_t o, double g, double q, double pan, std::uint32_t s) {
    if (name == "doubleclick" || name == "double-click") {
        add("click", o, g * 0.92, q, pan, s);
        // 2976 frames are 62 ms; the shifted seed gives the second click its own noise.
        add("click", o + 2976, g, q * 1.08, pan, s + 17u);
        return;
    }
    if (name == "shutter") {
        add("click", o, g * 0.85, q * 1.15, pan - 0.1, s);
        add("key", o + 912, g * 0.95, q * 0.92, pan + 0.1, s + 31u);
        return;
    }
    enum class Sound { click, key, tick, pop, whoosh, chime, thud } sound = Sound::click;
    double duration = 0.028;
    // A name that matches nothing here keeps the click and its 28 ms.
    if (name == "key") sound = Sound::key, duration = 0.042;
    else if (name == "tick") sound = Sound::tick, duration = 0.012;
    else if (name == "pop") sound = Sound::pop, duration = 0.068;
    else if (name == "whoosh") sound = Sound::whoosh, duration = 0.28 / std::sqrt(q);
    else if (name == "chime") sound = Sound::chime, duration = 0.72;
    else if (name == "thud") sound = Sound::thud, duration = 0.18;
    auto count = static_cast<std::int64_t>(rate * duration);
    // Earlier layers keep their frames, and the gap between the halves of a double click stays
    // silent.
    if (static_cast<std::int64_t>(samples.size()) < o + count) samples.resize(static_cast<std::size_t>(o + count), {0.0f, 0.0f});

    // Equal-power panning; pans beyond ±1 count as ±1.
    double theta = pan >= -1 ? (std::min(pan, 1.0) + 1) * pi / 4 : 0;
    // Pan 0 gives pi/4, about 0.707 of g on each side; a NaN pan fails the test above and goes
    // hard left.
    auto gL = static_cast<float>(std::cos(theta) * g), gR = static_cast<float>(std::sin(theta) * g);

    Noise noise(s);
    double smooth = 0, phase = 0;
    double low[2] = {0, 0}, band[2] = {0, 0};
    static constexpr double carriers[3] = {880, 1318.51, 1975.53};
    for (std::int64_t i = 0; i < count; ++i) {
        // At pitch 1, 2350 * phi is the phase of a 2350 Hz tone; the decays use t, so pitch leaves
        // them alone.
        double t = static_cast<double>(i) / rate, phi = 2 * pi * q * t;
        double m = 0, sL = 0, sR = 0;
        switch (sound) {
        case Sound::click: {
            double n = noise.next();
            m = 0.55 * (0.48 * std::sin(2350 * phi) * std::exp(-420 * t) + 0.24 * std::sin(5400 * phi) * std::exp(-760 * t) +
                        0.42 * std::sin(260 * phi) * std::exp(-220 * t) + 0.22 * n * std::exp(-1100 * t));
            break;
        }
        case Sound::key: {
            double n = noise.next();
            smooth = smooth + (n - smooth) * 0.32;
            m = 0.48 * (0.45 * std::sin(380 * phi) * std::exp(-145 * t) + 0.34 * std::sin(2950 * phi) * std::exp(-380 * t) +
                        0.3 * smooth * std::exp(-520 * t));
            break;
        }
        case Sound::tick: {
            double n = noise.next();
            m = 0.36 * std::exp(-920 * t) * (0.65 * std::sin(4100 * phi) + 0.35 * n);
            break;
        }
        case Sound::pop: {
            // The frequency moves, so phase is summed frame by frame: 340 Hz rising to 960 Hz over
            // 48 ms at pitch 1.
            phase += 2 * pi * q * (340 + 620 * std::pow(std::min(t / 0.048, 1.0), 0.65)) / rate;
            m = 0.5 * std::exp(-58 * t) * std::min(t / 0.003, 1.0) * (0.78 * std::sin(phase) + 0.22 * std::sin(2 * phase));
            break;
        }
        case Sound::thud: {
            phase += 2 * pi * q * (46 + 105 * std::exp(-38 * t)) / rate;
            double n = noise.next();
            m = 0.56 * (0.18 * n * std::exp(-360 * t) + std::exp(-18.5 * t) * std::min(t / 0.0025, 1.0) * std::tanh(1.35 * std::sin(phase)));
            break;
        }
        case Sound::whoosh: {
            double u = t / duration;
            // At pitch 1 the band sweeps from 280 Hz up to 2130 Hz and back; the cap, reached near
            // pitch 2.8, keeps the filter stable.
            double f = std::min(2 * std::sin(pi * q * (280 + 1850 * std::sin(pi * std::pow(u, 0.75))) / rate), 0.75);
            for (int c = 0; c < 2; ++c) {
                double n = noise.next();
                low[c] = low[c] + f * band[c];
                double h = n - low[c] - 0.55 * band[c];
                band[c] = band[c] + f * h;
            }
            double a = 0.34 * std::sin(pi * u) * std::exp(-1.35 * u);
            // The left weight falls from 0.8 to 0.5 while the right grows from 0.9 to 1.2, so the
            // sound drifts right.
            sL = a * (0.8 - 0.3 * u) * band[0];
            sR = a * (0.9 + 0.3 * u) * band[1];
            break;
        }
        case Sound::chime: {
            // The modulation dies away quickly, leaving three nearly plain decaying sines.
            double index = 0.45 * std::exp(-22 * t);
            double p[3];
            for (int k = 0; k < 3; ++k) p[k] = std::sin(carriers[k] * phi + index * std::sin(2.41 * carriers[k] * phi));
            double a1 = 0.46 * std::exp(-4.8 * t) * p[0], a2 = 0.3 * std::exp(-6.4 * t) * p[1], a3 = 0.16 * std::exp(-8.8 * t) * p[2];
            double attack = 0.42 * std::min(t / 0.004, 1.0);
            sL = attack * (1.08 * a1 + 0.85 * a2 + 1.08 * a3);
            sR = attack * (0.92 * a1 + 1.15 * a2 + 0.92 * a3);
            break;
        }
        }
        auto& frame = samples[static_cast<std::size_t>(o + i)];
        frame[0] += gL * static_cast<float>(m + sL);
        frame[1] += gR * static_cast<float>(m + sR);
    }
}

} // namespace velbo
