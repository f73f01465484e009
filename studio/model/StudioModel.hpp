#pragma once

#include "engine/audio/AudioPlan.hpp"
#include "AudioPlayer.hpp"
#include "DisplayLinkPacer.hpp"
#include "FrameSource.hpp"
#include "FilePanels.hpp"
#include "FrameView.hpp"
#include "KeyPress.hpp"
#include "SoundOutput.hpp"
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

#include "PlaybackHooks.hpp"
#include "VisibleStrip.hpp"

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

// Made by the parts of the Studio that bring them (the library, the preview session and
// filmstrip renderer).
class FilmstripRenderer;
class LibraryBrowser;
class LibraryDesktop;
struct LibraryItem;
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

    // The one surface presenting preview frames, made with the model.
    const std::shared_ptr<FrameView> view;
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
    // The session's frames as the pump asks for them (set with the session).
    std::shared_ptr<FrameSource> frames;
    // The one sound output of the players, opened by the first player.
    std::shared_ptr<SoundOutput> soundOutput;
    std::shared_ptr<SourceEventWatcher> watcher;
    // The modal file choosers; none (every panel cancelled) until the shell or a test sets them.
    std::shared_ptr<FilePanels> panels;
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

    // The display-link pacer over the view's window, made by the first play; tests put
    // one with their own link here first.
    std::shared_ptr<DisplayLinkPacer> pacer;

    // Frame pump passes run so far.
    std::uint64_t pumpPasses() const { return pumpPasses_; }

    // Opening, closing and reloading the project (StudioModelLoad.cpp).
    // None = the built-in example. Starts watching the folder, then reloads at `at` s.
    void open(std::optional<Path> folder, std::optional<std::string> projectEntry, double at);
    // (Re)builds everything shown from the folder's files; none = the playhead's time for
    // the same project, else the time of the last open.
    void reload(std::optional<double> at);
    void close();
    // What loads and pre-renders ask of playback.
    std::shared_ptr<PlaybackHooks> playback = PlaybackHooks::plain();
    // Makes the folder watcher of open() (tests give one that cannot watch).
    std::function<std::shared_ptr<SourceEventWatcher>(const Path& folder, std::function<void()> onEvent)> makeWatcher;

    // The filmstrip's finer thumbnails and the waveforms (StudioModelStrip.cpp).
    Task<> refineStrip(VisibleStrip::Request request);
    Task<> buildWaveforms(std::vector<std::shared_ptr<StudioSound>> sounds, double duration);

    // Pre-render and cached playback (StudioModelPreRender.cpp).
    void preparePreview(bool playWhenReady);
    void cancelPreview();
    void playPrepared();
    void discardPreview();

    // The session and its frames, together.
    void setSession(std::shared_ptr<PreviewSession> newSession);

    // Playback: starts at the playhead over the timeline or the work area.
    void play(bool inWorkArea);
    // Stops playback and every wait; the sound keeps its place.
    void pause();
    // Pauses and moves the playhead (clamped to the timeline).
    void seek(std::int64_t frame);
    // Chooses, positions and starts or stops the players for timeline time `t`.
    void audio(double t, bool restart);
    // Whether a sound is heard under the monitor settings.
    bool audible(const StudioSound& sound) const;
    // Switches looping, optionally with a new work area.
    void changeLoop(bool on, std::optional<ClosedRange> range = std::nullopt);
    // A prepared player of `sound` on the model's sound output. Throws the file's error
    // and "无法准备" + lane + "音轨".
    std::shared_ptr<AudioPlayer> player(const StudioSound& sound);
    // The scene under the playhead.
    int active() const;
    // The last scene starting at most 0.0000001 s after `t`; 0 before the first.
    static int activeScene(const std::vector<RuzodiProject::Scene>& scenes, double t);
    bool playRequested() const { return playing() || waitingForCache() || waitingForSound(); }
    // Puts a rendered frame on the frame view and moves the playhead to it.
    void show(DrawnFrame frame);
    // The monitor settings (StudioModelMonitor.cpp); each ends by steering the players
    // at the playhead. Mutes or unmutes the sound's lane and ends any solo; a reference
    // sound is left alone. Solos the lane, or ends its solo, and unmutes the preview.
    void toggleMute(const StudioSound& sound);
    void toggleSolo(AudioLane lane);
    // Clears every monitor setting and restarts the players, even when nothing changed.
    void resetMonitor();
    // The lane's monitor level, limited to 0...1 (NaN is 0); a reference sound's level
    // also solos its lane unless it is soloed already.
    void setLevel(double level, const StudioSound& sound);

    // The file actions (StudioActions.cpp): the open, new-project, reference-folder and
    // export panels, and the export of a movie or a still. Only one export runs at a time:
    // save and exportTo are refused while `progress` is set.
    void choose();
    void chooseReferences();
    void create(RuzodiProject::Template kind);
    std::optional<Path> exportDestination(const std::string& name, bool still, bool selection,
                                          const std::optional<std::string>& dimensions);
    void save(bool still, bool selection);
    void exportTo(const Path& url, bool still, bool selection);
    // The export job for a project folder and entry: a movie of `frames` (none = all) or,
    // with `stillAt`, one PNG. Also exports library items that are not open.
    void exportJob(Path folder, std::optional<std::string> projectEntry, Path url, std::optional<double> stillAt,
                   std::optional<HalfOpenRange> frames);
    // Shows the last exported file in the file manager; nothing without one.
    void revealOutput();

    // The window's own keys (KeyDispatch.cpp): true when the press was handled and is to
    // be swallowed.
    bool key(const KeyPress& press);
    // One end of the work area at the playhead, looping on; nothing without a project.
    void markIn();
    void markOut();
    // To the next or previous scene or cue boundary (the last frame or 0 when none).
    void jump(bool next);

    // The project library (StudioModelLibrary.cpp): showing and leaving it, opening its
    // projects, its keys, and its actions on a project's latest movie.
    // Quick Look, revealing files and the beep; none (nothing shown) until the window sets it.
    std::shared_ptr<LibraryDesktop> desktop;
    void browse(std::optional<Path> folder);
    void chooseLibrary();
    // Hides the library and stops its browser.
    void leaveLibrary();
    // Takes its own copy: leaving the library frees the records and cards callers hold it from.
    void pick(LibraryItem item, std::optional<double> at);
    bool libraryKey(const KeyPress& press);
    void quickLook(const Path& movie);
    // Its own copy too: the save panel's event loop may rebuild the cards and records.
    void exportFromLibrary(LibraryItem item);

signals:
    // An observed property changed (or, for the always-notifying ones, was assigned).
    void changed(velbo::StudioModel::Property property);

private:
    // One render or decode the pump started.
    struct RenderJob {
        std::int64_t index = 0;
        std::shared_ptr<PreviewClip> clip;
        std::shared_ptr<FrameSource> source;
        std::uint64_t generation = 0;
        std::vector<std::int64_t> upcoming;
        bool forPlayhead = false;
        bool playback = false; // started while playing: drawn at the stage's size
    };

    static constexpr int p(Property property) { return static_cast<int>(property); }
    void didChange(int property) override;
    void tick(double now);
    void pump();
    static Task<> render(QPointer<StudioModel> model, RenderJob job);

    Value<bool> inspector_{*this, p(Property::inspector), false};
    std::uint64_t pumpPasses_ = 0;

    // Opening, closing and reloading.
    struct LoadContext;
    static Task<> load(QPointer<StudioModel> model, std::shared_ptr<LoadContext> context);
    static Task<> stripThumbs(QPointer<StudioModel> model, Path folder, std::optional<std::string> projectEntry, ProjectInfo described);
    static Task<> referenceTracks(QPointer<StudioModel> model, std::shared_ptr<LoadContext> context, ProjectInfo described);
    void soundTail(const LoadContext& context, ProjectInfo described);
    void restoreWatcherNotice();
    // Drops the shown project: its description, session, frames, players and strips.
    void forgetProject();
    // Pre-render.
    static Task<> preRender(QPointer<StudioModel> model, bool playWhenReady, ClosedRange frames, std::int64_t playhead,
                            std::int64_t pauseMark, std::int64_t revision, Path folder, std::optional<std::string> projectEntry,
                            int width);
};

} // namespace velbo
