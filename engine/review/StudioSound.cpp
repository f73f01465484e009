/*
 * Represents a playable track as either an existing source file or a temporary file rendered from
 * a plan, and builds the project's primary and reference tracks. asset chooses between the two
 * forms without writing anything; render then fills a temporary file and does nothing for a source
 * file. A temporary file must therefore be rendered before its waveform is read, and it is deleted
 * with its object, so callers hold the shared pointer as long as they use the path.
 */
#include "StudioSound.hpp"

#include "engine/audio/AudioFile.hpp"
#include "engine/audio/AudioMixer.hpp"
#include "engine/base/RuzodiError.hpp"
#include "engine/base/UUID.hpp"
#include "engine/bindings/RuzodiProject.hpp"
#include "engine/media/TemporaryMedia.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <set>
#include <system_error>

namespace velbo {

namespace fs = std::filesystem;

namespace {

void checkCancel(const std::atomic<bool>* cancel) {
    if (cancel && cancel->load(std::memory_order_relaxed)) throw RuzodiError("Cancelled");
}

} // namespace

std::string_view StudioSound::label(AudioLane lane) {
    switch (lane) {
    case AudioLane::master: return "母带";
    case AudioLane::voice: return "人声";
    case AudioLane::music: return "音乐";
    case AudioLane::effects: return "音效";
    }
    return "母带";
}

// temporary means that this object owns the file at url and deletes it when destroyed; a project's
// own file must be passed with false.
StudioSound::StudioSound(AudioLane lane, fs::path url, bool reference, bool temporary, std::vector<AudioPlan::Clip> clips)
    : id_(UUID::random()), lane_(lane), url_(std::move(url)), reference_(reference), temporary_(temporary), clips_(std::move(clips)) {}

StudioSound::~StudioSound() {
    if (!temporary_) return;
    // The error code form keeps a failed removal, such as of a file not yet rendered, from
    // throwing out of the destructor.
    std::error_code ignored;
    fs::remove(url_, ignored);
}

std::string StudioSound::name() const {
    // Tested first, because the file name of a lone synthesised clip or a temporary file would
    // tell a user little.
    if (generated() && clips_.size() < 2) return "合成" + std::string(label(lane_));
    if (clips_.size() == 1) return clips_[0].url.filename().string();
    if (clips_.empty()) return url_.filename().string();
    return std::to_string(clips_.size()) + " 个片段";
}

// A temporary track without clips holds effects alone; otherwise a clip that carries a peak marks
// the track as generated.
bool StudioSound::generated() const {
    if (temporary_ && clips_.empty()) return true;
    return std::any_of(clips_.begin(), clips_.end(), [](const AudioPlan::Clip& c) { return c.peak().has_value(); });
}

// Lowers a reference whose loudest clip peak is above 0.94 so that it plays back at 0.94: a peak
// of 1.88 gives a volume of 0.5. Clips without a peak are ignored, and a track with none plays at
// full volume.
float StudioSound::auditionVolume() const {
    if (!reference_) return 1.0f;
    std::optional<float> loudest;
    for (const AudioPlan::Clip& clip : clips_)
        if (auto peak = clip.peak()) loudest = std::max(loudest.value_or(*peak), *peak);
    return loudest && *loudest > 0.94f ? 0.94f / *loudest : 1.0f;
}

// Reduces the first duration seconds of the file to at most 32768 bins of peak and energy, reading
// block by block so memory use does not grow with the file's length.
std::vector<WaveformBin> StudioSound::waveform(double duration, const std::atomic<bool>* cancel) const {
    AudioFile file(url_);
    constexpr std::int64_t block = 32768;
    double total = std::ceil(duration * file.sampleRate());
    // Also catches NaN and negative durations, which must not reach the conversion to an integer.
    if (!(total >= 1)) return {};
    auto frames = static_cast<std::int64_t>(std::min(total, 9.0e18));
    // Both divisions round up. At 48 kHz, 60 seconds are 2880000 frames, so per is 88 and count is
    // 32728, with the last bin partly filled.
    std::int64_t per = (frames + block - 1) / block;
    std::int64_t count = (frames + per - 1) / per;
    std::vector<WaveformBin> bins(static_cast<std::size_t>(count));
    int channels = file.channels();
    std::vector<std::vector<float>> buffers(static_cast<std::size_t>(channels), std::vector<float>(block));
    std::vector<float*> pointers;
    for (auto& b : buffers) pointers.push_back(b.data());
    while (file.position() < file.length()) {
        checkCancel(cancel);
        std::int64_t start = file.position();
        // A file longer than the duration is cut here; a shorter one leaves its remaining bins at
        // their defaults.
        if (start >= frames) break;
        std::int64_t got = file.read(pointers.data(), block);
        if (got <= 0) break;
        std::int64_t usable = std::min(frames - start, got);
        for (std::int64_t offset = 0; offset < usable;) {
            std::int64_t column = (start + offset) / per;
            if (column >= count) break;
            // A block rarely ends on a bin boundary, so each step stops at the end of the bin or
            // of the usable frames. A bin split between two blocks is completed by the next read.
            std::int64_t length = std::min(usable - offset, (column + 1) * per - (start + offset));
            WaveformBin& bin = bins[static_cast<std::size_t>(column)];
            for (const auto& channel : buffers) {
                float peak = 0, squares = 0;
                for (std::int64_t i = offset; i < offset + length; ++i) {
                    float v = channel[static_cast<std::size_t>(i)];
                    peak = std::max(peak, std::fabs(v));
                    squares += v * v;
                }
                bin.peak = std::max(bin.peak, peak);
                bin.sumSquares += squares;
                // Samples are counted once per channel, matching the sum of squares, so dividing
                // the two gives a mean over all channels.
                bin.sampleCount += length;
            }
            offset += length;
        }
    }
    return bins;
}

std::shared_ptr<StudioSound> StudioSound::asset(const AudioPlan& plan, double duration, AudioLane lane, bool reference) {
    if (plan.clips.size() == 1 && plan.clips[0].direct() && plan.effects.empty()) {
        const AudioPlan::Clip& clip = plan.clips[0];
        AudioFile file(clip.url);
        double length = static_cast<double>(file.length()) / file.sampleRate();
        // The source file can stand in for the render if the clip covers the whole file or the
        // whole project, to within 10 microseconds. In a 60 second project, a 60 second clip of a
        // 90 second file qualifies, while a 5 second clip of it does not.
        if (clip.duration >= std::min(length, duration) - 0.00001)
            return std::make_shared<StudioSound>(lane, clip.url, reference, false, plan.clips);
    }
    // This reserves a path for a render; the track has no usable content until render has run.
    return std::make_shared<StudioSound>(lane, TemporaryMedia::url(TemporaryMedia::Format::caf), reference, true, plan.clips);
}

void StudioSound::render(const AudioPlan& plan, double duration, const std::vector<std::shared_ptr<StudioSound>>& stems,
                         const std::atomic<bool>* cancel) const {
    if (!temporary_) return;
    std::set<AudioLane> recording;
    std::map<AudioLane, fs::path> files;
    for (const auto& stem : stems) {
        // A stem that points at a source file needs no recording and must not be overwritten.
        if (!stem->temporary_) continue;
        recording.insert(stem->lane_);
        files.emplace(stem->lane_, stem->url_);
    }
    AudioMixer mixer(plan, 0, duration, recording, cancel);
    mixer.write(url_, files);
}

// For playback of several lanes, one mixing pass writes the programme and its stems together;
// otherwise lanes are rendered one by one and program stays unset.
StudioSound::Primary StudioSound::primary(const AudioPlan& plan, double duration, bool playback, const std::atomic<bool>* cancel) {
    Primary out;
    std::vector<AudioLane> lanes = plan.lanes();
    bool programme = playback && lanes.size() > 1;
    for (AudioLane lane : lanes) {
        AudioPlan part = plan.lane(lane);
        auto sound = asset(part, duration, lane, false);
        // With a programme, the tracks remain unwritten until the render below fills them.
        if (!programme) sound->render(part, duration, {}, cancel);
        out.tracks.push_back(std::move(sound));
    }
    if (programme) {
        out.program = asset(plan, duration, AudioLane::master, false);
        out.program->render(plan, duration, out.tracks, cancel);
    }
    return out;
}

// Looks for separate voice, music and effects tracks when the plan has the master lane alone. For
// each lane the project's own reference plan comes first, then recordings with known names in the
// assets folder. A lane without either is left out.
std::vector<std::shared_ptr<StudioSound>> StudioSound::referenceTracks(RuzodiProject& project, const AudioPlan& plan,
                                                                       const std::optional<fs::path>& referenceRoot,
                                                                       bool synthesize, std::vector<std::string>& warnings,
                                                                       const std::atomic<bool>* cancel) {
    std::vector<std::shared_ptr<StudioSound>> out;
    if (plan.lanes() != std::vector<AudioLane>{AudioLane::master}) return out;
    static const std::pair<AudioLane, std::array<const char*, 2>> fallbacks[] = {
        {AudioLane::voice, {"narration", "voice"}},
        {AudioLane::music, {"score", "bed"}},
        {AudioLane::effects, {"effects", "sfx"}},
    };
    const std::string unavailable = "参考分轨不可用，仍可播放和导出母带。";
    for (const auto& [lane, names] : fallbacks) {
        checkCancel(cancel);
        try {
            AudioPlan reference = project.audioPlan(true, referenceRoot, lane, synthesize, cancel);
            if (!reference.empty()) {
                auto sound = asset(reference, project.duration(), lane, true);
                sound->render(reference, project.duration(), {}, cancel);
                out.push_back(std::move(sound));
                continue;
            }
        } catch (const std::exception& error) {
            // A cancelled render arrives as an ordinary exception. Checking the flag keeps it from
            // becoming a warning and letting the search continue.
            if (cancel && cancel->load(std::memory_order_relaxed)) throw RuzodiError("Cancelled");
            // The failure is recorded and the search goes on to the recordings below, so a lane
            // can have both a warning and a track.
            warnings.push_back(std::string(label(lane)) + unavailable + error.what());
        }
        for (const char* name : names) {
            std::string relative = std::string("assets/") + name + ".wav";
            fs::path file;
            try {
                file = project.asset(relative);
            } catch (const RuzodiError&) {
                continue;
            }
            std::error_code ec;
            if (!fs::exists(file, ec)) continue;
            // A file the master already plays is part of the mix, not a separate reference to it.
            if (std::any_of(plan.clips.begin(), plan.clips.end(), [&](const AudioPlan::Clip& c) { return c.url == file; })) continue;
            try {
                AudioFile audio(file);
                // A recording has to match the project's length to within 50 ms: for 60 seconds,
                // 60.04 is accepted and 60.06 is passed over.
                if (!(std::fabs(static_cast<double>(audio.length()) / audio.sampleRate() - project.duration()) < 0.05)) continue;
                // The analysis and the score read a reference as a rendered track, which
                // takes one or two channels: anything else would fail the whole command.
                if (audio.channels() < 1 || audio.channels() > 2 || audio.length() <= 0) {
                    warnings.push_back(std::string(label(lane)) + unavailable + relative + " has " +
                                       std::to_string(audio.channels()) + " channels; a reference recording needs one or two");
                    continue;
                }
            } catch (const RuzodiError&) {
                continue;
            }
            // temporary is false, so the project's recording survives this object. With no clips,
            // the track shows its file name.
            out.push_back(std::make_shared<StudioSound>(lane, file, true, false, std::vector<AudioPlan::Clip>{}));
            // The first suitable name wins, so a lane gets at most one recording.
            break;
        }
    }
    return out;
}

} // namespace velbo
