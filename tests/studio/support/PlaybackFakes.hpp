#pragma once

// Stand-ins for what playback drives: sound players that move only when told, a display
// link fired by hand, and a frame source whose renders finish when the test says.
#include "studio/model/StudioModel.hpp"
#include "studio/runtime/ManualClock.hpp"

#include "engine/base/RuzodiError.hpp"

#include <coroutine>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velbo::test {

// A player whose time runs with the manual clock while it plays.
struct FakePlayer final : AudioPlayer {
    explicit FakePlayer(std::shared_ptr<ManualClock> media, double seconds = 10) : clock(std::move(media)), length(seconds) {}
    std::shared_ptr<ManualClock> clock;
    double length;
    double base = 0, since = 0;
    bool playingNow = false;
    float level = 1;
    double device = 50;
    std::optional<double> startedAt; // the device time of the last play(at:)
    int plays = 0, pauses = 0, moves = 0, volumeWrites = 0;

    // Puts the player at `seconds` now, as drift would.
    void place(double seconds) {
        base = seconds;
        since = clock->now();
    }
    double duration() const override { return length; }
    double currentTime() const override { return playingNow ? base + clock->now() - since : base; }
    void setCurrentTime(double seconds) override {
        place(seconds);
        ++moves;
    }
    void play() override {
        if (!playingNow) place(base);
        playingNow = true;
        startedAt.reset();
        ++plays;
    }
    void play(double at) override {
        play();
        startedAt = at;
    }
    void pause() override {
        base = currentTime();
        playingNow = false;
        ++pauses;
    }
    float volume() const override { return level; }
    void setVolume(float v) override {
        level = v;
        ++volumeWrites;
    }
    bool isPlaying() const override { return playingNow; }
    double deviceCurrentTime() const override { return device; }
};

// What a test sees of a link the pacer owns, also after the pacer dropped it.
struct LinkState {
    DisplayLink::Range range;
    bool paused = false;
    bool alive = true;
    DisplayLink::Step step;
    // Fires the link when it still exists and runs.
    bool fire(double target, double timestamp) {
        if (!alive || paused) return false;
        auto s = step; // the handler may drop the link
        s(target, timestamp);
        return true;
    }
};

struct FakeLink final : DisplayLink {
    std::shared_ptr<LinkState> state;
    ~FakeLink() override { state->alive = false; }
    void setRange(Range r) override { state->range = r; }
    void setPaused(bool p) override { state->paused = p; }
};

// Links made by a pacer, newest last.
struct FakeLinks {
    std::vector<std::shared_ptr<LinkState>> made;
    DisplayLinkPacer::LinkFactory factory() {
        return [this](QWindow*, DisplayLink::Step step) {
            auto link = std::make_unique<FakeLink>();
            link->state = std::make_shared<LinkState>();
            link->state->step = std::move(step);
            made.push_back(link->state);
            return std::unique_ptr<DisplayLink>(std::move(link));
        };
    }
    LinkState& last() { return *made.back(); }
};

// Renders and decodes that wait until the test completes or fails them.
struct FakeFrames final : FrameSource {
    struct Request {
        std::int64_t index = 0;
        bool decoded = false;
        std::coroutine_handle<> waiting;
        std::optional<std::string> error;
        bool done = false;
    };
    std::vector<std::shared_ptr<Request>> requests;
    int releases = 0;

    // Holds the request by plain pointer: the coroutine's own reference keeps it.
    struct Wait {
        Request* request;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> handle) { request->waiting = handle; }
        void await_resume() const noexcept {}
    };

    Task<DrawnFrame> waitFor(std::int64_t index, bool decoded) {
        auto request = std::make_shared<Request>();
        request->index = index;
        request->decoded = decoded;
        requests.push_back(request);
        co_await Wait{request.get()};
        if (request->error) throw RuzodiError(*request->error);
        DrawnFrame frame;
        frame.buffer = std::make_shared<PixelBuffer>(4, 4);
        frame.index = index;
        frame.fromCache = decoded;
        if (!decoded) frame.layers = {LayerInfo{"layer " + std::to_string(index), QRectF(0, 0, 4, 4)}};
        co_return frame;
    }
    Task<DrawnFrame> draw(std::int64_t index, bool) override { return waitFor(index, false); }
    Task<DrawnFrame> decode(std::int64_t index, std::shared_ptr<PreviewClip>, bool) override { return waitFor(index, true); }
    Task<> release() override {
        ++releases;
        co_return;
    }

    // The requests not finished yet, by frame.
    std::vector<std::int64_t> pending() const {
        std::vector<std::int64_t> frames;
        for (auto& r : requests)
            if (!r->done && r->waiting) frames.push_back(r->index);
        return frames;
    }
    std::shared_ptr<Request> find(std::int64_t index) const {
        for (auto& r : requests)
            if (!r->done && r->waiting && r->index == index) return r;
        return nullptr;
    }
    // Finishes the oldest pending request of `index`, with a frame or with `error`.
    bool finish(std::int64_t index, std::optional<std::string> error = std::nullopt) {
        auto request = find(index);
        if (!request) return false;
        request->done = true;
        request->error = std::move(error);
        request->waiting.resume();
        return true;
    }
};

// A 10-second film on the 60 fps timeline (600 frames) at 640 × 360.
inline ProjectInfo tenSecondFilm(std::vector<RuzodiProject::Scene> scenes = {{"a", "A", 0, 10}}) {
    ProjectInfo::Inputs in;
    in.title = "Film";
    in.directory = "/projects/demo";
    in.duration = 10;
    in.fps = 60;
    in.projectWidth = 640;
    in.projectHeight = 360;
    in.renderWidth = 640;
    in.renderHeight = 360;
    in.scenes = std::move(scenes);
    return ProjectInfo::describe(in);
}

// A model on a manual clock with a loaded film, fake frames and a pacer on fake links.
struct PlaybackRig {
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    StudioModel model{clock};
    std::shared_ptr<FakeFrames> frames = std::make_shared<FakeFrames>();
    FakeLinks links;

    PlaybackRig() {
        model.info.set(tenSecondFilm());
        model.frames = frames;
        auto media = clock;
        model.pacer = std::make_shared<DisplayLinkPacer>(nullptr, [media] { return media->now(); },
                                                         std::function<bool(QWindow*)>(), links.factory());
    }
    // Moves the clock and lets the display tick at the new time.
    void tickAfter(double seconds) {
        clock->advance(seconds);
        if (!links.made.empty()) links.last().fire(0, clock->now());
    }
};

// Sounds of the voice and music lanes, with an optional reference on the effects lane;
// a player per lane and a programme player.
struct MonitorRig : PlaybackRig {
    std::map<AudioLane, std::shared_ptr<FakePlayer>> lanes;
    std::shared_ptr<FakePlayer> programme = std::make_shared<FakePlayer>(clock);
    explicit MonitorRig(bool reference) {
        ProjectInfo film = tenSecondFilm();
        for (AudioLane lane : {AudioLane::voice, AudioLane::music, AudioLane::effects}) {
            bool isReference = lane == AudioLane::effects;
            if (isReference && !reference) continue;
            film.sounds.push_back(std::make_shared<StudioSound>(lane, "/sounds/" + std::string(StudioSound::label(lane)) + ".wav",
                                                                isReference, false, std::vector<AudioPlan::Clip>{}));
            lanes[lane] = std::make_shared<FakePlayer>(clock);
            model.players[lane] = lanes[lane];
        }
        model.info.set(film);
        model.programPlayer = programme;
    }
    std::vector<std::string> heard() const {
        std::vector<std::string> names;
        for (auto& player : model.monitoring) {
            if (player == programme) names.push_back("programme");
            for (auto& [lane, fake] : lanes)
                if (player == fake) names.push_back(std::string(StudioSound::label(lane)));
        }
        return names;
    }
};

} // namespace velbo::test
