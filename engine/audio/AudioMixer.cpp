/*
 * Mixes one window of a plan block by block. The constructor converts seconds to timeline frames,
 * opens the clips that overlap the window and sorts the effects. Each read adds the clips and then
 * the due impulses into a zeroed block and the matching stems, and limits or masters the sum;
 * write repeats this until the window is drained, copying each block to the target files. The
 * cursor, the effect index and the impulse tail carried between blocks only move forward, so a
 * window can be read once.
 */
#include "AudioMixer.hpp"

#include "AudioFile.hpp"
#include "AudioFileWriter.hpp"

#include "engine/base/OutputFile.hpp"
#include "engine/base/RuzodiError.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <new>

namespace velbo {

namespace fs = std::filesystem;

namespace {

constexpr double rate = AudioMixer::sampleRate;

// Seconds to timeline frames, rounding half away from zero; nothing when the result
// does not fit in 64 bits.
std::optional<std::int64_t> framesOf(double seconds) {
    double f = std::round(seconds * rate);
    // 9.2e18 lies just under 2^63 (about 9.223e18), so the cast below stays defined.
    if (!std::isfinite(f) || f < -9.2e18 || f > 9.2e18) return std::nullopt;
    return static_cast<std::int64_t>(f);
}

// An unrepresentable time becomes half the 64-bit range rather than its end, which leaves room to
// add another frame count to it. NaN takes the positive side, as it is not below 0.
std::int64_t frames(double seconds) { return framesOf(seconds).value_or(seconds < 0 ? std::numeric_limits<std::int64_t>::min() / 2 : std::numeric_limits<std::int64_t>::max() / 2); }

} // namespace

// One clip, opened for the whole window, with its times converted once so that mixSource can work
// in frames. The buffers stay empty when the file offers its samples in memory.
struct AudioMixer::Source {
    std::unique_ptr<AudioFile> file;
    AudioPlan::Clip span;
    std::int64_t first = 0, end = 0;   // timeline frames the clip covers
    std::int64_t period = 0;           // loop length in output frames; 0 when not looping
    std::int64_t offset = 0;           // the clip's offset in output frames
    float duck = 0;                    // 1 - 10^(-duckDB/20), or 0
    double fileRate = 0, r = 0;        // the file's rate, and file frames per output frame
    std::int64_t length = 0;
    int right = 0;                     // the channel heard on the right
    // Frames where the fades may be below full level; elsewhere the gain is the clip's.
    std::int64_t fadeInUntil = 0, fadeOutFrom = 0;
    float steadyGain = 1;
    std::vector<std::vector<float>> buffers; // one per channel of a file read from disk
};

float AudioMixer::limit(float x) {
    // An overflow stays what it is, for the finite check after the mix to find.
    if (!std::isfinite(x)) return x;
    float m = std::fabs(x);
    if (!(m > 0.65f)) return x;
    // The excess over 0.65 goes through tanh, whose slope at 0 is 1, so the curve leaves the
    // straight part without a kink. An input of 1.0 gives 0.65 + 0.31 * tanh(1.129), about 0.90.
    auto bent = static_cast<float>(0.65 + 0.31 * std::tanh((static_cast<double>(m) - 0.65) / 0.31));
    return x < 0 ? -bent : bent;
}

void AudioMixer::requireFinite(const std::vector<float>& samples, const std::string& role) {
    if (!std::all_of(samples.begin(), samples.end(), [](float v) { return std::isfinite(v); }))
        throw RuzodiError("Invalid samples in " + role);
}

AudioMixer::AudioMixer(const AudioPlan& plan, double from, double duration, const std::set<AudioLane>& recording,
                       const std::atomic<bool>* cancel)
    : cancel_(cancel) {
    auto origin = framesOf(from), count = framesOf(duration);
    // The last test checks that origin + count fits without computing the sum; count is at least 1
    // by then, so the subtraction cannot overflow.
    if (!origin || !count || *count < 1 || *origin > std::numeric_limits<std::int64_t>::max() - *count)
        throw RuzodiError("Invalid audio time range");
    origin_ = *origin;
    count_ = *count;
    speech_ = plan.speech;
    mastering_ = plan.mastering;
    // Limiting is needed only where sounds can add up; a lone clip passes unbent. The whole plan
    // decides, not the window, so two windows of one plan are treated alike.
    limitProgram_ = !plan.mastering && (!plan.effects.empty() || plan.clips.size() > 1);
    for (AudioLane lane : recording) {
        AudioPlan sub = plan.lane(lane);
        if (!sub.effects.empty() || sub.clips.size() > 1) limitedStems_.insert(lane);
        try {
            // This also creates the lane's entry, by which read and write know that the lane is
            // recorded. No block is larger than the reserved size, so refilling a stem does not
            // reallocate it.
            stems_[lane].reserve(static_cast<std::size_t>(std::min(count_, largestBlock)) * channelCount);
        } catch (const std::bad_alloc&) {
            throw RuzodiError("Cannot allocate audio stem");
        }
    }

    double windowEnd = from + duration;
    for (const AudioPlan::Clip& clip : plan.clips) {
        // Clips that only touch the window's edges are left out, and a NaN time fails the test
        // too.
        if (!(clip.start < windowEnd && clip.start + clip.duration > from)) continue;
        Source s;
        s.file = std::make_unique<AudioFile>(clip.url);
        s.span = clip;
        s.first = frames(clip.start);
        // Rounded from the end time, not as first plus a rounded duration, so a clip starting at
        // that same time takes over on the same frame with no gap or overlap.
        s.end = frames(clip.start + clip.duration);
        s.fileRate = s.file->sampleRate();
        s.r = s.fileRate / rate;
        s.length = s.file->length();
        // A 44.1 kHz file of 66150 frames lasts 1.5 s and gets a period of 72000. A period that
        // rounds to 0 is played as if not looping.
        s.period = clip.loop ? frames(static_cast<double>(s.length) / s.fileRate) : 0;
        s.offset = frames(clip.offset);
        // A duckDB of 12 gives 1 - 10^-0.6, about 0.75, so at full depth a quarter of the level
        // remains.
        s.duck = clip.duckDB && *clip.duckDB >= 0 ? static_cast<float>(1 - std::pow(10.0, -*clip.duckDB / 20)) : 0.0f;
        // A mono file feeds both sides from channel 0.
        s.right = s.file->channels() >= 2 ? 1 : 0;
        if (!s.file->memory(0)) s.buffers.resize(static_cast<std::size_t>(s.file->channels()));
        // Past these frames the fade factors are exactly 1 (two frames of margin for rounding).
        s.fadeInUntil = clip.fadeIn > 0 ? s.first + frames(clip.fadeIn) + 2 : s.first;
        // A fade-out longer than the clip puts this before first, so the fade is then computed for
        // every frame.
        s.fadeOutFrom = clip.fadeOut > 0 ? s.first + frames(clip.duration - clip.fadeOut) - 2 : s.end;
        s.steadyGain = static_cast<float>(clip.gain);
        sources_.push_back(std::move(s));
    }

    for (std::size_t k = 0; k < plan.effects.size(); ++k) {
        const AudioEffect& e = plan.effects[k];
        // An effect that began up to a second before the window may still be sounding in it;
        // synthesizeEffects drops those that have ended.
        if (from - 1 <= e.atSecs && e.atSecs < windowEnd) effects_.emplace_back(e, k);
    }
    // By start; effects at the same time keep their order, so their sum is the same.
    std::stable_sort(effects_.begin(), effects_.end(),
                     [](const auto& a, const auto& b) { return a.first.atSecs < b.first.atSecs; });
}

void AudioMixer::synthesizeEffects(std::int64_t b0, std::int64_t end) {
    for (; nextEffect_ < effects_.size(); ++nextEffect_) {
        const auto& [effect, index] = effects_[nextEffect_];
        // Stops without advancing, so the next block looks at this effect first.
        if (Impulse::startOf(effect) >= end) break;
        // The index is the place in the plan's list, which neither the window nor the sorting
        // changes.
        const Impulse impulse(effect, index);
        const std::int64_t last = impulse.start + static_cast<std::int64_t>(impulse.samples.size());
        if (last <= b0) continue;
        const auto needed = static_cast<std::size_t>(last - b0) * channelCount;
        // An impulse may reach far past the block, so the buffer grows to its end; read takes off
        // only the part that is due.
        if (ahead_.size() < needed) ahead_.resize(needed, 0.0f);
        for (std::int64_t k = std::max(impulse.start, b0); k < last; ++k) {
            const auto& frame = impulse.samples[static_cast<std::size_t>(k - impulse.start)];
            const auto at = static_cast<std::size_t>(k - b0) * channelCount;
            ahead_[at] += frame[0];
            ahead_[at + 1] += frame[1];
        }
    }
}

AudioMixer::~AudioMixer() = default;

// Adds one clip's part of the block to the mix and to its stem. The overlap of clip and block is
// handled in pieces: one for a plain clip, one up to each wrap of a loop, or a single piece when
// the block holds the whole loop. Each piece fetches its file frames, then interpolates, scales
// and adds them frame by frame.
void AudioMixer::mixSource(Source& s, std::int64_t b0, std::int64_t n, float* out, float* stem, const std::vector<float>& depth) {
    std::int64_t u = std::max(s.first, b0), t = std::min(s.end, b0 + n);
    const AudioPlan::Clip& clip = s.span;
    while (u < t) {
        std::int64_t diff = u - s.first, w = 0, pieceEnd = t;
        bool whole = false;
        double c = 0;
        if (s.period >= 1) {
            // The second addition and remainder keep w within 0 to period - 1 even for a negative
            // offset. With period 72000, offset 12000 and diff 70000, w is 10000.
            w = ((s.offset + diff) % s.period + s.period) % s.period;
            c = s.r * static_cast<double>(w);
            if (n >= s.period) {
                whole = true; // a whole loop fits in the block: the file is read once, from its start
            } else {
                pieceEnd = std::min(u + s.period - w, t); // where the loop wraps
            }
        } else {
            // Uses the offset in seconds, not the rounded output frames, so the fraction of a file
            // frame is kept.
            c = s.r * static_cast<double>(diff) + s.fileRate * clip.offset;
        }
        std::int64_t e = 0, f = s.length;
        if (!whole) {
            e = static_cast<std::int64_t>(c);
            // The two extra frames cover the start's fraction, cut off in e, and the right-hand
            // neighbour for interpolation. A piece of 4096 frames from a 44.1 kHz file needs
            // ceil(3763.2) + 2 = 3766, or whatever is left of the file.
            f = std::min(static_cast<std::int64_t>(std::ceil(s.r * static_cast<double>(pieceEnd - u))) + 2, s.length - e);
        }
        if (f < 1) {
            u = pieceEnd;
            continue;
        }

        const float *sl, *sr;
        std::int64_t l = f;
        if (const float* memory = s.file->memory(0)) {
            // Both branches leave sl and sr at file frame e, so the loop below counts from there.
            sl = memory + e;
            sr = s.file->memory(s.right) + e;
        } else {
            std::vector<float*> into(s.buffers.size());
            for (std::size_t ch = 0; ch < s.buffers.size(); ++ch) {
                s.buffers[ch].resize(static_cast<std::size_t>(f));
                into[ch] = s.buffers[ch].data();
            }
            // The extra frames fetched for interpolation can leave the reader beyond the next
            // piece's start, hence the seek.
            if (s.file->position() != e) s.file->seek(e);
            l = s.file->read(into.data(), f);
            // Fewer than f frames is accepted; the clamps to l - 1 below keep the indexes within
            // what arrived.
            if (l < 1) throw RuzodiError("Short audio read at " + std::to_string(e));
            sl = into[0];
            sr = into[static_cast<std::size_t>(s.right)];
        }

        // Integral positions at the output rate need no interpolation (the interpolated
        // value would equal the sample itself).
        bool aligned = !whole && s.r == 1.0 && c == static_cast<double>(e);
        // A clip that outlasts its file is silent after the file's end (rather than
        // holding its last sample to the end of the block).
        const double past = static_cast<double>(s.length - e);
        for (std::int64_t k = u; k < pieceEnd; ++k) {
            float gain = s.steadyGain;
            if (k < s.fadeInUntil || k >= s.fadeOutFrom) {
                double time = static_cast<double>(k - s.first) / rate;
                double in = clip.fadeIn > 0 ? std::min(time / clip.fadeIn, 1.0) : 1.0;
                // At 9 s into a 10 s clip with a 2 s fade-out this is (10 - 9) / 2 = 0.5.
                // Overlapping fades multiply.
                double outFactor = clip.fadeOut > 0 ? std::clamp((clip.duration - time) / clip.fadeOut, 0.0, 1.0) : 1.0;
                gain = static_cast<float>(outFactor * (clip.gain * in));
            }
            std::size_t at = static_cast<std::size_t>(k - b0);
            if (s.duck > 0 && !depth.empty()) gain *= 1.0f - s.duck * depth[at];
            float vl, vr;
            if (aligned) {
                if (k - u >= s.length - e) break;
                std::int64_t i0 = std::min(l - 1, k - u);
                vl = sl[i0];
                vr = sr[i0];
            } else {
                double position = whole ? s.r * static_cast<double>((w + (k - u)) % s.period) : (c - static_cast<double>(e)) + s.r * static_cast<double>(k - u);
                // Only a clip that does not loop stops here. A loop whose period was rounded up
                // may step slightly past the last file frame, and the clamps then hold that
                // sample.
                if (s.period < 1 && position >= past) break;
                std::int64_t i0 = std::min(l - 1, static_cast<std::int64_t>(position));
                std::int64_t i1 = std::min(l - 1, i0 + 1);
                auto fraction = static_cast<float>(position - static_cast<double>(i0));
                vl = sl[i0] + (sl[i1] - sl[i0]) * fraction;
                vr = sr[i0] + (sr[i1] - sr[i0]) * fraction;
            }
            out[2 * at] += vl * gain;
            out[2 * at + 1] += vr * gain;
            if (stem) {
                stem[2 * at] += vl * gain;
                stem[2 * at + 1] += vr * gain;
            }
        }
        u = pieceEnd;
    }
}

std::vector<float> AudioMixer::read(std::int64_t upTo) {
    if (cancel_ && cancel_->load()) throw RuzodiError("Cancelled");
    std::int64_t n = std::min({count_ - cursor_, upTo, largestBlock});
    if (n < 1) throw RuzodiError("Cannot allocate audio mix");
    auto samples = static_cast<std::size_t>(n) * channelCount;
    std::vector<float> out(samples, 0.0f);
    // Also resizes each stem to this block, so a shorter last block keeps no old samples.
    for (auto& [lane, stem] : stems_) stem.assign(samples, 0.0f);
    // cursor_ counts from the window's start, b0 from the timeline's: a window from 2 s has origin
    // 96000, and after 4096 frames b0 is 100096.
    std::int64_t b0 = origin_ + cursor_;
    std::vector<float> depth;
    if (speech_) depth = speech_->depth(b0, n);

    for (Source& s : sources_) {
        auto stem = stems_.find(s.span.lane);
        mixSource(s, b0, n, out.data(), stem == stems_.end() ? nullptr : stem->second.data(), depth);
    }

    auto effects = stems_.find(AudioLane::effects);
    float* effectStem = effects == stems_.end() ? nullptr : effects->second.data();
    synthesizeEffects(b0, b0 + n);
    const std::size_t due = std::min(ahead_.size(), samples);
    for (std::size_t at = 0; at < due; ++at) {
        out[at] += ahead_[at];
        if (effectStem) effectStem[at] += ahead_[at];
    }
    // What remains starts at the next block's first frame, where synthesizeEffects expects it.
    ahead_.erase(ahead_.begin(), ahead_.begin() + static_cast<std::ptrdiff_t>(due));

    if (limitProgram_)
        for (float& x : out) x = limit(x);
    if (mastering_) mastering_->apply(out.data(), b0, n);
    // Stems get no mastering gain and are limited apart from the mix, so they need not add up to
    // the programme.
    for (AudioLane lane : limitedStems_)
        for (float& x : stems_[lane]) x = limit(x);
    cursor_ += n;
    return out;
}

void AudioMixer::write(const fs::path& to, const std::map<AudioLane, fs::path>& stems) {
    struct Target {
        fs::path path;
        const std::vector<float>* stem; // null for the programme
        std::string role;
    };
    std::vector<Target> targets{{to, nullptr, "mix"}};
    for (const auto& [lane, file] : stems) {
        auto found = stems_.find(lane);
        if (found == stems_.end()) throw RuzodiError("Missing audio stem");
        // A pointer is enough, as read refills this same vector and map entries do not move.
        targets.push_back({file, &found->second, std::string(rawValue(lane))});
    }
    // Paths are compared by text once absolute and normalised, so "a.wav" and "./a.wav" clash;
    // links are not followed.
    for (std::size_t i = 0; i < targets.size(); ++i)
        for (std::size_t j = 0; j < i; ++j)
            if (fs::absolute(targets[i].path).lexically_normal() == fs::absolute(targets[j].path).lexically_normal())
                throw RuzodiError("Duplicate audio output: " + targets[i].path.string());

    // Each target is written in a hidden folder beside it and moved into place at the
    // end; the nesting checks every target before the first block is mixed.
    std::vector<std::unique_ptr<AudioFileWriter>> writers;
    std::vector<fs::path> placed;
    // Each level opens one target inside its output callback and calls the next, so the innermost
    // call mixes with every writer open. The files are then placed as the calls return, last
    // target first and the programme last.
    std::function<void(std::size_t)> open = [&](std::size_t i) {
        if (i == targets.size()) {
            while (!finished()) {
                std::vector<float> block = read(defaultBlock);
                auto frames = static_cast<std::int64_t>(block.size() / channelCount);
                requireFinite(block, targets[0].role);
                writers[0]->append(block.data(), frames);
                for (std::size_t k = 1; k < targets.size(); ++k) {
                    requireFinite(*targets[k].stem, targets[k].role);
                    writers[k]->append(targets[k].stem->data(), frames);
                }
            }
            // Every file is completed before the first one is moved into place.
            for (auto& writer : writers) writer->finish();
            return;
        }
        auto container = AudioFileWriter::containerFor(targets[i].path);
        std::string_view extension = container == AudioFileWriter::Container::caf ? "caf" : "wav";
        OutputFile::write(targets[i].path, extension, [&](const fs::path& file) {
            writers.push_back(std::make_unique<AudioFileWriter>(file, container.value_or(AudioFileWriter::Container::wav), channelCount, rate));
            open(i + 1);
            // Destroys the writer before the callback returns and the file is moved.
            writers[i].reset();
        });
        placed.push_back(targets[i].path);
    };
    try {
        open(0);
    } catch (...) {
        // A later target that could not be moved into place takes the earlier ones back.
        std::error_code ignored;
        // The error code keeps a failed removal from replacing the original exception.
        for (const fs::path& file : placed) fs::remove(file, ignored);
        throw;
    }
}

} // namespace velbo
