/*
 * Mixes every live stream into one stereo float output and keeps each stream decoded ahead of what
 * is heard. The decoder thread appends blocks to a stream's `ahead` queue; a consumer, either the
 * QAudioSink pulling through MixDevice or a repeating job on the media clock, calls mix(), which
 * drains the queues, advances `handed_` and wakes the decoder. Streams are shared under their own
 * lock, and `generation` tells the decoder that a block it was working on no longer fits.
 * `handed_` runs on across a switch to the null sink, so device time does not restart.
 */
#include "SoundOutput.hpp"

#include "studio/runtime/SerialExecutor.hpp"
#include "studio/runtime/WorkItem.hpp"

#include "engine/audio/AudioMixer.hpp"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QIODevice>
#include <QMediaDevices>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

namespace velbo {

namespace {
// How far decoding runs ahead of what is heard, and the size of its reads.
constexpr std::int64_t aheadFrames = SoundOutput::rate;
// Also the largest block the null sink mixes at once, about 85 ms at 48 kHz.
constexpr std::int64_t decodeBlock = 4096;
// The null sink's pace.
constexpr double nullPeriod = 0.01;
} // namespace

// The pull side of the sink: hands out what the output mixes.
class MixDevice final : public QIODevice {
public:
    // `sink` is a reference to the owner's pointer, so this device sees the sink once start()
    // creates it and null as soon as stop() clears it.
    MixDevice(SoundOutput& output, QAudioSink*& sink) : output_(output), sink_(sink) {}

protected:
    qint64 readData(char* data, qint64 size) override {
        // A frame is 8 bytes, and a request is rounded down to whole frames: 20 bytes gives 2
        // frames and returns 16.
        const std::int64_t frames = size / static_cast<qint64>(2 * sizeof(float));
        if (frames <= 0) return 0;
        output_.mix(reinterpret_cast<float*>(data), frames);
        if (sink_) {
            // What the device has played so far against what it was given.
            const auto played = static_cast<std::int64_t>(sink_->processedUSecs() * SoundOutput::rate / 1000000);
            // Taken after the mix, so the block being returned counts as buffered: 9600 frames
            // handed and 100000 µs played (4800 frames) leave 4800.
            output_.setBuffered(std::max<std::int64_t>(0, output_.handedFrames() - played));
        }
        return frames * static_cast<qint64>(2 * sizeof(float));
    }
    qint64 writeData(const char*, qint64) override { return -1; }
    qint64 bytesAvailable() const override { return 1 << 16; }
    // An endless stream: a random-access device of size 0 would read as ended.
    bool isSequential() const override { return true; }

private:
    SoundOutput& output_;
    QAudioSink*& sink_;
};

// The sink and its pull device, living on the output's sound thread.
class SoundDevice final : public QObject {
public:
    // As a child, the pull device moves to the sound thread together with this object and is freed
    // with it.
    explicit SoundDevice(SoundOutput& output) : output_(output), mix_(new MixDevice(output, sink_)) { mix_->setParent(this); }
    ~SoundDevice() override { stop(); }

    // False when the sink cannot start.
    bool start(const QAudioDevice& device) {
        QAudioFormat format;
        format.setSampleRate(SoundOutput::rate);
        format.setChannelCount(2);
        format.setSampleFormat(QAudioFormat::Float);
        if (!device.isFormatSupported(format)) return false;
        sink_ = new QAudioSink(device, format, this);
        // 100 ms: close to what is heard, and several of the sink's 20 ms periods (a
        // buffer under two periods never fills to its start threshold).
        sink_->setBufferSize(static_cast<qsizetype>(SoundOutput::rate / 10 * 2 * sizeof(float)));
        // An open error can also arrive as a state change after start() has returned. Both routes
        // may end in fallBackToNull(), which acts on the first call only.
        QObject::connect(sink_, &QAudioSink::stateChanged, this, [this](QAudio::State) {
            if (sink_ && sink_->error() == QAudio::OpenError) output_.fallBackToNull();
        });
        // Unbuffered, so QIODevice does not read ahead into a buffer of its own and advance
        // `handed_` for frames the sink has not asked for.
        mix_->open(QIODevice::ReadOnly | QIODevice::Unbuffered);
        sink_->start(mix_);
        return sink_->error() != QAudio::OpenError;
    }
    void stop() {
        if (!sink_) return;
        QAudioSink* sink = sink_;
        // Cleared before the sink stops, so a state change or read during the stop finds null
        // instead of a sink about to be deleted.
        sink_ = nullptr;
        sink->stop();
        delete sink;
    }

private:
    SoundOutput& output_;
    QAudioSink* sink_ = nullptr;
    MixDevice* mix_;
};

SoundOutput::Stream::Stream(AudioPlan soundPlan, std::int64_t frames) : plan(std::move(soundPlan)), length(frames) {}

// The caller holds `lock`. With frames 1000 to 5000 decoded, a jump to 3000 drops 4000 samples and
// keeps the generation, so a block being decoded for frame 5000 still fits; a jump to 6000 empties
// the queue and moves the generation.
void SoundOutput::Stream::jump(std::int64_t frame) {
    position = std::clamp<std::int64_t>(frame, 0, length);
    handedSincePlay = 0;
    if (position >= aheadFrom && position <= aheadEnd()) {
        ahead.erase(ahead.begin(), ahead.begin() + static_cast<std::ptrdiff_t>(2 * (position - aheadFrom)));
        aheadFrom = position;
        return;
    }
    ahead.clear();
    aheadFrom = position;
    ++generation;
}

SoundOutput::SoundOutput(std::shared_ptr<MediaClock> clock)
    : clock_(clock ? std::move(clock) : MediaClock::system()) {
    decoder_ = std::thread([this] { decode(); });
}

SoundOutput::~SoundOutput() {
    {
        std::lock_guard guard(nullLock_);
        if (nullTick_) nullTick_->cancel();
        nullTick_.reset();
    }
    if (deviceThread_) {
        SoundDevice* device = device_;
        // The sink is stopped and deleted on the thread it lives on. Blocking here means no
        // further pull can call mix() once the thread is told to quit.
        QMetaObject::invokeMethod(device, [device] { delete device; }, Qt::BlockingQueuedConnection);
        deviceThread_->quit();
        deviceThread_->wait();
        delete deviceThread_;
    }
    {
        // Set under the lock so the decoder cannot miss it between testing its condition and going
        // to sleep.
        std::lock_guard guard(wakeLock_);
        stopping_ = true;
    }
    wakeUp_.notify_all();
    decoder_.join();
}

std::shared_ptr<SoundOutput> SoundOutput::null(std::shared_ptr<MediaClock> clock) {
    std::shared_ptr<SoundOutput> output(new SoundOutput(std::move(clock)));
    // Called after construction because weak_from_this() works only once a shared_ptr owns the
    // object.
    output->startNull();
    return output;
}

std::shared_ptr<SoundOutput> SoundOutput::open(std::shared_ptr<MediaClock> clock) {
    const QAudioDevice device = QMediaDevices::defaultAudioOutput();
    if (QMediaDevices::audioOutputs().isEmpty() || device.isNull()) return null(std::move(clock));
    std::shared_ptr<SoundOutput> output(new SoundOutput(std::move(clock)));
    output->deviceThread_ = new QThread;
    output->deviceThread_->setObjectName("velbo.sound");
    output->deviceThread_->start();
    bool started = false;
    SoundDevice* sound = new SoundDevice(*output);
    sound->moveToThread(output->deviceThread_);
    output->device_ = sound;
    // Waits for start() to finish, which keeps the captured locals alive and makes `started`
    // final. The thread has to be running already, or this would never return.
    QMetaObject::invokeMethod(
        sound, [sound, &device, &started] { started = sound->start(device); }, Qt::BlockingQueuedConnection);
    if (!started) output->fallBackToNull();
    return output;
}

void SoundOutput::add(const std::shared_ptr<Stream>& stream) {
    {
        std::lock_guard guard(streamsLock_);
        // The list holds streams weakly: an owner removes a voice by letting go of it, and the
        // dead entries are swept here.
        std::erase_if(streams_, [](const std::weak_ptr<Stream>& s) { return s.expired(); });
        streams_.push_back(stream);
    }
    wake();
}

void SoundOutput::wake() {
    {
        std::lock_guard guard(wakeLock_);
        woken_ = true;
    }
    wakeUp_.notify_all();
}

void SoundOutput::mix(float* out, std::int64_t frames) {
    std::fill(out, out + 2 * frames, 0.0f);
    // Strong references keep the streams alive through this block, while the list's lock is held
    // only for the copying.
    std::vector<std::shared_ptr<Stream>> live;
    {
        std::lock_guard guard(streamsLock_);
        for (auto& weak : streams_)
            if (auto stream = weak.lock()) live.push_back(std::move(stream));
    }
    const std::int64_t origin = handed_.load();
    for (auto& stream : live) {
        std::lock_guard guard(stream->lock);
        Stream& s = *stream;
        if (!s.playing) continue;
        if (s.starting && s.startAt < origin) {
            // Started for a frame the mix has already passed (the sink took a block
            // between the starts of one restart): join in step with the voices that
            // began there instead of starting late.
            const std::int64_t missed = std::min(origin - s.startAt, s.length - s.position);
            s.position += missed;
            s.handedSincePlay += missed;
            s.startAt = origin;
        }
        // A start inside the block leaves silence before it: origin 4800 and startAt 5000 begin at
        // k = 200. If the start lies beyond the block, the loop does not run and `starting` stays
        // set.
        std::int64_t k = std::max<std::int64_t>(0, s.startAt - origin);
        if (k < frames) s.starting = false;
        // A change from 1 to 0.5 takes 120 frames. The min and max below land exactly on the
        // volume, which ends the ramp.
        constexpr float step = 1.0f / volumeRamp;
        for (; k < frames; ++k) {
            if (s.position >= s.length) {
                s.playing = false;
                break;
            }
            if (s.gain != s.volume)
                s.gain = s.gain < s.volume ? std::min(s.volume, s.gain + step) : std::max(s.volume, s.gain - step);
            const std::int64_t at = s.position - s.aheadFrom;
            if (at >= 0 && at < s.aheadEnd() - s.aheadFrom) {
                out[2 * k] += s.ahead[static_cast<size_t>(2 * at)] * s.gain;
                out[2 * k + 1] += s.ahead[static_cast<size_t>(2 * at + 1)] * s.gain;
            } // else silence: the position goes on with the clock
            ++s.position;
            ++s.handedSincePlay;
        }
        // A position exactly at the decoded end takes the other branch: the queue empties but the
        // generation stays, so the decoder's reader can carry on.
        if (s.position > s.aheadEnd()) {
            // Past everything decoded: the decoder starts over here.
            s.ahead.clear();
            s.aheadFrom = s.position;
            ++s.generation;
        } else if (s.position > s.aheadFrom) {
            s.ahead.erase(s.ahead.begin(), s.ahead.begin() + static_cast<std::ptrdiff_t>(2 * (s.position - s.aheadFrom)));
            s.aheadFrom = s.position;
        }
    }
    // Stored after the last voice, so every voice in the block is placed against the same origin.
    handed_.store(origin + frames);
    wake();
}

void SoundOutput::fallBackToNull() {
    if (null_.exchange(true)) return;
    buffered_.store(0);
    startNull();
}

void SoundOutput::startNull() {
    null_.store(true);
    std::lock_guard guard(nullLock_);
    if (!nullQueue_) nullQueue_ = SerialExecutor::make("velbo.null-sink");
    // The clock time and frame count are taken as a pair; pumpNull() measures from them, so it
    // continues where the device left off.
    nullOrigin_ = clock_->now();
    nullOriginFrames_ = handed_.load();
    std::weak_ptr<SoundOutput> weak = weak_from_this();
    nullTick_ = std::make_shared<WorkItem>([weak] {
        if (auto output = weak.lock()) output->pumpNull();
    });
    clock_->schedule(nullOrigin_ + nullPeriod, nullQueue_, nullTick_);
}

void SoundOutput::pumpNull() {
    const double now = clock_->now();
    std::int64_t due = 0;
    {
        std::lock_guard guard(nullLock_);
        // With origin 2.0 s at frame 9600 and 10080 frames handed, a tick at 2.03125 s owes 9600 +
        // 1500 - 10080 = 1020. Counting from the origin keeps late ticks from adding up to drift.
        due = nullOriginFrames_ + static_cast<std::int64_t>(std::floor((now - nullOrigin_) * rate)) - handed_.load();
    }
    while (due > 0) {
        const std::int64_t n = std::min(due, decodeBlock);
        scratch_.resize(static_cast<size_t>(2 * n));
        mix(scratch_.data(), n);
        due -= n;
    }
    std::lock_guard guard(nullLock_);
    if (!nullTick_ || nullTick_->isCancelled()) return;
    std::weak_ptr<SoundOutput> weak = weak_from_this();
    nullTick_ = std::make_shared<WorkItem>([weak] {
        if (auto output = weak.lock()) output->pumpNull();
    });
    clock_->schedule(now + nullPeriod, nullQueue_, nullTick_);
}

void SoundOutput::decode() {
    for (;;) {
        {
            std::unique_lock guard(wakeLock_);
            // `woken_` preserves a wake that came before the wait; the timeout looks at the
            // streams even without one.
            wakeUp_.wait_for(guard, std::chrono::milliseconds(20), [this] { return stopping_ || woken_; });
            if (stopping_) return;
            woken_ = false;
        }
        bool more = true;
        while (more) {
            more = false;
            std::vector<std::shared_ptr<Stream>> live;
            {
                std::lock_guard guard(streamsLock_);
                for (auto& weak : streams_)
                    if (auto stream = weak.lock()) live.push_back(std::move(stream));
            }
            // fill() stands first in the expression: the other way round, `||` would skip the
            // remaining streams once one wanted more. Each pass gives a stream one block at most,
            // so voices fill side by side.
            for (auto& stream : live) more = fill(*stream) || more;
            std::lock_guard guard(wakeLock_);
            if (stopping_) return;
        }
    }
}

// Adds one block at most, and returns true when the stream should be tried again. The lock is
// released while decoding so that mix() need not wait for it.
bool SoundOutput::fill(Stream& s) {
    std::uint64_t generation = 0;
    std::int64_t from = 0;
    {
        std::lock_guard guard(s.lock);
        if (s.failure || s.aheadEnd() >= s.length || s.aheadEnd() - s.position >= aheadFrames) return false;
        generation = s.generation;
        from = s.aheadEnd();
    }
    std::vector<float> block;
    try {
        // The reader is reused only if it stands exactly at the queue's end. Otherwise a new one
        // covers the rest: from 96000 of 480000 frames, it starts at 2 s and lasts 8 s.
        if (!s.reader || s.readerGeneration != generation || s.reader->origin() + s.reader->cursor() != from) {
            s.reader.reset();
            s.reader = std::make_unique<AudioMixer>(s.plan, static_cast<double>(from) / rate,
                                                    static_cast<double>(s.length - from) / rate);
            s.readerGeneration = generation;
        }
        if (s.reader->finished()) return false;
        block = s.reader->read(decodeBlock);
    } catch (const std::exception& error) {
        // Caught here because an exception leaving the decoder thread would end the program. The
        // stored failure keeps this stream from being decoded again.
        std::lock_guard guard(s.lock);
        s.failure = error.what();
        return false;
    }
    std::lock_guard guard(s.lock);
    // A jump or an overrun during decoding makes the block stale, so it is dropped and the stream
    // retried. Ordinary playback trims only the front and leaves aheadEnd() unchanged.
    if (s.generation != generation || s.aheadEnd() != from) return true;
    s.ahead.insert(s.ahead.end(), block.begin(), block.end());
    return true;
}

} // namespace velbo
