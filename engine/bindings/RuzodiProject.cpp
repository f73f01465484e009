/*
 * Opens a project by running its modules in a new script context, then checks the default export
 * and copies its settings and scenes into plain C++ members. The order in the constructor matters:
 * host functions, render bindings and audio enter the context before the modules run, since module
 * code may call them at top level. validateFilm then stores the film object and scene length that
 * registerFonts and readScenes work from. Conversions of script values clear the exceptions they
 * cause, so a bad value shows up as NaN, an empty optional or a RuzodiError instead of a pending
 * exception.
 */
#include "RuzodiProject.hpp"
#include "Scene3DBridge.hpp"

#include "AudioHost.hpp"

#include "engine/runtime/Modules.hpp"
#include "engine/runtime/ScriptConsole.hpp"

#include "engine/base/PathGuard.hpp"
#include "engine/model/ImageResource.hpp"
#include "engine/model/PathSpec.hpp"
#include "engine/bindings/RenderBindings.hpp"
#include "engine/runtime/PaperShaders.hpp"
#include "engine/base/RuzodiError.hpp"

#include <array>
#include <cmath>
#include <system_error>

namespace velbo {

namespace fs = std::filesystem;

namespace {

// Shared by every check in validateFilm, so a missing scene list and a zero fps give the same
// text.
const char* const filmMessage = "Expected a default export from defineRuzodi with at least one scene";

// ToNumber without leaving an exception behind; NaN when the conversion throws.
double number(JSContext& js, const JSValue& value) {
    double n = value.toNumber();
    if (js.exception()) {
        js.clearException();
        return std::nan("");
    }
    return n;
}

// The exception is dropped here, so callers judge a failed conversion by the empty optional alone.
std::optional<std::string> text(JSContext& js, const JSValue& value) {
    auto s = value.toString();
    js.clearException();
    return s;
}

// ToInt32 of a length.
std::int64_t int32(double n) {
    // NaN and the infinities become 0, which callers then treat as an empty list.
    if (!std::isfinite(n)) return 0;
    // fmod keeps the sign of its input, so negative remainders are moved up into [0, 2^32) before
    // the upper half is mapped to negative values. For example 4294967297 gives 1, -1 goes through
    // 4294967295 back to -1, and 3000000000 gives -1294967296, which a length check refuses as too
    // small.
    double m = std::fmod(std::trunc(n), 4294967296.0);
    if (m < 0) m += 4294967296.0;
    return m >= 2147483648.0 ? static_cast<std::int64_t>(m - 4294967296.0) : static_cast<std::int64_t>(m);
}

} // namespace

RuzodiProject::RuzodiProject(const fs::path& directory, const std::optional<std::string>& entry) {
    audioHost_ = std::make_shared<AudioHost>();
    js_ = std::make_unique<JSContext>();
    if (!js_->ref()) throw RuzodiError("Cannot create JavaScriptCore context");
    // Before any module runs, so that top-level logging shows too.
    ScriptConsole::install(*js_);

    // The error_code overload keeps a filesystem failure from throwing; the folder is then only
    // tidied as text, without resolving links.
    std::error_code ec;
    fs::path folder = fs::weakly_canonical(directory, ec);
    if (ec) folder = directory.lexically_normal();
    // A trailing separator is cut so that the folder has one spelling: "/work/film/" becomes
    // "/work/film". The size test leaves the root "/" as it is.
    if (std::string s = folder.string(); s.size() > 1 && s.back() == '/') folder = s.substr(0, s.size() - 1);

    resources_ = std::make_unique<RenderResources>(folder);
    entry_ = entry;

    installHostFunctions(folder);
    RenderBindings::install(*js_, *resources_);
    Scene3DBridge::install(*resources_);
    PaperShaders::installProvider(*js_);
    audioHost_->install(*js_);

    auto modules = std::make_shared<Modules>(folder, *js_);
    JSValue exports = modules->open(entry);
    // Has to be read before the reset below gives up this reference to the module graph.
    compiledModules_ = modules->neededCompiler();
    modules.reset(); // the module graph is fixed from here on

    // validateFilm must come first: it sets film_, which both later steps read, and sceneLength_,
    // which bounds the loop in readScenes.
    validateFilm(exports);
    registerFonts();
    readScenes();
}

RuzodiProject::~RuzodiProject() = default;

namespace {

// A missing argument reads as "undefined", just as script would convert it, and so does one whose
// conversion yields no string. Conversion can leave an exception pending, which the calling host
// function has to clear.
std::string textArgument(std::span<const JSValue> args, size_t i) {
    return i < args.size() ? args[i].toString().value_or("undefined") : "undefined";
}

// NaN is what script gets when it converts a missing argument to a number.
double numberArgument(std::span<const JSValue> args, size_t i) {
    return i < args.size() ? args[i].toNumber() : std::nan("");
}

JSValue numbers(JSContext& js, const std::vector<double>& values) {
    std::vector<JSValue> items;
    items.reserve(values.size());
    for (double v : values) items.push_back(js.number(v));
    return js.array(items);
}

} // namespace

// Host functions report failure through their result and never throw into the script.
void RuzodiProject::installHostFunctions(const fs::path& folder) {
    JSContext& js = *js_;
    JSValue global = js.global();
    // The closures below copy this shared pointer, so the text layout lives as long as any
    // function that uses it.
    std::shared_ptr<TextLayout> text = resources_->sharedText();

    JSValue measure = js.function("__velboMeasureText", [text](JSContext& c, const JSValue&, std::span<const JSValue> args) {
        auto line = text->line(textArgument(args, 0), textArgument(args, 1), numberArgument(args, 2));
        // Cleared after all arguments are read, because converting a script object can run its own
        // toString or valueOf and throw.
        c.clearException();
        return c.number(line->width);
    });
    // One function object under two names, unlike the loop further down, which makes a separate
    // function for each prefix.
    global.setProperty("__velboMeasureText", measure);
    global.setProperty("__zqMeasureText", measure);

    global.setProperty("__velboGlyphPath", js.function("__velboGlyphPath", [text](JSContext& c, const JSValue&, std::span<const JSValue> args) {
        try {
            auto line = text->line(textArgument(args, 0), textArgument(args, 1), numberArgument(args, 2));
            std::string align = textArgument(args, 3);
            std::string baseline = textArgument(args, 4);
            c.clearException();
            Path path = line->path(0, 0, align, baseline, std::nullopt, nullptr);
            return numbers(c, path.ruzodiCommands());
        } catch (const RuzodiError&) {
            // Needed again here: line() can throw before the clearing inside the try block is
            // reached, with a conversion exception still pending.
            c.clearException();
            return c.undefined();
        }
    }));

    global.setProperty("__velboPathCommands", js.function("__velboPathCommands", [](JSContext& c, const JSValue&, std::span<const JSValue> args) {
        std::string json = textArgument(args, 0);
        c.clearException();
        auto commands = PathSpec::commands(json);
        // Text that yields no commands gives undefined, which script can tell apart from an empty
        // array.
        return commands ? numbers(c, *commands) : c.undefined();
    }));

    // Each function exists under both prefixes, for instance __velboRegisterFont and
    // __zqRegisterFont; registerFonts calls the first. The closures copy the folder, because the
    // constructor's local path is gone when script calls them later.
    for (const std::string prefix : {"__velbo", "__zq"}) {
        global.setProperty(prefix + "RegisterFont", js.function(prefix + "RegisterFont", [text, folder](JSContext& c, const JSValue&, std::span<const JSValue> args) {
            std::string family = textArgument(args, 0);
            std::string path = textArgument(args, 1);
            c.clearException();
            try {
                text->registerFont(family, PathGuard::file(folder, path));
            } catch (const RuzodiError&) {
                // A font outside the project folder is ignored.
            }
            return c.undefined();
        }));
        global.setProperty(prefix + "ImageSize", js.function(prefix + "ImageSize", [folder](JSContext& c, const JSValue&, std::span<const JSValue> args) {
            std::string source = textArgument(args, 0);
            c.clearException();
            auto size = ImageResource::dimensions(source, folder);
            return numbers(c, {static_cast<double>(size[0]), static_cast<double>(size[1])});
        }));
        std::shared_ptr<VideoLibrary> videos = resources_->sharedVideos();
        global.setProperty(prefix + "VideoProbe", js.function(prefix + "VideoProbe", [videos, folder](JSContext& c, const JSValue&, std::span<const JSValue> args) {
            std::string path = textArgument(args, 0);
            c.clearException();
            auto probe = videos->probe(folder, path);
            return numbers(c, {probe[0], probe[1], probe[2], probe[3]});
        }));
    }
}

// Works on locals and assigns the members only after the last check has passed, so a refused film
// leaves them untouched.
void RuzodiProject::validateFilm(const JSValue& exports) {
    JSContext& js = *js_;
    JSValue film = exports.property("default");
    js.clearException();
    if (!film.isObject()) throw RuzodiError(filmMessage);
    auto title = text(js, film.property("title"));
    if (!title) throw RuzodiError(filmMessage);
    std::array<double, 4> values{};
    // The order is tied to the indices of `values` used when the members are assigned; change both
    // together.
    std::array<const char*, 4> keys{"width", "height", "duration", "fps"};
    for (size_t i = 0; i < keys.size(); ++i) {
        values[i] = number(js, film.property(keys[i]));
        js.clearException();
        // The negated comparison together with isfinite refuses NaN, infinities, zero and negative
        // numbers.
        if (!std::isfinite(values[i]) || !(values[i] > 0)) throw RuzodiError(filmMessage);
    }
    // Rounds to the nearest whole frame: 2.5 s at 30 fps gives 75, while 0.01 s at 30 fps gives 0
    // and is refused. The range test protects the cast to int64 below, which would be undefined
    // for a larger product or an infinite one.
    double frames = std::round(values[2] * values[3]);
    if (!(frames > -9223372036854775808.0 && frames < 9223372036854775808.0) || frames < 1) throw RuzodiError(filmMessage);
    JSValue scenes = film.property("scenes");
    js.clearException();
    if (!scenes.isArray()) throw RuzodiError(filmMessage);
    std::int64_t length = int32(number(js, scenes.property("length")));
    if (length < 1) throw RuzodiError(filmMessage);
    // Looked up once the modules have run and kept in evaluate_, so script that reassigns the
    // global later does not change what frame() calls.
    JSValue evaluate = js.global().property("__velboEvalFrame");
    js.clearException();
    if (!evaluate.isObject()) throw RuzodiError(filmMessage);

    film_ = film;
    title_ = *title;
    width_ = values[0];
    height_ = values[1];
    duration_ = values[2];
    fps_ = values[3];
    frameCount_ = static_cast<std::int64_t>(frames);
    evaluate_ = evaluate;
    sceneLength_ = length;
}

void RuzodiProject::registerFonts() {
    JSContext& js = *js_;
    JSValue fonts = film_.property("fonts");
    js.clearException();
    // Fonts are optional, and a value that is not an array counts as none.
    if (!fonts.isArray()) return;
    JSValue registerFont = js.global().property("__velboRegisterFont");
    std::int64_t n = int32(number(js, fonts.property("length")));
    for (std::int64_t i = 0; i < n; ++i) {
        JSValue font = fonts.at(static_cast<unsigned>(i));
        JSValue family = font.property("family");
        JSValue src = font.property("src");
        js.clearException();
        // An unusable entry is skipped and the rest still register; only scenes and film settings
        // can make opening fail here.
        if (!family.isString() || !src.isString() || !registerFont.isFunction()) continue;
        std::array<JSValue, 2> args{family, src};
        // Goes through the script global, so a replacement installed by the modules is the one
        // called. Its exceptions are dropped.
        registerFont.call(args);
        js.clearException();
    }
}

// Keeps the list order, so scenes_[i] describes element i of the film's `scenes`; cuePoints relies
// on that match.
void RuzodiProject::readScenes() {
    JSContext& js = *js_;
    JSValue list = film_.property("scenes");
    for (std::int64_t i = 0; i < sceneLength_; ++i) {
        auto invalid = [&] { return RuzodiError("Invalid scene at index " + std::to_string(i)); };
        JSValue element = list.at(static_cast<unsigned>(i));
        js.clearException();
        if (!element.isObject()) throw invalid();
        auto id = text(js, element.property("id"));
        auto name = text(js, element.property("name"));
        double start = number(js, element.property("start"));
        double duration = number(js, element.property("duration"));
        js.clearException();
        // A start of 0 is valid but a duration of 0 is not. One bad scene fails the whole opening,
        // named by its zero-based index.
        if (!id || !name || !std::isfinite(start) || start < 0 || !std::isfinite(duration) || !(duration > 0)) throw invalid();
        scenes_.push_back(Scene{*id, *name, start, duration});
    }
}

fs::path RuzodiProject::asset(const std::string& path) const {
    return PathGuard::file(resources_->directory(), path);
}

// Uses only the copied members, so it runs no script and cannot meet a script exception.
nlohmann::json RuzodiProject::encode() const {
    nlohmann::json scenes = nlohmann::json::array();
    for (const Scene& s : scenes_)
        scenes.push_back({{"id", s.id}, {"name", s.name}, {"start", s.start}, {"duration", s.duration}});
    return {{"title", title_}, {"width", width_},           {"height", height_}, {"duration", duration_},
            {"fps", fps_},     {"frameCount", frameCount_}, {"scenes", scenes}};
}

} // namespace velbo
