// The plan builder: a project's declared tracks, effects, synthesised clips and
// mastering targets resolved into one AudioPlan.
#include "AudioPlan.hpp"

#include "AudioFile.hpp"

#include "engine/base/AsciiCase.hpp"
#include "engine/base/ErrorText.hpp"
#include "engine/base/PathGuard.hpp"
#include "engine/base/RuzodiError.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <string_view>

namespace velbo {

namespace fs = std::filesystem;

namespace {

// Lower case and without the dot, the form trackFile brings an extension to before searching here.
constexpr std::array<std::string_view, 10> referenceExtensions{"wav", "flac", "aif", "aiff", "m4a", "mp3", "mp4", "mov", "caf", "aac"};

// The file a track plays: inside the project, or else (for reference plans) inside the
// reference folder's subfolder named like the project.
fs::path trackFile(const AudioPlan::Sources& sources, const AudioTrack& track) {
    fs::path inProject = PathGuard::file(sources.projectFolder, track.src);
    std::error_code ec;
    // A file in the project wins over the reference folder. Without a reference root the project
    // path is returned even when nothing is there, and clipOf reports it.
    if (!sources.referenceRoot || fs::exists(inProject, ec)) return inProject;
    fs::path root = fs::weakly_canonical(*sources.referenceRoot, ec);
    if (ec) root = sources.referenceRoot->lexically_normal();
    fs::path folder = PathGuard::inside(root / sources.projectFolder.filename(), root);
    fs::path inReference = PathGuard::file(folder, track.src);
    std::string extension = inReference.extension().string();
    if (!extension.empty()) extension.erase(0, 1);
    if (std::find(referenceExtensions.begin(), referenceExtensions.end(), asciiLowered(extension)) == referenceExtensions.end())
        throw RuzodiError("Unsupported reference file " + ErrorText::shown(track.src));
    return inReference;
}

// Tells whether a time fits 64 bits as 48 kHz frames. The upper bound is exclusive because 2^63
// does not fit while -2^63 does; NaN fails both tests.
bool fitsFrames(double seconds) {
    double f = std::round(seconds * 48000);
    return f >= -9223372036854775808.0 && f < 9223372036854775808.0;
}

// Checks one declared track and turns it into a clip. The file is opened here only for its length
// and channel count, which the limits on trim, duration and looping depend on.
AudioPlan::Clip clipOf(const AudioPlan::Sources& sources, const AudioTrack& track) {
    fs::path file = trackFile(sources, track);
    std::error_code ec;
    // Only regular files: opening a pipe or a device could block the build for ever.
    if (!fs::is_regular_file(file, ec)) throw RuzodiError("找不到音频文件 " + ErrorText::shown(track.src));
    double fileDuration = 0;
    int channels = 0;
    try {
        AudioFile audio(file);
        fileDuration = static_cast<double>(audio.length()) / audio.sampleRate();
        channels = audio.channels();
    } catch (const AudioFileError& error) {
        throw RuzodiError("Audio " + ErrorText::shown(track.src) + ": " + error.reason());
    }

    bool loop = track.scoreLoop.value_or(false);
    double in = track.from.value_or(0), out = fileDuration;
    // A trim replaces `from`. One without exactly two values is skipped here and rejected by the
    // validity test below.
    if (track.trim && track.trim->size() == 2) {
        in = (*track.trim)[0];
        out = (*track.trim)[1];
    }
    double gain = std::pow(10.0, track.gainDb.value_or(0) / 20);
    double start = track.start.value_or(0);
    // A loop may begin past the file's end, as its offset is folded back later. A plain clip must
    // begin inside the file, but its out point may lie beyond it.
    bool valid = (!track.trim || track.trim->size() == 2) && in >= 0 && (loop || (in < out && in < fileDuration)) &&
                 std::isfinite(gain) && gain <= std::numeric_limits<float>::max() && fitsFrames(start) &&
                 channels >= 1 && channels <= 2;
    if (!valid) throw RuzodiError("Invalid audio track " + ErrorText::shown(track.src));

    // A loop can run to the project's end, a plain clip only as far as its file: a 10 s file
    // trimmed from 8 to 12 leaves min(12, 10) - 8 = 2 s. The declared length can only shorten
    // this.
    double available = loop ? sources.duration - start : std::min(out, fileDuration) - in;
    double duration = track.length ? std::min(available, *track.length) : available;
    // A looping file must round to at least one output frame, otherwise the mixer would get a
    // period of 0.
    if (!(duration > 0) || (loop && !(std::round(fileDuration * 48000) >= 1)))
        throw RuzodiError("Invalid audio length " + ErrorText::shown(track.src));

    AudioPlan::Clip clip;
    clip.lane = track.lane();
    clip.url = file;
    clip.start = start;
    // Starting 7 s into a looping 3 s file is the same as starting at 1 s.
    clip.offset = loop ? std::fmod(in, fileDuration) : in;
    clip.duration = duration;
    clip.gain = gain;
    // A looping clip's fades fit inside it; a plain clip keeps longer fades, which then
    // never reach full level.
    clip.fadeIn = std::max(track.fadeIn.value_or(0), 0.0);
    clip.fadeOut = std::max(track.fadeOut.value_or(0), 0.0);
    if (loop) {
        clip.fadeIn = std::min(clip.fadeIn, duration);
        clip.fadeOut = std::min(clip.fadeOut, duration);
    }
    clip.loop = loop;
    clip.duckDB = track.scoreDuck;
    return clip;
}

} // namespace

// The order matters: speech is detected before the mastering is measured, so the measured plan
// already carries the ducking.
AudioPlan AudioPlan::build(const Sources& sources, const std::atomic<bool>* cancel) {
    AudioPlan plan;
    for (const AudioEffect& effect : sources.effects)
        if (effect.atSecs >= 0 && effect.atSecs < sources.duration) plan.effects.push_back(effect);
    for (const AudioTrack& track : sources.tracks) plan.clips.push_back(clipOf(sources, track));
    plan.clips.insert(plan.clips.end(), sources.generated.begin(), sources.generated.end());
    // The mark makes direct() false, so a clip that needs the mastering gain is not taken as
    // playable unchanged.
    if (sources.master)
        for (Clip& clip : plan.clips) clip.mastered = true;

    auto any = [&](AudioLane lane, auto&& also) {
        return std::any_of(plan.clips.begin(), plan.clips.end(), [&](const Clip& c) { return c.lane == lane && also(c); });
    };
    // Detection runs only when it can matter: a music clip must ask for more than 0 dB and a voice
    // clip must exist.
    bool ducked = any(AudioLane::music, [](const Clip& c) { return c.duckDB && *c.duckDB > 0; });
    if (ducked && any(AudioLane::voice, [](const Clip&) { return true; }))
        plan.speech = std::make_shared<const Speech>(Speech::detect(plan.lane(AudioLane::voice), sources.duration, cancel));

    if (sources.master && !plan.empty()) {
        // Measured unscaled and unlimited: a neutral gain stands in for the mastering.
        AudioPlan measured = plan;
        // Having any mastering set, even a neutral one, keeps the mixer's programme limiter off.
        measured.mastering = std::make_shared<const MasterGain>();
        plan.mastering = std::make_shared<const MasterGain>(sources.master->measure(measured, sources.duration, cancel));
    }
    return plan;
}

} // namespace velbo
