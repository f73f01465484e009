// What an opened project answers: frames, their text, validation, cues, tempo and
// spoken lines.
#include "RuzodiProject.hpp"

#include "engine/base/NumberText.hpp"
#include "engine/base/RuzodiError.hpp"
#include "engine/base/ScopeExit.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace velbo {

namespace {

std::string label(double t) { return "frame " + NumberText::format(t) + "s"; }

// Strict reading of the small records of cue and narration lists.
struct RecordReader {
    // Borrowed, not copied: a reader must not outlive the parsed list, so callbacks copy out what
    // they keep.
    const nlohmann::json& object;
    std::string path;

    // An explicit null counts as absent. Numbers that are NaN or infinite in script also arrive as
    // null, because JSON.stringify writes them so, and a required one is then reported as missing.
    const nlohmann::json* find(const char* key) const {
        auto it = object.find(key);
        return it == object.end() || it->is_null() ? nullptr : &*it;
    }
    double number(const char* key) const {
        const nlohmann::json* v = find(key);
        if (!v) throw RuzodiError("Missing key \"" + std::string(key) + "\" at " + path);
        if (!v->is_number()) throw RuzodiError("Expected a number for \"" + std::string(key) + "\" at " + path);
        return v->get<double>();
    }
    // Only absence gives an empty result; a present value of the wrong type still throws through
    // number().
    std::optional<double> optionalNumber(const char* key) const {
        if (!find(key)) return std::nullopt;
        return number(key);
    }
    std::string text(const char* key) const {
        const nlohmann::json* v = find(key);
        if (!v) throw RuzodiError("Missing key \"" + std::string(key) + "\" at " + path);
        if (!v->is_string()) throw RuzodiError("Expected a string for \"" + std::string(key) + "\" at " + path);
        return v->get<std::string>();
    }
};

// Stops at the first element that is not an object, after `read` has already handled those before
// it. The index is part of the path, so a bad third entry of `spoken` is reported at spoken[2].
template <typename Read>
void eachRecord(const nlohmann::json& list, const std::string& key, Read read) {
    for (size_t i = 0; i < list.size(); ++i) {
        if (!list[i].is_object()) throw RuzodiError("Expected an object at " + key + "[" + std::to_string(i) + "]");
        read(RecordReader{list[i], key + "[" + std::to_string(i) + "]"});
    }
}

} // namespace

JSValue RuzodiProject::frame(double t) {
    // Half-open range: with a duration of 2, time 0 is accepted and 2 is refused. Writing the test
    // as a negation refuses NaN too.
    if (!(t >= 0 && t < duration_)) throw RuzodiError("Time outside [0, " + NumberText::format(duration_) + ")");
    std::array<JSValue, 2> args{js_->number(t), js_->boolean(false)};
    return js_->checked(evaluate_.call(args), label(t));
}

std::string RuzodiProject::jsonText(const JSValue& value, const std::string& source) {
    JSValue json = js_->global().property("JSON");
    std::array<JSValue, 1> args{value};
    // JSON is passed as the receiver, as in an ordinary JSON.stringify call.
    JSValue text = js_->checked(json.property("stringify").call(args, json), source);
    // stringify returns undefined without throwing for a function or undefined, so the exception
    // check alone would miss those.
    if (!text.isString()) throw RuzodiError("Serialization failed for " + source);
    return text.toString().value_or("");
}

// A frame that is only described opens the frame scope too: what the script queued for
// the GPU and any failure it recorded end with it, rather than reach the next drawn frame.
std::string RuzodiProject::frameJSON(double t) {
    // Held in a named local so that it also covers the serialisation, which can run script getters
    // and toJSON methods.
    FrameScope scope = resources_->frame(FrameSettings{});
    return jsonText(frame(t), label(t));
}

std::string RuzodiProject::drawing(double t, double scale) {
    JSValue global = js_->global();
    global.setProperty("__velboRendering", js_->boolean(true));
    global.setProperty("__velboRenderScale", js_->number(scale));
    // Runs on a throw as well, so a frame that fails while drawing does not leave later described
    // frames believing they are rendered. The returned text is complete before the flag falls.
    ScopeExit reset([this] { js_->global().setProperty("__velboRendering", js_->boolean(false)); });
    return jsonText(frame(t), label(t));
}

void RuzodiProject::check(const std::atomic<bool>* cancel) { check(0, frameCount_, cancel); }

void RuzodiProject::check(std::int64_t from, std::int64_t to, const std::atomic<bool>* cancel) {
    // `to` is exclusive and an empty range is an error. After this test both bounds lie in 0 to
    // frameCount_, so the subtraction below cannot overflow.
    if (from < 0 || from >= to || to > frameCount_) throw RuzodiError("Invalid frame range");
    if (to - from > maxCheckedFrames)
        throw RuzodiError("Cannot check more than " + std::to_string(maxCheckedFrames) + " frames");
    JSContext& js = *js_;
    for (std::int64_t i = from; i < to; ++i) {
        if (cancel && cancel->load()) throw RuzodiError("Cancelled");
        // Rounding the frame count keeps the last time inside the film: a duration times fps of
        // 59.5 gives 60 frames, and the last starts at 59 / fps.
        double t = static_cast<double>(i) / fps_;
        // A new scope for each frame, so work or failures queued by one are not carried into the
        // next.
        FrameScope scope = resources_->frame(FrameSettings{});
        JSValue f = frame(t);
        auto number = [&](const JSValue& v) {
            double n = v.toNumber();
            if (js.exception()) {
                js.clearException();
                // NaN equals nothing, so a property that cannot be converted makes the comparisons
                // below fail.
                return std::nan("");
            }
            return n;
        };
        // Compared exactly: the script has to hand back the very time it was given, and a
        // recomputed or rounded value makes the frame invalid.
        bool valid = number(f.property("tSecs")) == t && number(f.property("width")) == width_ &&
                     number(f.property("height")) == height_;
        JSValue layers = f.property("layers");
        js.clearException();
        if (valid && layers.isArray()) {
            double n = number(layers.property("length"));
            std::int64_t count = std::isfinite(n) ? static_cast<std::int32_t>(static_cast<std::int64_t>(n)) : 0;
            valid = count >= 1;
            for (std::int64_t k = 0; valid && k < count; ++k) {
                JSValue layer = layers.at(static_cast<unsigned>(k));
                // A hole in the array reads as undefined and is refused, as is a layer whose root
                // is not an object. The loop ends at the first such layer.
                valid = !layer.isUndefined() && layer.property("root").isObject();
                js.clearException();
            }
        } else {
            valid = false;
        }
        if (!valid) throw RuzodiError("Invalid frame " + std::to_string(i) + " at " + NumberText::format(t) + "s");
    }
}

std::optional<nlohmann::json> RuzodiProject::filmList(const std::string& key) {
    JSValue value = film_.property(key);
    js_->clearException();
    if (!value.isArray()) return std::nullopt;
    // From here on the list is plain data, so reading its records runs no more script.
    return nlohmann::json::parse(jsonText(value, key));
}

// Merges chapters, scene cues and sound cues into one list in film time. Malformed records throw,
// whereas scene and sound cues with a time out of range are dropped silently.
std::vector<RuzodiProject::Cue> RuzodiProject::cuePoints() {
    std::vector<Cue> cues;
    if (auto chapters = filmList("chapters")) {
        eachRecord(*chapters, "chapters", [&](const RecordReader& r) {
            cues.push_back(Cue{r.text("name"), r.number("time"), r.optionalNumber("end")});
        });
    }
    JSValue filmScenes = film_.property("scenes");
    for (size_t i = 0; i < scenes_.size(); ++i) {
        JSValue cueList = filmScenes.at(static_cast<unsigned>(i)).property("cues");
        js_->clearException();
        if (!cueList.isArray()) continue;
        auto list = nlohmann::json::parse(jsonText(cueList, "cues"));
        eachRecord(list, "cues", [&](const RecordReader& r) {
            std::string name = r.text("name");
            double at = r.number("atSecs");
            // Scene cues count from their scene's start: 1.5 in a scene starting at 4 becomes 5.5.
            // A cue exactly at the scene's end is kept, while a sound cue at the film's end is
            // not.
            if (at >= 0 && at <= scenes_[i].duration) cues.push_back(Cue{name, scenes_[i].start + at, std::nullopt});
        });
    }
    if (auto sound = filmList("soundCues")) {
        eachRecord(*sound, "soundCues", [&](const RecordReader& r) {
            std::string name = r.text("name");
            double at = r.number("atSecs");
            if (at >= 0 && at < duration_) cues.push_back(Cue{name, at, std::nullopt});
        });
    }
    // The stable sort keeps the order of collection for equal times: chapters, then scene cues,
    // then sound cues.
    std::stable_sort(cues.begin(), cues.end(), [](const Cue& a, const Cue& b) { return a.time < b.time; });
    return cues;
}

std::optional<RuzodiProject::Tempo> RuzodiProject::tempo() {
    JSValue value = film_.property("tempo");
    js_->clearException();
    if (!value.isObject()) return std::nullopt;
    auto object = nlohmann::json::parse(jsonText(value, "tempo"));
    // Script arrays pass isObject too, but serialise to a JSON array and are refused here.
    if (!object.is_object()) throw RuzodiError("Expected an object at tempo");
    RecordReader r{object, "tempo"};
    return Tempo{r.number("bpm"), r.number("offset"), r.number("perBar")};
}

std::vector<RuzodiProject::SpokenLine> RuzodiProject::spokenLines() {
    std::vector<SpokenLine> lines;
    if (auto spoken = filmList("spoken")) {
        eachRecord(*spoken, "spoken", [&](const RecordReader& r) {
            lines.push_back(SpokenLine{r.text("text"), r.number("start"), r.number("end")});
        });
    }
    return lines;
}

} // namespace velbo
