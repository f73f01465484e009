/*
 * Turns a project-relative path into bytes or parsed JSON, with a thrown RuzodiError becoming an
 * empty result at each step. The JSON path runs through finding, reading and parsing in that
 * order, and the decoding template in the header builds on it.
 */
#include "AnnotationFiles.hpp"

#include "engine/base/FileData.hpp"
#include "engine/bindings/RuzodiProject.hpp"

#include <system_error>

namespace velbo {

namespace fs = std::filesystem;

std::string AnnotationFiles::prefix(const RuzodiProject& project) {
    if (!project.entry()) return "";
    std::string folder = fs::path(*project.entry()).parent_path().string();
    return folder.empty() ? "" : folder + "/";
}

std::optional<fs::path> AnnotationFiles::find(const RuzodiProject& project, const std::string& relative) {
    fs::path resolved;
    try {
        resolved = project.asset(relative);
    } catch (const RuzodiError&) {
        return std::nullopt;
    }
    // The error_code overload keeps a failed status query from throwing a filesystem error, which
    // the RuzodiError handler above would not catch; it counts as absent.
    std::error_code error;
    if (!fs::exists(resolved, error)) return std::nullopt;
    return resolved;
}

std::optional<std::string> AnnotationFiles::read(const fs::path& file) {
    try {
        return FileData::readBounded(file, maxBytes);
    } catch (const RuzodiError&) {
        return std::nullopt;
    }
}

std::shared_ptr<const JSONDocument> AnnotationFiles::json(const RuzodiProject& project, const std::string& relative) {
    auto file = find(project, relative);
    if (!file) return nullptr;
    auto bytes = read(*file);
    if (!bytes) return nullptr;
    try {
        return JSONDocument::parse(*bytes);
    } catch (const RuzodiError&) {
        return nullptr;
    }
}

} // namespace velbo
