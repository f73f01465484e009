// The playback half of the model: starting and stopping, seeking, the display tick and
// the steering of the sound players.
#include "StudioModel.hpp"

#include "AudioVoice.hpp"

#include <algorithm>
#include <cmath>

namespace velbo {

// Starts playback from the current frame, or only records that it waits for sound. Index, clock
// and the playing flag are set before audio(), which picks no player unless playing is set.
void StudioModel::play(bool inWorkArea) {
    if (showLibrary() || !info() || loading() || failure()) return;
    waitingForSound.set(preparingSound());
    if (waitingForSound()) return; // the load plays once the sound is ready
    // A pending wait for the cache counts as work area playback, so it is read before the next
    // line clears it.
    const bool workArea = inWorkArea || loop() || waitingForCache();
    waitingForCache.set(false);

    const FrameTimeline timeline = info()->timeline;
    const std::int64_t last = timeline.count - 1;
    const std::int64_t cur = index();
    std::optional<ClosedRange> range;
    // On the last frame playback starts over: of 100 frames, 98 continues and 99 goes to 0.
    std::int64_t start = cur < last ? cur : 0;
    if (workArea) {
        range = area().clamped(last);
        // The upper end restarts too: in an area of 20 to 40, frame 39 continues while 40 and 10
        // start at 20.
        start = range->lower <= cur && cur < range->upper ? cur : range->lower;
    }
    clock = PlaybackClock{timeline, range, {mediaClock->now(), start}, start};
    index.set(start);
    measuredSince = mediaClock->now();
    presentations = 0;
    playing.set(true);
    audio(time(), true);

    if (!pacer) {
        auto media = mediaClock;
        pacer = std::make_shared<DisplayLinkPacer>(view->window(), [media] { return media->now(); });
    }
    pacer->setWindow(view->window());
    QPointer<StudioModel> self(this);
    // The rate is rounded and kept at 1 or more: 29.97 gives 30 and 0.4 gives 1.
    pacer->start(std::max(1, static_cast<int>(std::lround(timeline.fps))), [self](double now) {
        if (self) self->tick(now);
    });
    pump();
}

void StudioModel::pause() {
    ++pauseRevision;
    waitingForCache.set(false);
    waitingForSound.set(false);
    playing.set(false);
    actualFPS.set(std::nullopt);
    if (pacer) pacer->stop();
    // Without a clock a late tick returns at once.
    clock.reset();
    for (auto& player : monitoring) player->pause();
    monitoring.clear();
}

void StudioModel::seek(std::int64_t frame) {
    if (!info() || loading() || failure()) return;
    pause();
    index.set(std::max<std::int64_t>(0, std::min(frame, info()->timeline.count - 1)));
    pump();
}

void StudioModel::tick(double now) {
    if (!info() || !clock) return;
    const double t = clock->time(now);
    // Players that stopped or drifted are put back before the clock follows them.
    audio(t, false);
    // The first player leads: while it sounds, the clock follows its position rather than the
    // display's time.
    if (!monitoring.empty() && monitoring.front()->isPlaying()) clock->sync(monitoring.front()->currentTime(), now);
    const PlaybackClock::Reached reached = clock->reached(now, loop());
    switch (reached.kind) {
    case PlaybackClock::Reached::Kind::frame:
        if (reached.frame != index()) {
            index.set(reached.frame);
            pump();
        }
        break;
    case PlaybackClock::Reached::Kind::ended:
        // The target is computed before seek() runs, whose pause() drops the clock.
        seek(clock->playbackRange ? clock->playbackRange->upper : info()->timeline.count - 1);
        break;
    case PlaybackClock::Reached::Kind::looped:
        index.set(area().lower);
        // The restart is forced because in a short area the players could lie within the 0.5 s
        // that audio() tolerates.
        audio(time(), true);
        pump();
        break;
    }
}

bool StudioModel::audible(const StudioSound& sound) const {
    if (muted()) return false;
    // Solo outranks lane mutes and the reference flag, but only when the soloed lane has a player.
    if (solo() && players.count(*solo())) return sound.lane() == *solo();
    return !sound.reference() && !mutedLanes().count(sound.lane());
}

void StudioModel::audio(double t, bool restart) {
    if (!info()) return;
    std::vector<std::shared_ptr<AudioPlayer>> wanted;
    auto want = [&](const std::shared_ptr<AudioPlayer>& player, double target) {
        if (std::abs(player->volume() - target) > 0.00001) player->setVolume(static_cast<float>(target));
        // Sounds of one lane share its player, which must be listed once.
        if (std::find(wanted.begin(), wanted.end(), player) == wanted.end()) wanted.push_back(player);
    };
    if (playing() && !muted()) {
        const auto& sounds = info()->sounds;
        auto level = [&](AudioLane lane) {
            auto found = levels().find(lane);
            return found == levels().end() ? 1.0 : found->second;
        };
        // One player can stand for all lanes only while there is no solo, every sound is audible
        // and each level is 1.
        const bool programme = programPlayer && !solo() &&
                               std::all_of(sounds.begin(), sounds.end(), [&](auto& s) { return audible(*s); }) &&
                               std::all_of(sounds.begin(), sounds.end(), [&](auto& s) { return level(s->lane()) == 1; });
        if (programme) {
            if (t < programPlayer->duration()) want(programPlayer, measuring ? 0 : 1);
        } else {
            const bool soloed = solo() && players.count(*solo());
            for (const auto& sound : sounds) {
                if (soloed ? sound->lane() != *solo() : sound->reference() || mutedLanes().count(sound->lane())) continue;
                auto found = players.find(sound->lane());
                if (found == players.end() || !(t < found->second->duration())) continue;
                want(found->second, measuring ? 0 : sound->auditionVolume() * level(sound->lane()));
            }
        }
    }
    for (auto& player : monitoring)
        if (std::find(wanted.begin(), wanted.end(), player) == wanted.end()) player->pause();
    monitoring = wanted;
    if (monitoring.empty()) return;
    // One player that stopped or is more than 0.5 s off repositions them all; at t = 10, 10.4 is
    // left and 10.6 is not.
    if (!restart && std::all_of(monitoring.begin(), monitoring.end(), [t](auto& player) {
            return player->isPlaying() && std::abs(player->currentTime() - t) <= 0.5;
        }))
        return;
    for (auto& player : monitoring) player->setCurrentTime(t);
    if (monitoring.size() == 1) {
        monitoring.front()->play();
        return;
    }
    // Together, on the device's clock.
    const double at = monitoring.front()->deviceCurrentTime() + 0.01;
    // A start 0.01 s ahead gives the players one common instant; separate play() calls would begin
    // one after another.
    for (auto& player : monitoring) player->play(at);
}

std::shared_ptr<AudioPlayer> StudioModel::player(const StudioSound& sound) {
    if (!soundOutput) soundOutput = SoundOutput::open(mediaClock);
    auto voice = AudioVoice::prepare(sound.url(), sound.lane(), soundOutput);
    voice->setVolume(measuring ? 0 : sound.auditionVolume());
    return voice;
}

void StudioModel::changeLoop(bool on, std::optional<ClosedRange> range) {
    if (range) area.set(*range);
    loop.set(on);
    if (clock) {
        // A running clock has its own copy of the range, so it must be changed along with the
        // area.
        if (on) clock->playbackRange = area().clamped(clock->timeline.count - 1);
        else clock->playbackRange.reset();
    }
    pump();
}

int StudioModel::activeScene(const std::vector<RuzodiProject::Scene>& scenes, double t) {
    int found = 0;
    // The last match wins and 0 stands for none. The tolerance absorbs rounding: with a start of
    // 2, t = 1.99999995 already counts.
    for (size_t i = 0; i < scenes.size(); ++i)
        if (scenes[i].start <= t + 0.0000001) found = static_cast<int>(i);
    return found;
}

int StudioModel::active() const { return info() ? activeScene(info()->scenes, time()) : 0; }

} // namespace velbo
