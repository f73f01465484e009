/*
 * Plays a sample buffer into the output planes, one block at a time, between a start and an
 * optional stop frame. The playhead is a position in buffer frames that carries over from block to
 * block, so blocks must be rendered in order. At rate 1 without detune, runs are copied or mixed
 * with one fixed fraction; otherwise the playhead moves by a rate per frame. A true result means
 * silence, and the planes may then be unwritten. isExhausted is set once nothing more can sound.
 */
#include "engine/audio/BufferSourceGraphNode.hpp"

#include "engine/audio/ParamEvaluator.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace velbo {

namespace {

void zero(float* p, std::int64_t n) {
    // The test keeps a negative count from becoming a huge size in the cast.
    if (n > 0) std::memset(p, 0, static_cast<std::size_t>(n) * sizeof(float));
}

double detuneFactor(double cents) { return cents != 0 ? std::exp2(cents / 1200) : 1.0; }

} // namespace

AudioParam* BufferSourceGraphNode::audioParam(ParamCode code) {
    if (code == ParamCode::playbackRate) return &playbackRate;
    if (code == ParamCode::detune) return &detune;
    return nullptr;
}

bool BufferSourceGraphNode::processBlock(float* outBase, std::int64_t outStride, std::int64_t count, std::int64_t s,
                                         double sampleRate, ParamEvaluator& rateEval, ParamEvaluator& detuneEval) {
    const std::int64_t n = count;
    // Without a stop frame the largest integer is used, so the comparisons below need no special
    // case.
    const std::int64_t stop = stopFrame.value_or(std::numeric_limits<std::int64_t>::max());
    if (!buffer || !startFrame || buffer->channels.empty() || buffer->length() == 0 || *startFrame >= stop ||
        s >= stop) {
        isExhausted = true;
        return true;
    }
    const std::int64_t start = *startFrame;
    // Not started yet: silent, but not exhausted, and the playhead stays unset.
    if (start >= s + n) return true;
    // The offset is read once, in the first block that reaches the start; from then on the
    // playhead alone holds the position.
    if (!hasPlayhead) {
        playhead = offsetFrames;
        hasPlayhead = true;
    }
    const std::int64_t channels = buffer->channelCount();
    const std::int64_t length = buffer->length();
    const double lengthD = static_cast<double>(length);
    auto src = [&](std::int64_t c) { return buffer->channels[static_cast<std::size_t>(c)].data(); };
    auto out = [&](std::int64_t c) { return outBase + c * outStride; };

    const BlockParam rate = evaluateBlock(rateEval, s, n, sampleRate, rrScratch.data());
    const BlockParam cents = evaluateBlock(detuneEval, s, n, sampleRate, ddScratch.data());
    // Asked of the evaluators, not of this block's values: a parameter that is flat now may still
    // move later and bring the playhead back into the buffer.
    const bool bothStatic = rateEval.isStaticConstant && detuneEval.isStaticConstant;

    // A negative playhead without a loop takes the general path, which can be silent for some
    // frames and then enter the buffer.
    if (rate.constant && rate.value == 1 && cents.constant && cents.value == 0 && (loop || playhead >= 0)) {
        // Plain playback: whole runs are copied, a fractional position interpolates.
        const std::int64_t first = std::max<std::int64_t>(start - s, 0);
        const std::int64_t end = std::min<std::int64_t>(stop - s, n);
        // The sounding part is [first, end) within the block. With s = 1000, n = 128, start 1010
        // and stop 1100, it is frames 10 to 99, so m is 90.
        const std::int64_t m = end - first;
        if (m < 1) return true;
        if (loop) {
            double pos = std::fmod(playhead, lengthD);
            // fmod keeps the sign, so -1 in a buffer of 100 becomes 99. A tiny negative value can
            // round up to the full length, which the next test turns into 0.
            if (pos < 0) pos += lengthD;
            if (pos >= lengthD) pos = 0;
            playhead = pos + static_cast<double>(m);
            if (playhead >= lengthD) playhead = std::fmod(playhead, lengthD);
            const std::int64_t i0 = static_cast<std::int64_t>(pos);
            // At rate 1 each step is a whole frame, so this fraction holds for the entire block.
            const float f = static_cast<float>(pos - static_cast<double>(i0));
            for (std::int64_t c = 0; c < channels; ++c) {
                const float* in = src(c);
                float* o = out(c);
                zero(o, first);
                std::int64_t i = i0;
                if (f != 0) {
                    for (std::int64_t j = 0; j < m; ++j) {
                        // The last frame is mixed with the first, which joins the loop's ends.
                        const std::int64_t next = i + 1 == length ? 0 : i + 1;
                        o[first + j] = in[i] + (in[next] - in[i]) * f;
                        i = next;
                    }
                } else {
                    std::int64_t j = 0;
                    while (j < m) {
                        // A run stops at the end of the buffer or of the block. From frame 90 of
                        // 100 with m = 128, the runs are 10, 100 and 18 frames.
                        const std::int64_t run = std::min(m - j, length - i);
                        std::memcpy(o + first + j, in + i, static_cast<std::size_t>(run) * sizeof(float));
                        j += run;
                        i = (i + run) % length;
                    }
                }
                zero(o + end, n - end);
            }
            return false;
        }
        if (playhead >= lengthD) {
            // With fixed parameters at rate 1 the playhead cannot return, so the source is
            // finished.
            if (bothStatic) isExhausted = true;
            return true;
        }
        const std::int64_t i = static_cast<std::int64_t>(playhead);
        const float f = static_cast<float>(playhead - static_cast<double>(i));
        const std::int64_t avail = length - i;
        // Advances by the full m even if the buffer ends sooner, so the next block finds the
        // playhead past the end.
        playhead += static_cast<double>(m);
        const std::int64_t k = std::min(avail, m);
        for (std::int64_t c = 0; c < channels; ++c) {
            const float* in = src(c);
            float* o = out(c);
            zero(o, first);
            if (f != 0) {
                // For a length of 10 and a playhead of 7.5, avail is 3: two frames are mixed from
                // 7 and 8, then 8 and 9, and the third is frame 9 as it stands.
                const std::int64_t lerped = std::min(avail - 1, k);
                for (std::int64_t j = 0; j < lerped; ++j) o[first + j] = in[i + j] + (in[i + j + 1] - in[i + j]) * f;
                // No interpolation past the last frame.
                if (avail - 1 < k) o[first + avail - 1] = in[length - 1];
            } else {
                std::memcpy(o + first, in + i, static_cast<std::size_t>(k) * sizeof(float));
            }
            zero(o + first + k, n - first - k);
        }
        return false;
    }

    float* rates = rateScratch.data();
    if (!rate.constant || !cents.constant) {
        // A block-constant parameter renders to its one value; varying ones are in their scratch already.
        if (rate.constant) std::fill(rrScratch.begin(), rrScratch.begin() + n, static_cast<float>(rate.value));
        if (cents.constant) std::fill(ddScratch.begin(), ddScratch.begin() + n, static_cast<float>(cents.value));
        for (std::int64_t j = 0; j < n; ++j) {
            const double d = ddScratch[static_cast<std::size_t>(j)];
            const double r = rrScratch[static_cast<std::size_t>(j)];
            rates[j] = d != 0 ? static_cast<float>(r * std::exp2(d / 1200)) : static_cast<float>(r);
        }
    } else {
        std::fill(rates, rates + n, static_cast<float>(rate.value * detuneFactor(cents.value)));
    }
    // Cleared up front because the loop below skips frames outside the time window or the buffer
    // without writing them.
    for (std::int64_t c = 0; c < channels; ++c) zero(out(c), n);
    bool produced = false;
    for (std::int64_t j = 0; j < n; ++j) {
        // Skipped frames do not move the playhead, so playback begins exactly at the offset.
        if (s + j < start || s + j >= stop) continue;
        const double p = playhead;
        double pos = p;
        if (loop) {
            // Only the local position is wrapped; the playhead itself keeps running, and a
            // negative rate may take it below zero.
            pos = std::fmod(p, lengthD);
            if (pos < 0) pos += lengthD;
            if (pos >= lengthD) pos = 0;
        }
        // Outside the buffer the playhead still advances: from -3 at rate 1, three silent frames
        // pass before frame 0 sounds.
        if (pos < 0 || pos >= lengthD) {
            playhead = p + rates[j];
            continue;
        }
        const std::int64_t i = static_cast<std::int64_t>(pos);
        // Without a loop the last frame is paired with itself, so its value is held instead of
        // reading past the end.
        const std::int64_t next = loop ? (i + 1 == length ? 0 : i + 1) : std::min(i + 1, length - 1);
        const float f = static_cast<float>(pos - static_cast<double>(i));
        for (std::int64_t c = 0; c < channels; ++c) {
            const float* in = src(c);
            out(c)[j] = in[i] + (in[next] - in[i]) * f;
        }
        playhead = p + rates[j];
        produced = true;
    }
    if (produced) return false;
    if (!loop && bothStatic) {
        const double r = rateEval.staticValue * detuneFactor(detuneEval.staticValue);
        // Exhausted only if the playhead cannot come back: past the end and not moving backwards,
        // or before the start and not moving forwards. A negative position with a positive rate
        // will still sound.
        if ((r >= 0 && playhead >= lengthD) || (r <= 0 && playhead < 0)) isExhausted = true;
    }
    return true;
}

} // namespace velbo
