// The frame pump against frames that finish when the test says: what is rendered, how
// many at once, what is kept ahead, and what failures, stale results and the prepared
// clip do.
#include "support/MainLoop.hpp"
#include "support/PlaybackFakes.hpp"

#include <gtest/gtest.h>

namespace velbo::test {
namespace {

using Frames = std::vector<std::int64_t>;

// Tests alternate the two main helpers: pendingAre() runs the main loop until the requests settle
// on a list, and finish() ends one of them and lets the pump react.
struct PumpRig : PlaybackRig {
    // Lets spawned jobs reach the frame source; true when `expected` is what is pending.
    bool pendingAre(const Frames& expected) {
        // The lists are compared as vectors, so the order of the frames counts as well as their
        // numbers.
        runMainUntil([&] { return frames->pending() == expected; }, 5);
        if (frames->pending() != expected) {
            // The message prints the model's in-flight set too, because a frame listed there but
            // not pending belongs to a job that has not reached the source.
            std::string seen;
            for (auto f : frames->pending()) seen += std::to_string(f) + " ";
            std::string flying;
            for (auto f : model.inFlight) flying += std::to_string(f) + " ";
            std::string wanted;
            for (auto f : expected) wanted += std::to_string(f) + " ";
            ADD_FAILURE() << "pending: " << seen << " in flight: " << flying << " expected: " << wanted;
        }
        return frames->pending() == expected;
    }
    // Finishes frame `f` and waits for the pump's next requests.
    void finish(std::int64_t f, std::optional<std::string> error = std::nullopt) {
        // The pump may have spawned the job without it having run yet, so wait for the request
        // before ending it.
        runMainUntil([&] { return frames->find(f) != nullptr; }, 2);
        // A fatal assertion leaves just this helper, not the calling test, which then carries on
        // after the failure is recorded.
        ASSERT_TRUE(frames->finish(f, std::move(error))) << "frame " << f << " was not asked for";
        // Without this turn of the loop the caller would check the model before the result was
        // delivered and the next job spawned.
        runMainFor(0.02);
    }
    std::optional<std::int64_t> shownIndex() const {
        return model.view->shown() ? std::optional(model.view->shown()->index) : std::nullopt;
    }
    // Finished requests count too, so a result of 1 after a second visit proves that the frame was
    // not rendered again.
    int requestsOf(std::int64_t f) const {
        return static_cast<int>(std::count_if(frames->requests.begin(), frames->requests.end(),
                                              [f](auto& r) { return r->index == f; }));
    }
    std::shared_ptr<PreviewClip> clip(std::int64_t lower, std::int64_t upper) {
        // The file need not exist, because clip reads go to the same fake source as live renders
        // and differ there by their `decoded` flag.
        return std::make_shared<PreviewClip>(PreviewClip::FrameRange{lower, upper}, 60, "/nonexistent/velbo-clip.mp4");
    }
};

TEST(FramePump, PausedItRendersThePlayheadThenKeepsTwoFramesAheadOneAtATime) {
    PumpRig rig;
    rig.model.seek(10);
    ASSERT_TRUE(rig.pendingAre({10}));
    rig.finish(10);
    EXPECT_EQ(rig.shownIndex(), 10);
    ASSERT_EQ(rig.model.layers().size(), 1u);
    EXPECT_EQ(rig.model.layers()[0].label, "layer 10");
    ASSERT_TRUE(rig.pendingAre({11}));
    rig.finish(11);
    ASSERT_TRUE(rig.pendingAre({12}));
    rig.finish(12);
    // With the playhead at 10, frames 11 and 12 fill the two places ahead, so nothing more is
    // requested. Frame 10 itself is shown and does not stay in the buffer.
    EXPECT_TRUE(rig.pendingAre({}));
    EXPECT_EQ(rig.model.cache.order(), (Frames{11, 12}));

    // The next frame comes from the buffer at once.
    rig.model.seek(11);
    // The main loop does not run between the seek and this check, so seek() itself has to show the
    // buffered frame.
    EXPECT_EQ(rig.shownIndex(), 11);
    EXPECT_EQ(rig.requestsOf(11), 1);
    // The two frames ahead of 11 are 12 and 13, and 12 is already held.
    EXPECT_TRUE(rig.pendingAre({13}));
}

TEST(FramePump, LivePlaybackKeepsTwoRendersInFlight) {
    PumpRig rig;
    rig.model.seek(0);
    // Finishing these while paused leaves 1 and 2 buffered, which gives playback a known starting
    // point.
    rig.finish(0);
    rig.finish(1);
    rig.finish(2);
    rig.model.play(false);
    // Six ahead while playing; frames 1 and 2 are already buffered.
    ASSERT_TRUE(rig.pendingAre({3, 4}));
    // One tick moves the playhead to 1, which comes from the buffer. The frames ahead now reach
    // past 4, yet 5 has to wait because 3 and 4 hold both render slots.
    rig.tickAfter(1.0 / 60);
    EXPECT_EQ(rig.shownIndex(), 1);
    EXPECT_TRUE(rig.pendingAre({3, 4}));
    rig.finish(3);
    EXPECT_TRUE(rig.pendingAre({4, 5}));
    EXPECT_LE(rig.model.inFlight.size(), 2u);

    // From a prepared clip, one at a time.
    PumpRig cached;
    cached.model.prepared.set(cached.clip(0, 100));
    cached.model.play(false);
    ASSERT_TRUE(cached.pendingAre({0}));
    EXPECT_TRUE(cached.frames->requests.back()->decoded);
    cached.finish(0);
    EXPECT_TRUE(cached.pendingAre({1}));
}

TEST(FramePump, ScrubbingRendersOnlyThePlayheadAndEmptiesTheBuffer) {
    PumpRig rig;
    rig.model.seek(10);
    rig.finish(10);
    rig.finish(11);
    // Frame 11 is the one held; 12 has been started and is still running.
    ASSERT_EQ(rig.model.cache.size(), 1u);
    rig.model.scrubbing.set(true);
    rig.model.seek(100);
    EXPECT_EQ(rig.model.cache.size(), 0u);
    // The prefetch started before the scrub ends first, into an empty buffer.
    ASSERT_TRUE(rig.pendingAre({12}));
    rig.finish(12);
    EXPECT_EQ(rig.model.cache.size(), 0u);
    // While paused one render runs at a time, so the playhead's request could not start until 12
    // had ended. No 101 follows it during a scrub.
    ASSERT_TRUE(rig.pendingAre({100}));
    rig.finish(100);
    EXPECT_EQ(rig.shownIndex(), 100);
    EXPECT_TRUE(rig.pendingAre({}));
}

TEST(FramePump, AFailedRenderOfThePlayheadPausesWithTheFailure) {
    PumpRig rig;
    rig.model.play(false);
    ASSERT_TRUE(rig.pendingAre({0, 1}));
    rig.finish(0, "Script error at frame 0");
    EXPECT_FALSE(rig.model.playing());
    EXPECT_EQ(rig.model.failure(), "Script error at frame 0");
    ASSERT_EQ(rig.model.marks().size(), 1u);
    EXPECT_EQ(rig.model.marks()[0].kind, StudioMark::Kind::problem);
    EXPECT_EQ(rig.model.marks()[0].frame, 0);
    EXPECT_EQ(rig.model.marks()[0].title, "Script error at frame 0");
    // The pump stops until the next load.
    rig.finish(1);
    EXPECT_TRUE(rig.pendingAre({}));
    rig.model.seek(1);
    EXPECT_TRUE(rig.pendingAre({}));
}

TEST(FramePump, AFailedPrefetchIsMarkedAndNeverAskedForAgain) {
    PumpRig rig;
    rig.model.seek(0);
    rig.finish(0);
    rig.finish(1, "bad frame");
    // A frame ahead of the playhead may fail without stopping the studio: it gets a mark and joins
    // the skipped set, and the pump goes on to 2.
    EXPECT_FALSE(rig.model.failure());
    EXPECT_EQ(rig.model.skippedPrefetch, (std::set<std::int64_t>{1}));
    ASSERT_EQ(rig.model.marks().size(), 1u);
    EXPECT_EQ(rig.model.marks()[0].frame, 1);
    ASSERT_TRUE(rig.pendingAre({2}));
    rig.finish(2);
    rig.model.seek(0);
    rig.model.play(false);
    // Of the six frames ahead of 0, frame 1 is skipped and 2 is buffered, so 3 and 4 take the two
    // slots.
    ASSERT_TRUE(rig.pendingAre({3, 4}));
    EXPECT_EQ(rig.requestsOf(1), 1);
}

TEST(FramePump, AClipReadFailureFallsBackToLiveFrames) {
    PumpRig rig;
    rig.model.prepared.set(rig.clip(0, 100));
    const auto generation = rig.model.cache.generation();
    rig.model.seek(5);
    ASSERT_TRUE(rig.pendingAre({5}));
    ASSERT_TRUE(rig.frames->requests.back()->decoded);
    // An error on a decoded request is blamed on the clip, not on the script. The clip is dropped,
    // its source released and the buffer generation raised, and the user gets a notice instead of
    // a mark or a failure.
    rig.finish(5, "Preview cache missed frame 5");
    EXPECT_EQ(rig.model.prepared(), nullptr);
    EXPECT_EQ(rig.frames->releases, 1);
    EXPECT_EQ(rig.model.cache.generation(), generation + 1);
    EXPECT_EQ(rig.model.notice(), "缓存读取失败，已恢复实时渲染。Preview cache missed frame 5");
    EXPECT_TRUE(rig.model.marks().empty());
    // The same frame is asked for a second time, now as a live render, so the playhead still gets
    // its picture.
    ASSERT_TRUE(rig.pendingAre({5}));
    EXPECT_FALSE(rig.frames->requests.back()->decoded);
    rig.finish(5);
    EXPECT_EQ(rig.shownIndex(), 5);
}

TEST(FramePump, FramesOfJobsStartedBeforeAResetAreDropped) {
    PumpRig rig;
    rig.model.seek(5);
    ASSERT_TRUE(rig.pendingAre({5}));
    // The reset raises the buffer's generation. Frame 5 was started under the earlier one, so its
    // result is not shown and the frame is requested again.
    rig.model.cache.reset(); // a reload
    rig.finish(5);
    EXPECT_FALSE(rig.shownIndex());
    ASSERT_TRUE(rig.pendingAre({5}));
    rig.finish(5);
    ASSERT_TRUE(rig.pendingAre({6}));
    // The same rule for a prefetch: frame 6 ends after the reset and must not enter the buffer.
    rig.model.cache.reset();
    rig.finish(6);
    EXPECT_FALSE(rig.model.cache.contains(6));
}

TEST(FramePump, TheRateIsMeasuredOverAtLeastASecondOfPlayingAndLateFramesAreShownOnlyWhenNewer) {
    PumpRig rig;
    std::vector<std::pair<std::int64_t, double>> presented;
    rig.model.observer = [&](std::int64_t f, double at, std::optional<double> sound) {
        presented.emplace_back(f, at);
        EXPECT_FALSE(sound); // nothing heard in this film
    };
    rig.model.seek(0);
    rig.finish(0);
    EXPECT_TRUE(presented.empty()); // paused frames are not presentations
    rig.model.play(false);
    ASSERT_TRUE(rig.pendingAre({1, 2}));
    rig.tickAfter(0.5); // playhead at 30
    rig.finish(1); // late but newer than frame 0
    EXPECT_EQ(rig.shownIndex(), 1);
    // Half a second of playing is too short a span, so there is no rate yet.
    EXPECT_FALSE(rig.model.actualFPS());
    // The slot freed by frame 1 goes to the playhead at 30, ahead of the frames that follow it; 2
    // is still running.
    ASSERT_TRUE(rig.pendingAre({2, 30}));
    rig.tickAfter(0.6);
    // By now 1.1 s have passed and the playhead is at 66. Frame 30 is late but newer than the
    // shown 1, so it is presented, and two presentations in 1.1 s give about 1.82 fps.
    rig.finish(30);
    EXPECT_EQ(rig.shownIndex(), 30);
    ASSERT_TRUE(rig.model.actualFPS());
    EXPECT_NEAR(*rig.model.actualFPS(), 2 / 1.1, 1e-6);
    rig.finish(2); // older than what is shown: dropped
    EXPECT_EQ(rig.shownIndex(), 30);
    ASSERT_EQ(presented.size(), 2u);
    EXPECT_EQ(presented[1].first, 30);
    EXPECT_DOUBLE_EQ(presented[1].second, rig.clock->now());
    EXPECT_FALSE(rig.model.cache.contains(2));
    rig.model.pause();
    EXPECT_FALSE(rig.model.actualFPS());
}

TEST(FramePump, ThePreparedClipShowsUnlessTheInspectorWantsLayers) {
    PumpRig rig;
    rig.model.prepared.set(rig.clip(0, 100));
    rig.model.seek(5);
    rig.finish(5);
    ASSERT_TRUE(rig.model.view->shown());
    EXPECT_TRUE(rig.model.view->shown()->fromCache);
    EXPECT_TRUE(rig.model.layers().empty());
    // Frames ahead may have been requested from the clip. Finishing 6 and 7 where they exist frees
    // the single slot, so that the next request can be the live one.
    runMainUntil([&] { return rig.frames->pending().empty() || rig.frames->pending() == Frames{6}; }, 2);
    if (rig.frames->find(6)) rig.finish(6);
    if (rig.frames->find(7)) rig.finish(7);

    rig.model.setInspector(true);
    // Clip frames carry no layers, so opening the inspector renders the shown frame again, live.
    ASSERT_TRUE(rig.pendingAre({5}));
    EXPECT_FALSE(rig.frames->requests.back()->decoded);
    rig.finish(5);
    EXPECT_FALSE(rig.model.view->shown()->fromCache);
    EXPECT_EQ(rig.model.layers().size(), 1u);

    rig.model.setInspector(false);
    // Closing the inspector requests nothing by itself. The clip is read again at the next seek,
    // even one to the same frame.
    EXPECT_TRUE(rig.pendingAre({}));
    rig.model.seek(5);
    ASSERT_TRUE(rig.pendingAre({5}));
    EXPECT_TRUE(rig.frames->requests.back()->decoded);
}

TEST(FramePump, CachedPlaybackWaitsUntilTheClipFramesAheadAreBuffered) {
    PumpRig rig;
    rig.model.prepared.set(rig.clip(0, 100));
    rig.model.area.set({0, 99});
    rig.model.waitingForCache.set(true);
    rig.model.changeLoop(false);
    ASSERT_TRUE(rig.pendingAre({0}));
    // Playback needs the playhead frame and the two after it. Frames 0 and 1 are not enough, and
    // the end of 2 starts the clock on the work area 0 to 99, not on the clip's 0 to 100.
    rig.finish(0);
    EXPECT_FALSE(rig.model.playing());
    rig.finish(1);
    EXPECT_FALSE(rig.model.playing());
    rig.finish(2);
    EXPECT_TRUE(rig.model.playing());
    EXPECT_FALSE(rig.model.waitingForCache());
    ASSERT_TRUE(rig.model.clock);
    EXPECT_EQ(rig.model.clock->playbackRange, (ClosedRange{0, 99}));

    // Without the clip the wait ends and live frames are rendered.
    PumpRig live;
    live.model.waitingForCache.set(true);
    live.model.seek(0);
    EXPECT_FALSE(live.model.waitingForCache());
}

} // namespace
} // namespace velbo::test
