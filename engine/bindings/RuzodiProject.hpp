#pragma once

#include "engine/runtime/JSContext.hpp"

#include "engine/audio/AudioPlan.hpp"
#include "engine/render2d/RenderResources.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velbo {

class AudioHost;

// An opened project: its script context with the project's modules evaluated, the
// validated default export (the film) and its render resources. One owner; used on
// one thread at a time.
class RuzodiProject {
public:
    struct Scene {
        std::string id;
        std::string name;
        double start = 0;
        double duration = 0;
    };
    struct Cue {
        std::string name;
        double time = 0;
        std::optional<double> end;
    };
    struct Tempo {
        double bpm = 0;
        double offset = 0;
        double perBar = 0;
    };
    struct SpokenLine {
        std::string text;
        double start = 0;
        double end = 0;
    };

    // The built-in project templates, in this order.
    enum class Template { dot, ruby, pulse };
    static const std::array<Template, 3>& allTemplates();
    static std::string_view name(Template value);
    // Exactly "dot", "ruby" or "pulse".
    static std::optional<Template> templateNamed(std::string_view text);

    // Copies a template out of the engine bundle to `at`, which must not exist yet,
    // then adds velbo.d.ts and tsconfig.json. Nothing is rolled back on failure.
    static void create(const std::filesystem::path& at, Template value);
    // The bundle's Examples/Pulse folder, opened in place as the built-in example;
    // none when the bundle has no Examples folder.
    static std::optional<std::filesystem::path> studioExample();

    RuzodiProject(const std::filesystem::path& directory, const std::optional<std::string>& entry);
    ~RuzodiProject();
    RuzodiProject(const RuzodiProject&) = delete;
    RuzodiProject& operator=(const RuzodiProject&) = delete;

    const std::string& title() const { return title_; }
    double width() const { return width_; }
    double height() const { return height_; }
    double duration() const { return duration_; }
    double fps() const { return fps_; }
    std::int64_t frameCount() const { return frameCount_; }
    const std::vector<Scene>& scenes() const { return scenes_; }
    size_t sceneCount() const { return scenes_.size(); }
    const std::optional<std::string>& entry() const { return entry_; }
    RenderResources& resources() { return *resources_; }
    JSContext& context() { return *js_; }
    // The script audio bridge: the graphs the script made and score synthesis.
    AudioHost& audioHost() { return *audioHost_; }
    // The entry's default export.
    const JSValue& film() const { return film_; }
    // Whether opening needed the TypeScript compiler (every module missed the compiled cache otherwise).
    bool compiledModules() const { return compiledModules_; }

    // Frames and their text.
    JSValue frame(double t);
    std::string frameJSON(double t);
    std::string jsonText(const JSValue& value, const std::string& source);
    // The text of a frame being drawn at `scale` (the script sees __velboRendering and
    // __velboRenderScale); the renderer calls it inside the frame scope it opened.
    std::string drawing(double t, double scale);

    // Validation of frame descriptions; `cancel` is looked at between frames. At most
    // `maxCheckedFrames` at once (an hour at 240 fps is 864000): "Cannot check more than 1000000 frames".
    static constexpr std::int64_t maxCheckedFrames = 1000000;
    void check(const std::atomic<bool>* cancel = nullptr);
    void check(std::int64_t from, std::int64_t to, const std::atomic<bool>* cancel = nullptr);

    std::vector<Cue> cuePoints();
    std::optional<Tempo> tempo();
    std::vector<SpokenLine> spokenLines();
    std::filesystem::path asset(const std::string& path) const;

    // The project's sound as one plan, the only way full plans are made. The programme
    // plan (`reference` false) has the film's `audio` tracks, its `sfx`, the synthesised
    // lanes and, for all lanes, the `sound.master` targets; the reference plan has the
    // `referenceAudio` tracks (and `narrationAudio` when no reference track is a
    // voice), looked for in `referenceRoot` too, and synthesised lanes only with
    // `synthesize` when the film's sound is the reference. `role` keeps one lane.
    // Throws the decoding errors of the film's lists and the plan builder's errors.
    AudioPlan audioPlan(bool reference = false, const std::optional<std::filesystem::path>& referenceRoot = std::nullopt,
                        std::optional<AudioLane> role = std::nullopt, bool synthesize = false,
                        const std::atomic<bool>* cancel = nullptr);
    // The programme's sound is synthesised: `soundReference` is falsy and `sound` an object.
    bool requiresScoreRendering();
    // `referenceAudio` or else `narrationAudio` is a non-empty array.
    bool hasReferenceClips();
    // The `synthesis` lanes when the film's sound is the reference; else none.
    std::vector<AudioLane> referenceScores();

    // The metadata `inspect --json` prints.
    nlohmann::json encode() const;

private:
    void installHostFunctions(const std::filesystem::path& folder);
    void validateFilm(const JSValue& exports);
    void registerFonts();
    void readScenes();
    // A film list read as JSON text: empty when absent or not an array.
    std::optional<nlohmann::json> filmList(const std::string& key);
    // A film list as a parsed document; null when absent or not an array.
    std::shared_ptr<const JSONDocument> filmDocument(const std::string& key);
    std::vector<AudioTrack> filmTracks(const std::string& key);
    std::vector<AudioLane> synthesisLanes();
    // The clips the script's audio runtime renders from `sound` for the lanes the film
    // lists in `synthesis` (only `role` when given), rendered by the script audio bridge.
    std::vector<AudioPlan::Clip> synthesize(const JSValue& sound, std::optional<AudioLane> role,
                                            const std::atomic<bool>* cancel);

    // Declared first so it is destroyed last, after every script value below.
    std::unique_ptr<JSContext> js_;
    std::shared_ptr<AudioHost> audioHost_;
    std::string title_;
    double width_ = 0;
    double height_ = 0;
    double duration_ = 0;
    double fps_ = 0;
    std::int64_t frameCount_ = 0;
    std::vector<Scene> scenes_;
    std::unique_ptr<RenderResources> resources_;
    std::optional<std::string> entry_;
    JSValue film_;
    JSValue evaluate_;
    std::int64_t sceneLength_ = 0;
    bool compiledModules_ = false;
};

} // namespace velbo
