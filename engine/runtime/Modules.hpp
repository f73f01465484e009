#pragma once

#include "JSContext.hpp"
#include "TSXCompiler.hpp"

#include "engine/base/Sha256.hpp"

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velbo {

// The CommonJS loader of one project open: resolves specifiers, transpiles through
// the process-wide compiled cache, and evaluates every module once in the project's
// context, static imports first. It lives only while the project opens; `require`
// calls made later fail.
class Modules : public std::enable_shared_from_this<Modules> {
public:
    // `root` must already be canonical; `js` outlives the loader.
    Modules(std::filesystem::path root, JSContext& js);

    // The one guard for project-relative paths: `url` with links resolved and
    // standardised, refused unless it lies strictly inside `root`.
    static std::filesystem::path file(const std::filesystem::path& url, const std::filesystem::path& root);

    // Script-library id -> its source pieces (sdk/<piece>.ts in the engine bundle).
    static const std::map<std::string, std::vector<std::string>, std::less<>>& sdk();

    // The compiled-cache key of a source under a file name: SHA-256 of name, NUL, source.
    static Digest compiledKey(const std::string& source, const std::string& filename);
    // The source of a script-library id (its pieces joined by "\n") and its file name
    // (the first piece with ".ts"); throws "Missing SDK module <piece>".
    static std::pair<std::string, std::string> sdkSource(const std::vector<std::string>& pieces);

    std::string resolve(std::string_view specifier, const std::optional<std::string>& importer) const;
    JSValue load(std::string_view specifier, const std::optional<std::string>& importer);

    // Runs the project's code: stage settings, file host functions, the JSX factory,
    // the entry module, film glue and narration. Returns the entry's exports.
    JSValue open(const std::optional<std::string>& entry);

    bool nestedEntry() const { return nestedEntry_; }
    JSContext& context() { return js_; }
    // The exports of a module already loaded in this open.
    std::optional<JSValue> cached(std::string_view id) const;
    const std::filesystem::path& root() const { return root_; }
    // Whether this open needed the TypeScript compiler.
    bool neededCompiler() const { return neededCompiler_; }

private:
    std::shared_ptr<const TSXCompiler::Module> compiled(const std::string& source, const std::string& filename);
    void readSettings();
    void installFileFunctions();
    void glueFilm(const JSValue& film, const std::string& entryName);
    void attachNarration(const JSValue& film, const std::string& entryName);

    std::filesystem::path root_;
    JSContext& js_;
    bool neededCompiler_ = false;
    std::map<std::string, JSValue> cache_; // ordered by code point, as the film glue wants
    bool nestedEntry_ = false;
};

} // namespace velbo
