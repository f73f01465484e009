#pragma once

#include "StoryGraph.hpp"

#include <cstdint>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velbo {

// The project's story.json, beside the entry file: found through the project's path
// guard, read with a bound, decoded strictly and validated rule by rule.
struct StoryFile {
    // The largest file read; one byte more is refused.
    static constexpr std::uint64_t maxBytes = 2097152;

    // A file that could not be read or is not a story document: the panel words it alone.
    struct Undecodable : std::exception {
        const char* what() const noexcept override { return "undecodable story file"; }
    };

    struct Document {
        std::int64_t version = 0;
        std::optional<std::string> summary;
        std::optional<std::vector<StoryGraph::Thread>> threads;
        std::vector<StoryGraph::Node> nodes;
        std::vector<StoryGraph::Link> links;

        // The nodes sorted stably by time with their thread titles; throws RuzodiError
        // with the message of the first broken rule.
        std::vector<StoryGraph::Node> validatedNodes(double duration) const;
    };

    // "story.json" in the folder of the entry file, relative to the project.
    static std::string path(const std::optional<std::string>& entry);
    // Nothing when there is no such file. Throws RuzodiError for a refused path or a file
    // that is no regular file of at most maxBytes, Undecodable when reading or decoding fails.
    static std::optional<Document> read(const std::filesystem::path& directory, const std::optional<std::string>& entry);
    // Throws Undecodable for anything that is not a story document.
    static Document decode(std::string_view text);
};

} // namespace velbo
