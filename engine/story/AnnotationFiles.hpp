#pragma once

#include "engine/base/JSONReader.hpp"
#include "engine/base/RuzodiError.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace velbo {

class RuzodiProject;

// The optional files a project's timeline reads beside its entry: found through the
// project's path guard, read only when they are regular files. Every problem with one
// of them reads as its absence, so a broken file never stops the project.
struct AnnotationFiles {
    // The largest file read, as for story.json: far above any real shot list, subtitles or
    // lyrics, while a file of millions of items (and the timeline events it would make)
    // is left out like any other file that cannot be read.
    static constexpr std::uint64_t maxBytes = 2097152;

    // The entry's folder followed by "/", or empty for an entry at the root or none.
    static std::string prefix(const RuzodiProject& project);
    // The file or folder at a project-relative path, when it stays inside the project
    // and exists.
    static std::optional<std::filesystem::path> find(const RuzodiProject& project, const std::string& relative);
    // The bytes of a file `find` gave; none when it is no regular file of at most
    // `maxBytes` or cannot be read.
    static std::optional<std::string> read(const std::filesystem::path& file);
    // The file's JSON document; null when it is missing, refused, unreadable, larger than
    // `maxBytes` or not JSON.
    static std::shared_ptr<const JSONDocument> json(const RuzodiProject& project, const std::string& relative);

    // The file's JSON decoded with `decode(root, path)`; none when the file is absent
    // or any of its values fails the decoding.
    template <class Decode>
    static auto decoded(const RuzodiProject& project, const std::string& relative, Decode&& decode)
        -> std::optional<decltype(decode(JSONValue(), JSONPath()))> {
        auto document = json(project, relative);
        if (!document) return std::nullopt;
        try {
            return decode(document->root(), JSONPath());
        } catch (const RuzodiError&) {
            return std::nullopt;
        }
    }
};

} // namespace velbo
