// Opening a project's code: settings, file host functions, the JSX factory, the
// entry module, and what the film learns from well-known exports.
#include "Modules.hpp"

#include "engine/base/FileData.hpp"
#include "engine/base/PathGuard.hpp"
#include "engine/base/RuzodiError.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <cmath>
#include <system_error>

namespace velbo {

namespace fs = std::filesystem;

namespace {


// Tempo from a CLOCK export and chapters from TIMELINE, TL or CHAPTERS; later
// modules overwrite what earlier ones set.
constexpr std::string_view filmGlueText = R"JS((function (film, modules) {
  for (const mod of modules) {
    const clock = mod.CLOCK;
    if (clock !== undefined && clock !== null && typeof clock.beatSec === "number" && isFinite(clock.beatSec) &&
        clock.beatSec > 0 && typeof clock.offset === "number" && isFinite(clock.offset)) {
      const perBar = clock.beatsPerBar === null || clock.beatsPerBar === undefined ? 4 : clock.beatsPerBar;
      film.tempo = { bpm: clock.bpm, offset: clock.offset, perBar };
    }
    let spec = mod.TIMELINE;
    if (spec === null || spec === undefined) spec = mod.TL;
    if (spec === null || spec === undefined) spec = mod.CHAPTERS;
    if (spec === null || spec === undefined) continue;
    if (!Array.isArray(spec.chapters)) continue;
    if (typeof spec.duration !== "number" || !(Math.abs(spec.duration - film.duration) < 0.05)) continue;
    film.chapters = spec.chapters
      .filter((c) => c && c.name && typeof c.start === "number" && isFinite(c.start) &&
                     typeof c.end === "number" && c.end > c.start)
      .map((c) => ({ name: String(c.name), time: c.start, end: c.end }));
  }
}))JS";

// project.meta decoded strictly: a key of the wrong type makes the whole file count as absent.
struct Settings {
    // Any length is kept here; readSettings uses the size only when it has exactly two positive
    // values.
    std::optional<std::vector<double>> size;
    std::optional<double> renderingFps;
    std::optional<double> previewFps;
};

// Returns nullopt when the text is not a JSON object or a key read here has the wrong type. Absent
// and null keys are fine and leave their field unset, so {} decodes to empty settings.
std::optional<Settings> decodeSettings(const std::string& text) {
    nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
    Settings settings;
    // Has three outcomes: a null pointer inside the optional for an absent or null section, a
    // pointer into doc for an object, and nullopt for any other type. The pointers are valid only
    // while doc lives.
    auto object = [&](const char* key) -> std::optional<const nlohmann::json*> {
        auto it = doc.find(key);
        if (it == doc.end() || it->is_null()) return nullptr;
        if (!it->is_object()) return std::nullopt;
        return &*it;
    };
    // False means a wrong type; an absent or null key counts as success and leaves out untouched.
    auto number = [](const nlohmann::json& parent, const char* key, std::optional<double>& out) {
        auto it = parent.find(key);
        if (it == parent.end() || it->is_null()) return true;
        if (!it->is_number()) return false;
        out = it->get<double>();
        return true;
    };
    auto shared = object("shared");
    auto rendering = object("rendering");
    auto preview = object("preview");
    // This tests the optionals, not the pointers in them: an absent section passes here and is
    // skipped by the dereferenced checks below.
    if (!shared || !rendering || !preview) return std::nullopt;
    if (*shared) {
        auto it = (*shared)->find("size");
        if (it != (*shared)->end() && !it->is_null()) {
            if (!it->is_array()) return std::nullopt;
            std::vector<double> size;
            for (const auto& v : *it) {
                if (!v.is_number()) return std::nullopt;
                size.push_back(v.get<double>());
            }
            settings.size = size;
        }
    }
    if (*rendering && !number(**rendering, "fps", settings.renderingFps)) return std::nullopt;
    if (*preview && !number(**preview, "fps", settings.previewFps)) return std::nullopt;
    return settings;
}

} // namespace

// Publishes the stage size and frame rate as script globals. When the file cannot be read or
// decoded, it sets none of them and opening goes on.
void Modules::readSettings() {
    std::optional<Settings> settings;
    try {
        fs::path meta = file(root_ / "project.meta", root_);
        settings = decodeSettings(FileData::read(meta));
    } catch (const RuzodiError&) {
        return;
    }
    if (!settings) return;
    JSValue global = js_.global();
    // The size is taken as a pair or not at all: [1920, 1080] sets width 1920 and height 1080,
    // while [1920] sets neither and still lets the frame rate through.
    if (settings->size && settings->size->size() == 2 && (*settings->size)[0] > 0 && (*settings->size)[1] > 0) {
        global.setProperty("__velboStageW", js_.number((*settings->size)[0]));
        global.setProperty("__velboStageH", js_.number((*settings->size)[1]));
    }
    // The preview rate counts only when no rendering rate is given; the check for a positive value
    // comes after that choice.
    std::optional<double> fps = settings->renderingFps ? settings->renderingFps : settings->previewFps;
    if (fps && *fps > 0) global.setProperty("__velboStageFPS", js_.number(*fps));
}

void Modules::installFileFunctions() {
    // They hold the folder, not the loader: frames may read assets at any time.
    fs::path root = root_;
    JSValue global = js_.global();
    global.setProperty("__zqFileExists", js_.function("__zqFileExists", [root](JSContext& js, const JSValue&, std::span<const JSValue> args) {
        // A call without arguments looks up the name "undefined", as JavaScript would convert the
        // missing value.
        std::string path = args.empty() ? "undefined" : args[0].toString().value_or("undefined");
        try {
            // With the error code, a file system error reads as false instead of throwing. A path
            // that PathGuard refuses ends in the catch below with the same answer.
            std::error_code ec;
            return js.boolean(fs::exists(PathGuard::file(root, path), ec));
        } catch (const RuzodiError&) {
            return js.boolean(false);
        }
    }));
    // Unlike the existence check, this catches nothing, so a refused path or a failed read leaves
    // the function as an error rather than as an empty text.
    JSValue readAsset = js_.function("__velboReadAssetText", [root](JSContext& js, const JSValue&, std::span<const JSValue> args) {
        std::string path = args.empty() ? "undefined" : args[0].toString().value_or("undefined");
        return js.string(FileData::readText(PathGuard::file(root, path)));
    });
    // Both global names share one function object.
    global.setProperty("__velboReadAssetText", readAsset);
    global.setProperty("__zqReadAssetText", readAsset);
}

// Runs the glue script over the film and the exports of the modules loaded so far, so it must come
// after the entry has loaded. Chapters are taken only from a timeline whose duration lies within
// 0.05 of the film's: for a film of 60, 60.04 is accepted and 60.1 is not.
void Modules::glueFilm(const JSValue& film, const std::string& entryName) {
    JSValue glue = js_.checked(js_.evaluate(filmGlueText), entryName);
    std::vector<JSValue> list;
    // Ids that start with "velbo" are left out, so a library module's exports cannot set the tempo
    // or chapters. The cache's iteration order decides which of several modules comes last and
    // wins.
    for (const auto& [id, exports] : cache_)
        if (!id.starts_with("velbo") && exports.isObject()) list.push_back(exports);
    std::array<JSValue, 2> args{film, js_.array(list)};
    js_.checked(glue.call(args), entryName);
}

// Hands the NARRATION export to the script function __velboAttachFilm. It acts only if
// src/narration.ts was loaded along with the entry, and it leaves a film that already has a spoken
// property alone.
void Modules::attachNarration(const JSValue& film, const std::string& entryName) {
    auto it = cache_.find("src/narration.ts");
    if (it == cache_.end()) return;
    JSValue narration = it->second.property("NARRATION");
    JSValue attach = js_.global().property("__velboAttachFilm");
    // Reading a property can run a getter that throws; such an exception is dropped here so that
    // it does not surface in a later call.
    js_.clearException();
    if (!narration.isObject() || !film.isObject() || film.hasProperty("spoken") || !attach.isObject()) return;
    JSValue options = js_.object();
    options.setProperty("narration", narration);
    std::array<JSValue, 3> args{film, options, js_.boolean(nestedEntry_)};
    js_.checked(attach.call(args), entryName);
}

// Prepares the globals, loads the entry and returns its exports. The film steps run only when the
// default export is an object; otherwise the exports come back as they are.
JSValue Modules::open(const std::optional<std::string>& entry) {
    nestedEntry_ = false;
    if (entry) {
        int pieces = 0;
        size_t start = 0;
        // Counts the path's pieces, skipping empty ones and ".": "./project.tsx" has one and is
        // not nested, "films//a.tsx" has two and is. A trailing slash leaves start equal to the
        // size, which substr still accepts and turns into an empty piece.
        while (start <= entry->size()) {
            size_t slash = entry->find('/', start);
            std::string piece = entry->substr(start, slash == std::string::npos ? std::string::npos : slash - start);
            if (!piece.empty() && piece != ".") ++pieces;
            if (slash == std::string::npos) break;
            start = slash + 1;
        }
        nestedEntry_ = pieces > 1;
    }

    // Settings and file functions go in before any module is loaded, because a module's top-level
    // code may already use them.
    readSettings();
    installFileFunctions();

    // Transpiled JSX calls __jsx and __Fragment as plain global names, so both must exist before
    // the entry runs.
    JSValue jsx = load("velbo/_jsx", std::nullopt);
    js_.global().setProperty("__jsx", jsx.property("__jsx"));
    js_.global().setProperty("__Fragment", jsx.property("__Fragment"));
    js_.clearException();

    std::string entryName;
    std::error_code ec;
    // A given entry is taken without an existence check; otherwise project.tsx wins over
    // project.ts when both exist.
    if (entry) entryName = *entry;
    else if (fs::exists(root_ / "project.tsx", ec)) entryName = "project.tsx";
    else if (fs::exists(root_ / "project.ts", ec)) entryName = "project.ts";
    else throw RuzodiError("No project.tsx or project.ts in " + root_.string());

    JSValue exports = load("./" + entryName, std::nullopt);
    JSValue film = exports.property("default");
    js_.clearException();
    if (film.isObject()) {
        glueFilm(film, entryName);
        attachNarration(film, entryName);
    }
    return exports;
}

} // namespace velbo
