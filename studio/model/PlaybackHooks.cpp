/*
 * Offers two ways for the same calls to act on a StudioModel. One forwards them to the model's own
 * methods, which drive its clock, pacer and players; the other only writes the model's flags,
 * index and revision. The model is passed with each call, so neither object stores it.
 */
#include "PlaybackHooks.hpp"

#include "AudioPlayer.hpp"
#include "StudioModel.hpp"

namespace velbo {

namespace {

class PlainPlayback final : public PlaybackHooks {
public:
    void pause(StudioModel& model) override {
        model.playing.set(false);
        model.waitingForCache.set(false);
        model.waitingForSound.set(false);
        ++model.pauseRevision;
    }
    // The work area argument has no effect here.
    void play(StudioModel& model, bool) override {
        // Without sound yet, playing waits for it.
        if (model.preparingSound()) model.waitingForSound.set(true);
        else model.playing.set(true);
    }
    void show(StudioModel& model, DrawnFrame frame) override {
        // The index is read before the frame is moved away.
        model.index.set(frame.index);
        shown_ = std::move(frame);
    }
    void audio(StudioModel&, double, bool) override {}
    std::shared_ptr<AudioPlayer> player(StudioModel&, const StudioSound&, float) override { return nullptr; }
    std::optional<DrawnFrame> shown() const override { return shown_; }

private:
    std::optional<DrawnFrame> shown_;
};

class LivePlayback final : public PlaybackHooks {
public:
    void pause(StudioModel& model) override { model.pause(); }
    void play(StudioModel& model, bool inWorkArea) override { model.play(inWorkArea); }
    void show(StudioModel& model, DrawnFrame frame) override { model.show(std::move(frame)); }
    void audio(StudioModel& model, double t, bool restart) override { model.audio(t, restart); }
    std::shared_ptr<AudioPlayer> player(StudioModel& model, const StudioSound& sound, float volume) override {
        auto made = model.player(sound);
        // This volume replaces the one StudioModel::player() chose, so the caller's value holds
        // even while measuring.
        if (made) made->setVolume(volume);
        return made;
    }
};

} // namespace

std::shared_ptr<PlaybackHooks> PlaybackHooks::live() { return std::make_shared<LivePlayback>(); }

std::shared_ptr<PlaybackHooks> PlaybackHooks::plain() { return std::make_shared<PlainPlayback>(); }

} // namespace velbo
