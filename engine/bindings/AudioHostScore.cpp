// Score synthesis: the script's score, rendered clip by clip into temporary files.
#include "AudioHost.hpp"

#include "engine/audio/GeneratedAudio.hpp"
#include "engine/base/JSONReader.hpp"
#include "engine/base/RuzodiError.hpp"
#include "engine/base/ScopeExit.hpp"
#include "engine/media/TemporaryMedia.hpp"
#include "engine/runtime/JSContext.hpp"

#include <array>
#include <cmath>

namespace velbo {

namespace {

// The score the script library hands over as JSON text: clips per lane, each naming
// the index the script renders it by, and how many effect events it renders as one track.
struct Score {
    struct Clip {
        // Without it the clip is skipped by synthesize().
        std::optional<std::int64_t> draw; // none: not rendered
        std::optional<double> duck;
        double at = 0;
        double gain = 0; // dB
        double fadeIn = 0;
        double fadeOut = 0;

        static Clip decode(JSONValue json, const JSONPath& path) {
            static const JSONKeys keys{"draw", "duck", "at", "gain", "fadeIn", "fadeOut"};
            // Fields are read by their position in `keys`, and the values fill Clip in the order
            // its members are declared. Reordering either list means changing the other and the
            // indices too.
            JSONRecord r(json, path, keys);
            return Clip{r.optionalInteger(0), r.optionalNumber(1), r.number(2), r.number(3), r.number(4), r.number(5)};
        }
    };

    std::vector<Clip> voice, music, effects;
    std::int64_t events = 0;

    // Throws when the text does not have the expected shape, so synthesize() has a whole score
    // before the first render begins.
    static Score decode(const std::string& text) {
        auto document = JSONDocument::parse(text);
        static const JSONKeys keys{"voice", "music", "effects", "events"};
        JSONPath root;
        JSONRecord r(document->root(), root, keys);
        Score score;
        score.voice = r.record(0, [](JSONValue v, const JSONPath& p) { return JSONReader::list(v, p, Clip::decode); });
        score.music = r.record(1, [](JSONValue v, const JSONPath& p) { return JSONReader::list(v, p, Clip::decode); });
        score.effects = r.record(2, [](JSONValue v, const JSONPath& p) { return JSONReader::list(v, p, Clip::decode); });
        score.events = r.integer(3);
        return score;
    }
};

// Upper limit for a linear gain, roughly 770 dB. A gain of 800 dB gives 1e40, which is finite as a
// double but is refused.
constexpr double largestFloat = 3.4028234663852886e38;

} // namespace

// Asks the script for the score, then renders, writes and places one clip after another. An error
// at any clip ends the whole call, and the clips already collected are released with the local
// vector.
std::vector<AudioPlan::Clip> AudioHost::synthesize(const JSValue& sound, double duration, std::optional<AudioLane> role,
                                                   const std::atomic<bool>* cancel) {
    JSContext* js = sound.context();
    if (!js) throw RuzodiError("Missing score runtime");
    JSValue hooks = js->global().property("__velboSoundHooks");
    js->clearException();
    if (hooks.isUndefined()) throw RuzodiError("Missing score runtime");

    // call() reads cancel_ on every native call the script makes. The former value is put back on
    // every way out, so no pointer to this caller's flag stays behind.
    const std::atomic<bool>* outer = cancel_;
    cancel_ = cancel;
    ScopeExit restore([this, outer] { cancel_ = outer; });

    std::array<JSValue, 1> args{sound};
    JSValue spec = js->checked(hooks.property("soundSpec").call(args, hooks), "Score");
    // The hook's answer is turned into text whatever its type; only a failed conversion is caught
    // here, and decoding judges the rest.
    auto text = spec.toString();
    js->clearException();
    if (!text) throw RuzodiError("Invalid score");
    const Score score = Score::decode(*text);

    std::vector<AudioPlan::Clip> clips;
    // Each rendered buffer is written and let go before the next render.
    auto place = [&](std::int64_t draw, AudioLane lane) {
        SampleBufferRef buffer = render(draw, duration, hooks);
        auto file = std::make_shared<const GeneratedAudio>(buffer->channels, buffer->sampleRate, TemporaryMedia::directory(), cancel);
        AudioPlan::Clip clip;
        clip.lane = lane;
        // The address is read before `file` is moved into the clip. The clip then shares
        // ownership, which keeps the generated file's object alive as long as the plan uses it.
        clip.url = file->url();
        // Length in seconds: 96000 samples at 48000 per second give 2.0.
        clip.duration = static_cast<double>(buffer->length()) / buffer->sampleRate;
        clip.generated = std::move(file);
        clips.push_back(std::move(clip));
        // Valid only until the next push_back, which may move the vector's storage; the caller
        // fills in the clip at once.
        return &clips.back();
    };

    const std::array<std::pair<AudioLane, const std::vector<Score::Clip>*>, 3> lanes{
        {{AudioLane::voice, &score.voice}, {AudioLane::music, &score.music}, {AudioLane::effects, &score.effects}}};
    for (const auto& [lane, list] : lanes) {
        for (const Score::Clip& c : *list) {
            if (!c.draw || (role && *role != lane)) continue;
            // Decibels to a linear factor: 0 dB gives 1, -6 dB about 0.501 and 20 dB gives 10.
            double gain = std::pow(10.0, c.gain / 20);
            // The negated comparisons also catch NaN, which would pass a plain at < 0 test. A
            // start equal to the duration is refused too, and all this is settled before the clip
            // is rendered.
            if (!(c.at >= 0) || !(c.at < duration) || !std::isfinite(gain) || gain > largestFloat)
                throw RuzodiError("Invalid " + std::string(rawValue(lane)) + " score timing or gain");
            AudioPlan::Clip* clip = place(*c.draw, lane);
            clip->start = c.at;
            clip->gain = gain;
            // A negative fade counts as none.
            clip->fadeIn = std::max(c.fadeIn, 0.0);
            clip->fadeOut = std::max(c.fadeOut, 0.0);
            clip->duckDB = c.duck;
        }
    }
    // However many events there are, they make one track, drawn by index -1. Its start, gain and
    // fades keep the defaults of the plan's clip.
    if (score.events >= 1 && (!role || *role == AudioLane::effects)) {
        if (!(duration > 0)) throw RuzodiError("Invalid effects score timing or gain");
        place(-1, AudioLane::effects);
    }
    return clips;
}

} // namespace velbo
