#pragma once

#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velbo {

// The workflow guide for agents: the skill "velbo-studio", three Markdown files in the
// Studio bundle's "Skills" folder, served through the skill and resource methods and the
// velbo_skill tool.
class StudioSkill {
public:
    struct File {
        std::string path;   // inside the skill's folder
        std::string text;   // UTF-8
        std::string digest; // "sha256:" and 64 lower-case hex digits of the bytes
    };

    // A load, kept once per process: the skill, or what stopped it.
    struct Loaded;

    static constexpr std::string_view root = "skill://velbo-studio";
    static constexpr std::string_view uri = "skill://velbo-studio/SKILL.md";
    static constexpr std::string_view toolName = "velbo_skill";
    static constexpr const char* paths[] = {"SKILL.md", "references/editing.md", "references/review.md"};

    // Loads the skill from `skills` (the "Skills" folder; empty or absent is "Missing
    // Studio skills"); throws RuzodiError.
    explicit StudioSkill(const std::filesystem::path& skills);

    // The bundle's skill, loaded on first use; a failure is kept too.
    static const Loaded& bundled();
    static Loaded load(const std::filesystem::path& skills);

    const std::vector<File>& files() const { return files_; }
    const std::string& description() const { return description_; }

    // For skills/list and skills/get.
    nlohmann::json entry() const;
    // For resources/list.
    nlohmann::json resources() const;
    // For resources/directory/read: the root or the references folder, else none.
    std::optional<nlohmann::json> directory(std::string_view uri) const;
    // For resources/read: the file with exactly that URI, else none.
    std::optional<nlohmann::json> content(std::string_view uri) const;
    // The velbo_skill tool's text: SKILL.md without arguments, else the one `path`.
    std::optional<std::string> guide(const nlohmann::json& args) const;

    // The velbo_skill descriptor.
    static nlohmann::json schema();
    // The velbo_skill tool over a load: its text item; the load's failure as a
    // RuzodiError, a path it does not know as InvalidArguments.
    static nlohmann::json tool(const Loaded& loaded, const nlohmann::json& args);

private:
    nlohmann::json resource(const File& file) const;
    std::vector<File> files_;
    std::string description_;
};

struct StudioSkill::Loaded {
    std::optional<StudioSkill> skill;
    std::string failure;
};

} // namespace velbo
