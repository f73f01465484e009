/*
 * Pins down the wavetable oscillator from its tables up to the node that plays them. The table
 * tests fix how a frequency picks a harmonic count, how count and waveform form the key of a
 * shared table, and what the table holds. The state tests fix the 64-bit phase, where a whole
 * cycle is 2^64 and overflow is the wrap into the next cycle. The node tests drive processBlock in
 * 128-frame quanta and compare it with a plain OscillatorState or a second node. The last test
 * covers the FFT's scale and sign.
 */
#include "engine/audio/FFT.hpp"
#include "engine/audio/OscillatorGraphNode.hpp"
#include "engine/audio/ParamEvaluator.hpp"
#include "engine/audio/WaveTable.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <thread>

namespace velbo {
namespace {

// The count is how many harmonics fit below Nyquist, kept within 1 to 512 and blind to the
// frequency's sign: 24000 / 440 is 54.5, so 54, while 24000 / 20 is 1200, so 512. The key rounds
// the count up to a multiple of four and adds a multiple of 100000 for the waveform: a square with
// 54 gives 100000 + 56.
TEST(WaveTable, HarmonicCountsAndKeys) {
    struct Case {
        OscillatorType type;
        double freq;
        std::int64_t harmonics, key;
    };
    const Case cases[] = {
        {OscillatorType::square, 440, 54, 100056},
        {OscillatorType::sawtooth, 20, 512, 200512},
        {OscillatorType::square, 30000, 1, 100004}, // above Nyquist
        {OscillatorType::triangle, -440, 54, 300056},
        {OscillatorType::square, 0, 1, 100004},
        {OscillatorType::square, std::nan(""), 1, 100004},
    };
    for (const Case& c : cases) {
        const std::int64_t h = WaveTable::harmonicsFor(c.freq, 48000);
        EXPECT_EQ(h, c.harmonics) << c.freq;
        EXPECT_EQ(WaveTable::key(c.type, h), c.key) << c.freq;
    }
    EXPECT_EQ(WaveTable::key(OscillatorType::square, 37), 100040);
}

// The inverse FFT must give the Fourier sums exactly as written, unnormalised.
TEST(WaveTable, TablesEqualTheirFourierSums) {
    const double pi = std::numbers::pi;
    for (OscillatorType type : {OscillatorType::square, OscillatorType::sawtooth, OscillatorType::triangle}) {
        for (std::int64_t h : {1, 7, 56, 512}) {
            const std::vector<float> table = WaveTable::build(type, h);
            // A table holds the harmonics of its whole group of four, so the sum must run to the
            // rounded count: 1 becomes 4, 7 becomes 8, 56 stays.
            const std::int64_t n = (h + 3) / 4 * 4;
            for (int t = 0; t < 8192; t += 97) {
                const double theta = 2 * pi * t / 8192;
                double v = 0;
                for (std::int64_t k = 1; k <= n; ++k) {
                    const double kd = static_cast<double>(k);
                    if (type == OscillatorType::square && k % 2) v += 4 / (kd * pi) * std::sin(kd * theta);
                    if (type == OscillatorType::sawtooth) v += (k % 2 ? 2 : -2) / (kd * pi) * std::sin(kd * theta);
                    // The sign alternates over the odd harmonics: plus for k = 1, minus for 3,
                    // plus for 5. The constant is 4 / pi^2, so the first coefficient is 8 / pi^2.
                    if (type == OscillatorType::triangle && k % 2)
                        v += ((k - 1) / 2 % 2 ? -2 : 2) * 0.4052847345693511 / (kd * kd) * std::sin(kd * theta);
                }
                ASSERT_NEAR(table[static_cast<std::size_t>(t)], v, 2e-6) << int(type) << " h " << h << " t " << t;
            }
        }
    }
    const WaveEntry* sine = WaveTable::sine();
    EXPECT_EQ(sine[2048].value, 1.0f);
    EXPECT_EQ(sine[8191].delta, 0.0f - sine[8191].value); // wraps to entry 0
}

// Eight threads ask for one table at once. Each writes its own slot, and the slots are read only
// after the joins. Equal pointers mean that no thread was handed a second copy.
TEST(WaveTable, ConcurrentBuildersShareOneTable) {
    std::vector<const WaveEntry*> seen(8);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&, i] { seen[i] = WaveTable::tablePtr(OscillatorType::sawtooth, 300); });
    for (auto& t : threads) t.join();
    for (const WaveEntry* p : seen) EXPECT_EQ(p, seen[0]);
    EXPECT_EQ(WaveTable::tablePtr(OscillatorType::sawtooth, 297), seen[0]); // same group of four
    EXPECT_EQ(WaveTable::tablePtr(OscillatorType::sine, 300), WaveTable::sine());
}

TEST(OscillatorState, PhaseIncrements) {
    const double two64 = 18446744073709551616.0;
    EXPECT_EQ(OscillatorState::constantIncrement(0.25), std::uint64_t{1} << 62);
    EXPECT_EQ(OscillatorState::constantIncrement(-0.25), std::uint64_t{3} << 62); // backwards by wrapping
    EXPECT_EQ(OscillatorState::constantIncrement(1.25), std::uint64_t{1} << 62);
    EXPECT_EQ(OscillatorState::constantIncrement(std::nan("")), 0u);
    EXPECT_EQ(OscillatorState::constantIncrement(INFINITY), 0u);
    EXPECT_EQ(OscillatorState::constantIncrement(1 - 1e-18), 0u); // rounds up to 2^64
    EXPECT_EQ(OscillatorState::sampleIncrement(48000, 48000), 0u); // the modulo rule
    EXPECT_EQ(OscillatorState::sampleIncrement(12000, 48000), static_cast<std::uint64_t>(std::trunc((1 / 48000.0) * two64 * 12000)));
    EXPECT_EQ(OscillatorState::sampleIncrement(-12000, 48000), std::uint64_t{3} << 62);
}

// The phase moves before each sample is taken, so the output starts a quarter cycle in, at 1. The
// half-cycle sample is compared with the table entry, as a computed sin(pi) need not be exactly 0.
// The fourth step wraps the phase to 0, and the zero-frequency run then repeats that sample.
TEST(OscillatorState, FirstSampleIsAtPhaseIncAndZeroFrequencyHolds) {
    OscillatorState s;
    std::vector<float> out(4);
    s.renderConstant(OscillatorType::sine, 12000, 48000, 4, out.data()); // a quarter cycle per sample
    EXPECT_EQ(out, (std::vector<float>{1.0f, WaveTable::sine()[4096].value, -1.0f, 0.0f}));
    s.renderConstant(OscillatorType::sine, 0, 48000, 4, out.data());
    EXPECT_EQ(out, std::vector<float>(4, 0.0f));
}

// Frames 200 to 229 sound, which are indices 72 to 101 of the second quantum. processBlock returns
// true for the quanta wholly before the start or after the stop, and false for the one with sound.
TEST(OscillatorGraphNode, StartAndStopInsideAQuantum) {
    OscillatorGraphNode osc(1);
    osc.type = OscillatorType::square;
    osc.startFrame = 200;
    osc.stopFrame = 230;
    ParamEvaluator f = osc.frequency.makeEvaluator(), d = osc.detune.makeEvaluator();
    // Filled with 5 so that silence has to be written, not just left in place.
    std::vector<float> out(128, 5.0f);
    EXPECT_TRUE(osc.processBlock(out.data(), 128, 0, 48000, f, d));
    EXPECT_EQ(osc.state.phase64, 0u); // the phase does not move before the start
    EXPECT_FALSE(osc.processBlock(out.data(), 128, 128, 48000, f, d));
    for (int i = 0; i < 72; ++i) EXPECT_EQ(out[static_cast<std::size_t>(i)], 0.0f);
    OscillatorState reference;
    std::vector<float> expect(128);
    reference.renderConstant(OscillatorType::square, 440, 48000, 128, expect.data());
    // Both sides use the same index: the waveform at index 72 is the one reached 72 samples into
    // the quantum, not a cycle restarted at the start frame.
    for (int i = 72; i < 102; ++i) EXPECT_EQ(out[static_cast<std::size_t>(i)], expect[static_cast<std::size_t>(i)]) << i;
    for (int i = 102; i < 128; ++i) EXPECT_EQ(out[static_cast<std::size_t>(i)], 0.0f);
    EXPECT_TRUE(osc.processBlock(out.data(), 128, 256, 48000, f, d));
    EXPECT_EQ(osc.state.cachedKey, 100056);
}

// 1200 cents are one octave, a factor of 2^(1200 / 1200) = 2, so the default 440 Hz must equal 880
// Hz bit for bit.
TEST(OscillatorGraphNode, DetuneMultipliesTheFrequencyAndIsCached) {
    OscillatorGraphNode osc(1), octave(2);
    osc.startFrame = octave.startFrame = 0;
    automate(osc.detune, AutomationOp::setValue, 0, 1200, 0);
    automate(octave.frequency, AutomationOp::setValue, 0, 880, 0);
    ParamEvaluator f = osc.frequency.makeEvaluator(), d = osc.detune.makeEvaluator();
    ParamEvaluator f2 = octave.frequency.makeEvaluator(), d2 = octave.detune.makeEvaluator();
    std::vector<float> a(128), b(128);
    osc.processBlock(a.data(), 128, 0, 48000, f, d);
    octave.processBlock(b.data(), 128, 0, 48000, f2, d2);
    EXPECT_EQ(a, b);
    EXPECT_EQ(osc.cachedDetuneVal, 1200);
    EXPECT_EQ(osc.cachedDetuneMult, 2);
}

TEST(OscillatorGraphNode, PerSampleFrequencyMatchesConstantWhereItIsConstant) {
    // A frequency that varies only after the quantum renders like the constant path
    // up to the per-sample increment's truncation.
    OscillatorGraphNode a(1), b(2);
    a.startFrame = b.startFrame = 0;
    automate(a.frequency, AutomationOp::setValue, 0, 1000, 0);
    b.frequency.insert({AutomationEvent::Kind::setValue, 0, 1000});
    b.frequency.hasModulators = true; // forces the per-sample path
    // Zeros for all 128 frames leave the modulated frequency at 1000 Hz, so only the rendering
    // path differs between the two nodes.
    b.frequency.modulationBuffer.assign(128, 0.0f);
    b.frequency.modulationCount = 128;
    ParamEvaluator fa = a.frequency.makeEvaluator(), da = a.detune.makeEvaluator();
    ParamEvaluator fb = b.frequency.makeEvaluator(), db = b.detune.makeEvaluator();
    std::vector<float> x(128), y(128);
    a.processBlock(x.data(), 128, 0, 48000, fa, da);
    b.processBlock(y.data(), 128, 0, 48000, fb, db);
    for (int i = 0; i < 128; ++i) EXPECT_NEAR(x[static_cast<std::size_t>(i)], y[static_cast<std::size_t>(i)], 1e-6);
}

TEST(RealFFT, ScaleIsFFTWsAndPlansAreSharedPerSize) {
    for (int n : {8, 4096}) {
        const RealFFT<float>& fft = RealFFT<float>::ofSize(n);
        EXPECT_EQ(&fft, &RealFFT<float>::ofSize(n));
        FFTBuffer<float> x(static_cast<std::size_t>(n)), back(static_cast<std::size_t>(n));
        FFTBuffer<std::complex<float>> bins(static_cast<std::size_t>(n / 2 + 1));
        x[1] = 1; // a unit impulse at t = 1: X[k] = e^(-2 pi i k / n), magnitude 1
        fft.forward(x.data(), bins.data());
        // For n = 8, bin 1 is about 0.707 - 0.707i. The minus sign fixes the direction of the
        // forward transform, and the inverse then returns 8 at index 1.
        EXPECT_NEAR(bins[0].real(), 1, 1e-6);
        EXPECT_NEAR(bins[1].real(), std::cos(2 * std::numbers::pi / n), 1e-6);
        EXPECT_NEAR(bins[1].imag(), -std::sin(2 * std::numbers::pi / n), 1e-6);
        fft.inverse(bins.data(), back.data());
        EXPECT_NEAR(back[1], n, 1e-3 * n); // unnormalised: n times the signal
        EXPECT_NEAR(back[0], 0, 1e-3);
    }
    EXPECT_NE(static_cast<const void*>(&RealFFT<double>::ofSize(8)), static_cast<const void*>(&RealFFT<float>::ofSize(8)));
}

} // namespace
} // namespace velbo
