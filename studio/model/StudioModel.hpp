#pragma once

#include "engine/audio/AudioPlan.hpp"
#include "studio/preview/ClosedRange.hpp"
#include "studio/preview/DrawnFrame.hpp"
#include "studio/preview/LayerInfo.hpp"
#include "studio/runtime/MediaClock.hpp"
#include "Observed.hpp"
#include "studio/preview/PlaybackClock.hpp"
#include "studio/preview/PrefetchBuffer.hpp"
#include "studio/preview/ProjectInfo.hpp"
#include "studio/timeline/StudioMark.hpp"
#include "studio/runtime/Task.hpp"
#include "studio/timeline/TimelineViewport.hpp"
#include "WaveformBin.hpp"

#include "engine/media/PreviewClip.hpp"

#include <QImage>
#include <QObject>
#include <QPointer>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace velbo {

// Made by the parts of the Studio that bring them (the stage, the pacer, the sound
// players, the library, the preview session and filmstrip renderer).
class AudioPlayer;
class DisplayLinkPacer;
class FilmstripRenderer;
class FrameView;
class LibraryBrowser;
class PreviewSession;
class SourceEventWatcher;

// The Studio's one hub, confined to the main thread: everything the window shows and
// everything the open project's background work needs. Views, the keyboard, the menus,
// the MCP tools and the probe read its observed properties and connect to changed();
// background work writes here only after hopping back to the main thread and checking its
// staleness guard. No widgets: the same model runs the windowless MCP server.
class StudioModel final : public QObject, public ObservationRegistrar {
    Q_OBJECT

public:
    // The observed properties.
    enum class Property {
        info, referenceRoot, synthesize, index, playing, waitingForCache, preparingSound, audioFailure,
        waitingForSound, loading, failure, notice, previewWidth, muted, loop, area, waveforms, solo, levels,
        marks, mutedLanes, thumbs, detailThumbs, layers, selected, inspector, guides, viewport, sidebar,
        scrubbing, progress, previewProgress, prepared, actualFPS, output, directory, libraryDirectory,
        showLibrary, entry,
    };
    Q_ENUM(Property)

    using Path = std::filesystem::path;
    // Observed properties whose writes notify only when the value changes ...
    template <class T>
    using Value = Observed<T, Notify::onChange>;
    // ... and those whose every assignment notifies.
    template <class T>
    using Always = Observed<T, Notify::always>;

    // Builds the model with its initial values; starts nothing, opens nothing, reads no
    // settings. `mediaClock` is the clock of its timing (the system's by default).
    explicit StudioModel(std::shared_ptr<MediaClock> mediaClock = nullptr);
    ~StudioModel() override;

    // The frame view presenting preview frames (the stage brings it; none until then).
    std::shared_ptr<FrameView> view;
    Always<std::optional<ProjectInfo>> info{*this, p(Property::info)};
    Value<std::optional<Path>> referenceRoot{*this, p(Property::referenceRoot)};
    Value<bool> synthesize{*this, p(Property::synthesize), true};
    Value<std::int64_t> index{*this, p(Property::index), 0};
    Value<bool> playing{*this, p(Property::playing), false};
    Value<bool> waitingForCache{*this, p(Property::waitingForCache), false};
    Value<bool> preparingSound{*this, p(Property::preparingSound), false};
    Value<std::optional<std::string>> audioFailure{*this, p(Property::audioFailure)};
    Value<bool> waitingForSound{*this, p(Property::waitingForSound), false};
    Value<bool> loading{*this, p(Property::loading), false};
    Value<std::optional<std::string>> failure{*this, p(Property::failure)};
    Value<std::optional<std::string>> notice{*this, p(Property::notice)};
    // 3840 = fit into 4K UHD, 0 = the project's native size, else a width in pixels.
    Value<std::int64_t> previewWidth{*this, p(Property::previewWidth), 3840};
    Value<bool> muted{*this, p(Property::muted), false};
    Value<bool> loop{*this, p(Property::loop), false};
    Value<ClosedRange> area{*this, p(Property::area), ClosedRange{0, 0}};
    Always<std::map<AudioLane, std::vector<WaveformBin>>> waveforms{*this, p(Property::waveforms)};
    Value<std::optional<AudioLane>> solo{*this, p(Property::solo)};
    Value<std::map<AudioLane, double>> levels{*this, p(Property::levels)};
    Always<std::vector<StudioMark>> marks{*this, p(Property::marks)};
    Value<std::set<AudioLane>> mutedLanes{*this, p(Property::mutedLanes)};
    // Filmstrip thumbnails by strip tile index, and the finer ones of the visible strip.
    Value<std::map<std::int64_t, QImage>> thumbs{*this, p(Property::thumbs)};
    Value<std::map<std::int64_t, QImage>> detailThumbs{*this, p(Property::detailThumbs)};
    std::weak_ptr<FilmstripRenderer> stripWorker;
    Always<std::vector<LayerInfo>> layers{*this, p(Property::layers)};
    Value<std::optional<std::int64_t>> selected{*this, p(Property::selected)};
    // `inspector` is written through setInspector (it pumps).
    Value<bool> guides{*this, p(Property::guides), false};
    Value<TimelineViewport> viewport{*this, p(Property::viewport), TimelineViewport{1, 0.5, false}};
    Value<bool> sidebar{*this, p(Property::sidebar), true};
    Value<bool> scrubbing{*this, p(Property::scrubbing), false};
    Value<std::optional<double>> progress{*this, p(Property::progress)};
    Value<std::optional<double>> previewProgress{*this, p(Property::previewProgress)};
    Always<std::shared_ptr<PreviewClip>> prepared{*this, p(Property::prepared)};
    Value<std::optional<double>> actualFPS{*this, p(Property::actualFPS)};
    Value<std::optional<Path>> output{*this, p(Property::output)};
    Value<std::optional<Path>> directory{*this, p(Property::directory)};
    // The project library's model (the library brings it).
    std::shared_ptr<LibraryBrowser> library;
    QPointer<QObject> libraryHost;
    bool remembersLibrary = false;
    std::int64_t pauseRevision = 0;
    Value<std::optional<Path>> libraryDirectory{*this, p(Property::libraryDirectory)};
    Value<bool> showLibrary{*this, p(Property::showLibrary), false};
    bool automated = false;
    Value<std::optional<std::string>> entry{*this, p(Property::entry)};
    std::shared_ptr<PreviewSession> session;
    std::shared_ptr<SourceEventWatcher> watcher;
    std::optional<PlaybackClock> clock;
    std::map<AudioLane, std::shared_ptr<AudioPlayer>> players;
    std::shared_ptr<AudioPlayer> programPlayer;
    std::vector<std::shared_ptr<AudioPlayer>> monitoring;
    PrefetchBuffer<DrawnFrame> cache;
    std::set<std::int64_t> inFlight;
    TaskHandle<> loadTask;
    TaskHandle<> stripTask;
    TaskHandle<> waveTask;
    TaskHandle<> exportTask;
    TaskHandle<> previewTask;
    std::int64_t previewRevision = 0;
    std::int64_t sourceRevision = 0;
    std::set<std::int64_t> skippedPrefetch;
    double measuredSince = 0;
    std::int64_t presentations = 0;
    // The playback probe's frame hook: frame, presentation time, sound time.
    std::function<void(std::int64_t, double, std::optional<double>)> observer;
    bool measuring = false;
    double firstFrameMs = 0;
    double tracksReadyMs = 0;
    std::optional<Path> source;
    std::optional<std::string> sourceEntry;
    double requestedTime = 0;

    // The clock of the model's timing (presentation rate, reload times, playback).
    const std::shared_ptr<MediaClock> mediaClock;

    bool inspector() const { return inspector_(); }
    // Every assignment, changed or not: showing it while paused pumps, so the frame on
    // screen gets its layer list.
    void setInspector(bool shown);

    // Clamps to 1...64 and centres the timeline on the playhead, in one write of viewport.
    void setZoom(double zoom);

    // The playhead's time in seconds on the Studio timeline; 0 without a project.
    double time() const;

    // Marks one frame of the timeline, replacing its mark of the same kind; nothing
    // without a project or for a frame outside it.
    void mark(std::int64_t frame, StudioMark::Kind kind, std::string title);
    // Removes the bookmark at the playhead, or sets one there.
    void toggleBookmark();
    // The marks' times in seconds, in list order; none without a project.
    std::vector<double> markTimes() const;
    // The marks that fall in a chapter of the story, as mark events in time order; none
    // without a project.
    std::vector<StoryGraph::Event> storyMarks(const StoryGraph::Chapter& chapter) const;
    // A project is described, no load runs and nothing failed.
    bool previewReady() const;
    // previewReady, the sound is prepared and no reference tracks are pending.
    bool ready() const;

    // The display-link pacer, made on first use by the pacer's own work; none until then.
    std::shared_ptr<DisplayLinkPacer> pacer;

    // Frame pump passes asked for so far. SEAM: the frame pump comes with the stage; until
    // then a pass only counts.
    std::uint64_t pumpPasses() const { return pumpPasses_; }

signals:
    // An observed property changed (or, for the always-notifying ones, was assigned).
    void changed(velbo::StudioModel::Property property);

private:
    static constexpr int p(Property property) { return static_cast<int>(property); }
    void didChange(int property) override;
    void pump();

    Value<bool> inspector_{*this, p(Property::inspector), false};
    std::uint64_t pumpPasses_ = 0;
};

} // namespace velbo
