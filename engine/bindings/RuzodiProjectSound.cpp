// What an opened project declares of its sound, turned into audio plans.
#include "RuzodiProject.hpp"

#include "AudioHost.hpp"

#include "engine/base/PathGuard.hpp"
#include "engine/base/RuzodiError.hpp"

#include <algorithm>

namespace velbo {

namespace fs = std::filesystem;

std::shared_ptr<const JSONDocument> RuzodiProject::filmDocument(const std::string& key) {
    JSValue value = film_.property(key);
    js_->clearException();
    if (!value.isArray()) return nullptr;
    return JSONDocument::parse(jsonText(value, key));
}

// An absent list and an empty one both give no tracks; errors in a present list are thrown with
// the key as their path.
std::vector<AudioTrack> RuzodiProject::filmTracks(const std::string& key) {
    auto document = filmDocument(key);
    if (!document) return {};
    return AudioTrack::decodeList(document->root(), JSONPath{nullptr, key});
}

std::vector<AudioLane> RuzodiProject::synthesisLanes() {
    auto document = filmDocument("synthesis");
    if (!document) return {};
    return decodeAudioLanes(document->root(), JSONPath{nullptr, "synthesis"});
}

std::vector<AudioPlan::Clip> RuzodiProject::synthesize(const JSValue& sound, std::optional<AudioLane> role, const std::atomic<bool>* cancel) {
    return audioHost_->synthesize(sound, duration_, role, cancel);
}

// Collects the sources in steps: recorded tracks, narration, the lane filter, synthesised clips,
// then effects or the reference folder. AudioPlan::build does the rest.
AudioPlan RuzodiProject::audioPlan(bool reference, const std::optional<fs::path>& referenceRoot, std::optional<AudioLane> role,
                                   bool synthesize, const std::atomic<bool>* cancel) {
    if (!reference) {
        // Counted before the score is rendered or the list is read.
        JSValue effects = film_.property("sfx");
        js_->clearException();
        if (effects.isArray()) AudioEffect::checkCount(effects.length());
    }
    AudioPlan::Sources sources;
    sources.duration = duration_;
    sources.projectFolder = resources_->directory();
    sources.tracks = filmTracks(reference ? "referenceAudio" : "audio");

    auto isVoice = [](const AudioTrack& t) { return t.lane() == AudioLane::voice; };
    // Narration stands in for a missing voice only. It is not even read when a reference track is
    // already a voice or when the caller wants some other lane.
    if (reference && std::none_of(sources.tracks.begin(), sources.tracks.end(), isVoice) &&
        (!role || *role == AudioLane::voice)) {
        std::vector<AudioTrack> narration = filmTracks("narrationAudio");
        // Without a reference folder, narration joins only when the project holds at
        // least one of its recordings.
        auto inProject = [&](const AudioTrack& t) {
            try {
                std::error_code ec;
                // The error_code form turns a filesystem error into "not there", and a path that
                // PathGuard refuses counts the same.
                return fs::exists(PathGuard::file(sources.projectFolder, t.src), ec);
            } catch (const RuzodiError&) {
                return false;
            }
        };
        // All or nothing: one recording found brings in the whole narration list, including
        // entries that were not found.
        if (referenceRoot || std::any_of(narration.begin(), narration.end(), inProject))
            sources.tracks.insert(sources.tracks.end(), narration.begin(), narration.end());
    }

    // Comes after narration has joined, so its tracks pass through the same lane filter.
    if (role) std::erase_if(sources.tracks, [&](const AudioTrack& t) { return t.lane() != *role; });

    if (!reference || synthesize) {
        JSValue soundReference = film_.property("soundReference");
        JSValue sound = film_.property("sound");
        js_->clearException();
        // The film's sound belongs to exactly one kind of plan: a falsy soundReference gives it to
        // the programme, a truthy one to the reference.
        if (soundReference.toBool() == reference && sound.isObject()) {
            // Master targets are read only for the full programme, not for a single lane taken out
            // of it.
            if (!reference && !role) {
                JSValue master = sound.property("master");
                js_->clearException();
                if (master.isObject()) {
                    auto document = JSONDocument::parse(jsonText(master, "sound.master"));
                    sources.master = MasterSettings::decode(document->root(), JSONPath{nullptr, "sound.master"});
                }
            }
            std::vector<AudioLane> lanes = synthesisLanes();
            // Rendering is skipped when no lanes are listed or the wanted one is not among them.
            // `this->` is required because the bool parameter hides the method of the same name.
            if (!lanes.empty() && (!role || std::find(lanes.begin(), lanes.end(), *role) != lanes.end()))
                sources.generated = this->synthesize(sound, role, cancel);
        }
    }

    if (!reference) {
        if (auto document = filmDocument("sfx")) sources.effects = AudioEffect::decodeList(document->root(), JSONPath{nullptr, "sfx"});
    } else {
        sources.referenceRoot = referenceRoot;
    }
    return AudioPlan::build(sources, cancel);
}

// The same condition under which audioPlan considers synthesis for the programme; keep the two in
// step. It does not look at whether `synthesis` lists any lanes.
bool RuzodiProject::requiresScoreRendering() {
    JSValue soundReference = film_.property("soundReference");
    JSValue sound = film_.property("sound");
    js_->clearException();
    return !soundReference.toBool() && sound.isObject();
}

bool RuzodiProject::hasReferenceClips() {
    for (const char* key : {"referenceAudio", "narrationAudio"}) {
        JSValue list = film_.property(key);
        js_->clearException();
        if (!list.isArray()) continue;
        double length = list.property("length").toNumber();
        js_->clearException();
        // A NaN length fails both comparisons, so the search moves on to the next list.
        if (length > 0 && length < 2147483648.0) return true;
    }
    return false;
}

// Only reads the declared lanes; nothing is rendered. A falsy soundReference gives none, even if
// `synthesis` has entries.
std::vector<AudioLane> RuzodiProject::referenceScores() {
    JSValue soundReference = film_.property("soundReference");
    js_->clearException();
    if (!soundReference.toBool()) return {};
    return synthesisLanes();
}

} // namespace velbo
