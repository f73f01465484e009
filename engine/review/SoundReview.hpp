#pragma once

#include "engine/story/TimeEvent.hpp"

#include "engine/audio/AudioPlan.hpp"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velbo {

class StudioSound;

// One measurement of a time range of a project's sound: loudness, true peak,
// near-full-scale samples and silences of the programme, onsets and peak of every
// layer, events aligned to the programme's onsets; with plotting also the chart's
// waveform rows and the programme's spectrum image.
struct SoundReview {
    static constexpr int chartColumns = 1440;

    struct Interval {
        double from = 0, to = 0;
        bool operator==(const Interval&) const = default;
    };
    struct Lane {
        std::string role; // "mix" or "master" for the programme, else the lane's name
        bool reference = false;
        std::optional<double> peakDBFS;
        std::vector<double> onsets;
    };
    struct Alignment {
        std::string event;
        double time = 0;
        std::optional<double> nearestOnset;
        std::optional<double> deltaMs;
    };
    struct Report {
        double from = 0, to = 0;
        std::int64_t samples = 0;
        int sampleRate = 48000;
        std::optional<double> integratedLUFS;
        std::optional<double> truePeakDBTP;
        std::int64_t clippedSamples = 0;
        std::vector<Interval> silences;
        std::vector<Lane> layers;
        std::optional<std::vector<Alignment>> alignment;
        std::vector<std::string> warnings;

        // One line: sorted keys, "/" unescaped, absent values left out.
        std::string json() const;
    };

    Report report;
    std::vector<std::vector<float>> waveforms; // with plotting: one row of column peaks per layer
    std::vector<std::uint8_t> spectrum;        // with plotting: 180 × 1440 bytes, row 0 = 20 kHz

    // Throws "工程没有可分析的音轨", "Invalid listen range", "No stereo PCM", "Invalid
    // samples in <role>", "Cancelled" and the errors of the meter, mixers and files.
    static SoundReview analyze(const AudioPlan& plan, const std::vector<std::shared_ptr<StudioSound>>& sounds, double from,
                               double to, const std::optional<std::vector<TimeEvent>>& events,
                               const std::vector<std::string>& warnings, bool plot, const std::atomic<bool>* cancel = nullptr);

    // Stretches of at least half a second where the 10 ms levels stay below -50 dB.
    static std::vector<Interval> quiet(const std::vector<double>& levels, double from, double to);
    // The events in [from, to), by time, each with the nearest onset (the earlier on a tie).
    static std::vector<Alignment> alignment(const std::vector<TimeEvent>& events, const std::vector<double>& onsets,
                                            double from, double to);
};

} // namespace velbo
