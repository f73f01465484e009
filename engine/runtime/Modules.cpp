/*
 * Turns import specifiers into module ids and runs each module once in the project's script
 * context. `load` resolves the id, gets the compiled code, loads the static imports, evaluates the
 * code inside a function taking `require` and `exports`, and finally applies the kit patches. The
 * id, a library name or a path relative to the root, is the key of `cache_`, which nested loads
 * and `require` calls share. Compiled code has a separate lookup in `compiled`, keyed by file name
 * and source.
 */
#include "Modules.hpp"

#include "CompiledCache.hpp"
#include "KitPatches.hpp"
#include "ModuleDiskCache.hpp"
#include "PrecompiledModules.hpp"

#include "engine/base/ErrorText.hpp"
#include "engine/base/FileData.hpp"
#include "engine/base/PathGuard.hpp"
#include "engine/base/ResourceBundle.hpp"
#include "engine/base/RuzodiError.hpp"
#include "engine/base/Sha256.hpp"

#include <array>
#include <tuple>
#include <system_error>

namespace velbo {

namespace fs = std::filesystem;

namespace {


} // namespace

Modules::Modules(fs::path root, JSContext& js) : root_(std::move(root)), js_(js) {}

// The order of the pieces matters: `sdkSource` joins them in this order into one source, and the
// first one names the file.
const std::map<std::string, std::vector<std::string>, std::less<>>& Modules::sdk() {
    static const std::map<std::string, std::vector<std::string>, std::less<>> table{
        {"velbo", {"core"}},
        {"velbo/kit", {"kit", "kit_composer", "kit_ruby"}},
        {"velbo/_jsx", {"jsx_runtime"}},
        {"velbo/_scene2d", {"scene2d_core", "scene2d_nodes", "canvas_ops", "records", "batches", "scene2d_layout"}},
        {"velbo/_painter2d", {"painter2d"}},
        {"velbo/_gpu", {"gpu"}},
        {"velbo/_paper", {"paper"}},
        {"velbo/_world3d", {"world3d"}},
        {"velbo/_audio/math", {"audio_math"}},
        {"velbo/_audio/util", {"audio_util"}},
        {"velbo/_audio/stage", {"audio_stage"}},
        {"velbo/_audio/voices", {"audio_voices"}},
        {"velbo/_audio/sfx", {"audio_sfx"}},
        {"velbo/_audio/foley", {"audio_foley"}},
        {"velbo/_audio/ducking", {"audio_ducking"}},
    };
    return table;
}

fs::path Modules::file(const fs::path& url, const fs::path& root) { return PathGuard::inside(url, root); }

std::string Modules::resolve(std::string_view specifier, const std::optional<std::string>& importer) const {
    std::string s(specifier);
    // The suffix is dropped before any lookup, so `./a.tsx?scene` and `./a.tsx` are the same
    // module.
    if (s.ends_with("?scene")) s.resize(s.size() - 6);
    if (s == "zq:ruzodi") return "velbo";
    if (s == "zq:ruzodi/kit") return "velbo/kit";
    const auto& table = sdk();
    if (table.count(s)) {
        // The private ids open only to the engine itself, which passes no importer, and to other
        // library modules. Project code may import just `velbo` and `velbo/kit`.
        if (!importer || table.count(*importer) || s == "velbo" || s == "velbo/kit") return s;
        throw RuzodiError("Private SDK module: " + ErrorText::shown(s));
    }
    if (!s.starts_with("./") && !s.starts_with("../")) throw RuzodiError("Unsupported import: " + ErrorText::shown(s));

    // Relative specifiers start from the importer's folder, or from the root when there is no
    // importer.
    fs::path base = importer ? (root_ / *importer).parent_path() : root_;
    fs::path t = base / s;
    std::vector<fs::path> candidates{t};
    std::string ext = t.extension().string();
    // The first existing file wins. From `scenes/main.tsx`, `./intro` tries `scenes/intro`, then
    // `.tsx`, `.ts`, `.jsx`, `.js`, and then the index files in a folder of that name. A `.js`
    // specifier whose file is missing falls back to the TypeScript source beside it.
    if (ext.empty()) {
        for (const char* e : {".tsx", ".ts", ".jsx", ".js"}) candidates.emplace_back(t.string() + e);
        candidates.push_back(t / "index.tsx");
        candidates.push_back(t / "index.ts");
    } else if (ext == ".js") {
        candidates.push_back(fs::path(t).replace_extension(".tsx"));
        candidates.push_back(fs::path(t).replace_extension(".ts"));
    }
    for (const fs::path& candidate : candidates) {
        fs::path c = file(candidate, root_);
        std::error_code ec;
        // Cuts off the root and its slash: with root `/p/app`, `/p/app/src/a.ts` loses 7
        // characters and becomes `src/a.ts`. This relies on the root being canonical, like the
        // path returned by `file`. Since links are resolved first, two spellings of one file share
        // one id.
        if (fs::is_regular_file(c, ec)) return c.string().substr(root_.string().size() + 1);
    }
    throw RuzodiError("Module not found: " + ErrorText::shown(s));
}

// The NUL marks where the name ends; without it, name `a.ts` with source `x` and name `a.t` with
// source `sx` would give the same key.
Digest Modules::compiledKey(const std::string& source, const std::string& filename) {
    std::string keyText = filename;
    keyText += '\0';
    keyText += source;
    return Sha256::digest(keyText);
}

std::pair<std::string, std::string> Modules::sdkSource(const std::vector<std::string>& pieces) {
    std::string source;
    for (const std::string& piece : pieces) {
        auto url = ResourceBundle::engine().url(piece, "ts", "sdk");
        if (!url) throw RuzodiError("Missing SDK module " + piece);
        // Compares addresses to spot the first piece, so the newline goes only between pieces.
        if (&piece != &pieces.front()) source += "\n";
        source += FileData::readText(*url);
    }
    return {source, pieces.front() + ".ts"};
}

// Asks the cheapest source first: memory, the bundled library code, the disk, and the compiler
// last. A hit further down is copied into memory, so the next request for the same key stops
// there.
std::shared_ptr<const TSXCompiler::Module> Modules::compiled(const std::string& source, const std::string& filename) {
    Digest key = compiledKey(source, filename);
    auto& cache = CompiledCache::shared();
    if (auto hit = cache.find(key)) return hit;
    // The library's pieces were compiled when velbo was built.
    if (auto ahead = PrecompiledModules::bundled().find(key)) {
        cache.store(key, ahead);
        return ahead;
    }
    // Then what an earlier run compiled; a syntax error throws and is never kept.
    auto& disk = ModuleDiskCache::shared();
    if (auto kept = disk.find(key)) {
        cache.store(key, kept);
        return kept;
    }
    // Set before compiling, so an open whose compile fails also counts as having needed the
    // compiler.
    neededCompiler_ = true;
    auto module = TSXCompiler::sharedModule(source, filename);
    cache.store(key, module);
    disk.store(key, *module);
    return module;
}

std::optional<JSValue> Modules::cached(std::string_view id) const {
    auto it = cache_.find(std::string(id));
    if (it == cache_.end()) return std::nullopt;
    return it->second;
}

JSValue Modules::load(std::string_view specifier, const std::optional<std::string>& importer) {
    std::string id = resolve(specifier, importer);
    if (auto it = cache_.find(id); it != cache_.end()) return it->second;

    std::string source;
    std::string filename;
    const auto& table = sdk();
    if (auto row = table.find(id); row != table.end()) {
        std::tie(source, filename) = sdkSource(row->second);
    } else {
        source = FileData::readText(root_ / id);
        std::string ext = fs::path(id).extension().string();
        if (ext == ".json") {
            // The script's own `JSON.parse` makes the value, so importers get ordinary script
            // objects. JSON is cached only once parsed, and never reaches the compiler or the kit
            // patches.
            JSValue parse = js_.global().property("JSON").property("parse");
            std::array<JSValue, 1> args{js_.string(source)};
            JSValue value = js_.checked(parse.call(args, js_.global().property("JSON")), id);
            cache_[id] = value;
            return value;
        }
        if (ext != ".ts" && ext != ".tsx" && ext != ".js" && ext != ".jsx") throw RuzodiError("Unsupported source: " + ErrorText::shown(id));
        filename = id;
    }

    auto module = compiled(source, filename);
    JSValue exports = js_.checked(js_.object(), id);
    // Cached before the imports load and the code runs, which is what ends import cycles: if `a`
    // imports `b` and `b` imports `a`, the inner load of `a` returns this object, still being
    // filled, instead of recursing forever.
    cache_[id] = exports;
    for (const std::string& import : module->imports) load(import, id);

    // The newline before the closing brace matters: if the code ends in a `//` comment, the
    // wrapper's end would otherwise become part of it. The async form returns a `state` object,
    // because its outcome reaches this side only through `done` or `error`.
    std::string wrapper = module->async
        ? "(function(require,exports){const state={}; (async()=>{\n" + module->code +
              "\n})().then(()=>state.done=true,e=>state.error=String(e));return state;})"
        : "(function(require, exports) {\n" + module->code + "\n})";
    JSValue function = js_.checked(js_.evaluate(wrapper, filename), id);

    // A weak pointer keeps the script function from holding the loader alive. It also means the
    // loader must be owned by a `shared_ptr`, or `lock` finds nothing.
    std::weak_ptr<Modules> weak = weak_from_this();
    JSValue require = js_.function("require", [weak, id](JSContext&, const JSValue&, std::span<const JSValue> args) {
        auto modules = weak.lock();
        if (!modules) throw RuzodiError("Only imports at project open are supported");
        std::string name = args.empty() ? "undefined" : args[0].toString().value_or("undefined");
        // Passing this module's id as importer makes its `require` paths relative to its own
        // folder.
        return modules->load(name, id);
    });
    std::array<JSValue, 2> args{require, exports};
    JSValue state = js_.checked(function.call(args), id);

    if (module->async) {
        // The promise must have settled by now. An `await` that is still waiting leaves neither
        // `done` nor `error` and ends in the last throw.
        JSValue done = state.property("done");
        if (!(done.isBoolean() && done.toBool())) {
            if (state.hasProperty("error")) {
                auto text = state.property("error").toString();
                js_.clearException();
                throw RuzodiError(id + ": " + (text ? *text : "Async load failed"));
            }
            throw RuzodiError(id + ": Unresolved top-level await");
        }
    }
    // Runs after the module's code, when its exports are filled in, and before `load` returns them
    // to the importer.
    KitPatches::apply(*this, id, source, exports);
    return exports;
}

} // namespace velbo
