/*
 * Reads the guide files of the Studio skill and serves them as MCP resources or, through guide and
 * tool, as plain text to clients without skill support. The constructor throws on a missing or
 * malformed file; load turns that into a stored message, which tool later raises as an error. The
 * order of files_ follows paths and carries meaning: the file with the front matter comes first,
 * the two references after it. Lookups compare whole URIs or paths with this fixed set and do not
 * go back to the disk.
 */
#include "StudioSkill.hpp"

#include "StudioMCPControls.hpp"

#include "engine/base/FileData.hpp"
#include "engine/base/ResourceBundle.hpp"
#include "engine/base/RuzodiError.hpp"
#include "engine/base/Sha256.hpp"
#include "engine/base/Utf8.hpp"

#include <system_error>

namespace velbo {

namespace {

using json = nlohmann::json;

// Joins without escaping, so the paths must already be fit for a URI.
std::string fileURI(const std::string& path) { return std::string(StudioSkill::root) + "/" + path; }

// "references/a.md" gives "a.md"; a path without a slash comes back whole.
std::string lastComponent(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The description of the front matter's four lines; lines end at LF only, so a CR
// stays part of its line and fails the exact comparisons.
std::string frontMatter(std::string_view text) {
    // Text that runs out of LFs adds its remainder as the last line, so a closing "---" at the
    // very end of the file still counts.
    std::vector<std::string_view> lines;
    while (lines.size() < 4) {
        auto lf = text.find('\n');
        if (lf == std::string_view::npos) {
            lines.push_back(text);
            break;
        }
        lines.push_back(text.substr(0, lf));
        text.remove_prefix(lf + 1);
    }
    constexpr std::string_view prefix = "description: ";
    // The count is tested first because the other conditions index the lines. A description with
    // nothing after its prefix is refused too.
    if (lines.size() < 4 || lines[0] != "---" || lines[1] != "name: velbo-studio" || !lines[2].starts_with(prefix) ||
        lines[2].size() <= prefix.size() || lines[3] != "---")
        throw RuzodiError("Invalid Studio SKILL.md frontmatter");
    return std::string(lines[2].substr(prefix.size()));
}

} // namespace

StudioSkill::StudioSkill(const std::filesystem::path& skills) {
    std::error_code ec;
    // With the error code, a path that cannot be examined reads as missing instead of throwing a
    // filesystem error.
    if (skills.empty() || !std::filesystem::is_directory(skills, ec)) throw RuzodiError("Missing Studio skills");
    for (const char* path : paths) {
        std::string bytes = FileData::read(skills / "velbo-studio" / path);
        if (!Utf8::valid(bytes)) throw RuzodiError("Skill file must be UTF-8");
        // Hashes the bytes as read, and has to run before they are moved into the File below.
        std::string digest = "sha256:" + Sha256::hex(Sha256::digest(bytes));
        files_.push_back(File{path, std::move(bytes), std::move(digest)});
    }
    description_ = frontMatter(files_[0].text);
}

// The result holds either a skill or the reason there is none, so callers test skill before using
// it.
StudioSkill::Loaded StudioSkill::load(const std::filesystem::path& skills) {
    try {
        return Loaded{StudioSkill(skills), {}};
    } catch (const std::exception& error) {
        return Loaded{std::nullopt, error.what()};
    }
}

const StudioSkill::Loaded& StudioSkill::bundled() {
    // Runs on the first call and is kept for the life of the process, a failure included: files
    // repaired later are not picked up.
    static const Loaded loaded = [] {
        const auto& bundleRoot = ResourceBundle::studio().root();
        // An empty root is passed on as it is, so the constructor reports missing skills;
        // appending to it would give a relative path, looked up in the working directory.
        return load(bundleRoot.empty() ? bundleRoot : bundleRoot / "Skills");
    }();
    return loaded;
}

// Size is in bytes, and size and digest describe the same text that content returns.
json StudioSkill::entry() const {
    json resources = json::array();
    for (const File& file : files_)
        resources.push_back({{"uri", fileURI(file.path)}, {"size", file.text.size()}, {"digest", file.digest}});
    return {{"uri", uri},
            {"frontmatter", {{"name", "velbo-studio"}, {"description", description_}}},
            {"resources", std::move(resources)}};
}

json StudioSkill::resource(const File& file) const {
    std::string fileUri = fileURI(file.path);
    json object = {{"uri", fileUri}, {"name", lastComponent(file.path)}, {"mimeType", "text/markdown"},
                   {"size", file.text.size()}};
    // The main file is presented under the skill's name, the one frontMatter insists on, rather
    // than its file name.
    if (fileUri == uri) {
        object["name"] = "velbo-studio";
        object["description"] = description_;
    }
    return object;
}

json StudioSkill::resources() const {
    json all = json::array();
    for (const File& file : files_) all.push_back(resource(file));
    return all;
}

// Knows two directories, matched exactly, so a trailing slash finds nothing. The listing is
// written out by index and has to follow any change to paths.
std::optional<json> StudioSkill::directory(std::string_view at) const {
    std::string references = std::string(root) + "/references";
    if (at == root)
        return json::array({resource(files_[0]),
                            {{"uri", references}, {"name", "references"}, {"mimeType", "inode/directory"}}});
    if (at == references) return json::array({resource(files_[1]), resource(files_[2])});
    return std::nullopt;
}

std::optional<json> StudioSkill::content(std::string_view at) const {
    for (const File& file : files_)
        if (fileURI(file.path) == at) return json{{"uri", at}, {"mimeType", "text/markdown"}, {"text", file.text}};
    return std::nullopt;
}

// No arguments select SKILL.md. A second key, another key, a value that is not a string or an
// unknown path gives none, which tool reports as an argument error.
std::optional<std::string> StudioSkill::guide(const json& args) const {
    std::string path = "SKILL.md";
    if (args.size() > 1) return std::nullopt;
    if (args.size() == 1) {
        if (!args.contains("path") || !args["path"].is_string()) return std::nullopt;
        path = args["path"].get<std::string>();
    }
    for (const File& file : files_)
        if (file.path == path) return file.text;
    return std::nullopt;
}

// Nothing is listed as required, since guide has a default path. The enum names its three entries
// by hand, so a new path must be added here as well.
json StudioSkill::schema() {
    return {{"name", toolName},
            {"description", "Read the Velbo workflow guide when native MCP Skills are unavailable. Omit path for "
                            "SKILL.md, or select a reference."},
            {"inputSchema",
             {{"type", "object"},
              {"additionalProperties", false},
              {"properties", {{"path", {{"type", "string"}, {"enum", {paths[0], paths[1], paths[2]}}}}}}}},
            {"annotations", {{"readOnlyHint", true}}}};
}

json StudioSkill::tool(const Loaded& loaded, const json& args) {
    // Tested before the arguments, so a failed load is reported as such even when the path is
    // wrong too.
    if (!loaded.skill) throw RuzodiError(loaded.failure);
    auto text = loaded.skill->guide(args);
    if (!text) throw StudioMCPControls::InvalidArguments("Expected a bundled guide path");
    return {{"type", "text"}, {"text", *text}};
}

} // namespace velbo
