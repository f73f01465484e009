/*
 * Derives a programme gain by running the whole mix through a meter once, then hands that gain,
 * the peak ceiling and the metered envelope to MasterGain, which builds the ramp.
 */
#include "MasterSettings.hpp"

#include "AudioMixer.hpp"
#include "ProgramMeter.hpp"

#include "engine/base/RuzodiError.hpp"

#include <cmath>

namespace velbo {

MasterGain MasterSettings::measure(const AudioPlan& plan, double duration, const std::atomic<bool>* cancel) const {
    // Written as negated ranges so that NaN is refused too; absent values pass.
    if ((loudness && !(*loudness >= -40 && *loudness <= -5)) || (peak && !(*peak <= 0)))
        throw RuzodiError("Invalid sound.master loudness or peak");
    AudioMixer mixer(plan, 0, duration, {}, cancel);
    ProgramMeter meter(true);
    while (!mixer.finished()) {
        std::vector<float> block = mixer.read(ProgramMeter::step);
        if (block.empty()) throw RuzodiError("Invalid mix PCM");
        meter.consume(block.data(), static_cast<int>(block.size() / AudioMixer::channelCount));
    }
    meter.finish();
    double gainDB = 0;
    // With a target of -14 and a measured -20 this is +6 dB, a gain of about 1.995; without a
    // measurement or a target the gain stays 1.
    if (auto measured = meter.integratedLUFS(); measured && loudness) gainDB = *loudness - *measured;
    auto gain = static_cast<float>(std::pow(10.0, gainDB / 20));
    float ceiling = peak ? static_cast<float>(std::pow(10.0, *peak / 20)) : defaultCeiling;
    return MasterGain(gain, ceiling, meter.envelope());
}

MasterSettings MasterSettings::decode(JSONValue json, const JSONPath& path) {
    static const JSONKeys keys{"loudness", "peak"};
    JSONRecord r(json, path, keys);
    return MasterSettings{r.optionalNumber(0), r.optionalNumber(1)};
}

} // namespace velbo
