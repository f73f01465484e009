/*
 * Reads sound effects from JSON into AudioEffect values; the limit on their number is a separate
 * check that decodeList does not make itself.
 */
#include "AudioEffect.hpp"

#include "engine/base/RuzodiError.hpp"

namespace velbo {

// The numbers passed to r are positions in keys, so both must change together.
AudioEffect AudioEffect::decode(JSONValue json, const JSONPath& path) {
    static const JSONKeys keys{"kind", "atSecs", "gain", "pitch", "pan"};
    JSONRecord r(json, path, keys);
    AudioEffect e;
    e.kind = r.text(0);
    e.atSecs = r.number(1);
    e.gain = r.optionalNumber(2);
    e.pitch = r.optionalNumber(3);
    e.pan = r.optionalNumber(4);
    return e;
}

std::vector<AudioEffect> AudioEffect::decodeList(JSONValue json, const JSONPath& path) {
    return JSONReader::list(json, path, decode);
}

// A count of 20000 passes and 20001 throws.
void AudioEffect::checkCount(std::size_t count) {
    if (count > maxPerFilm)
        throw RuzodiError("Film has " + std::to_string(count) + " sound effects, more than the " + std::to_string(maxPerFilm) +
                          " a film plays");
}

} // namespace velbo
