#pragma once

#include "StudioSound.hpp"
#include "TimeEvent.hpp"

#include "engine/bindings/RuzodiProject.hpp"

#include <array>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velbo {

// The editorial structure of an opened project: its scenes as chapters with their timed
// events and, when the project carries a story file, its threads, beats and the links
// between them. A plain value, built once per load and never written back.
struct StoryGraph {
    enum class Lens { cognition, thesis, cause, expectation, emotion, object, expression, rhythm };
    enum class Relation { cause, depend, answer, refute, contrast, escalate, reuse, echo, reverse, converge };

    static constexpr std::array<Lens, 8> allLenses{Lens::cognition,   Lens::thesis,  Lens::cause,      Lens::expectation,
                                                   Lens::emotion,     Lens::object,  Lens::expression, Lens::rhythm};
    static constexpr std::array<Relation, 10> allRelations{
        Relation::cause,   Relation::depend, Relation::answer, Relation::refute,  Relation::contrast,
        Relation::escalate, Relation::reuse, Relation::echo,   Relation::reverse, Relation::converge};

    static std::string_view rawValue(Lens lens);
    static std::string_view rawValue(Relation relation);
    // The exact name only; case matters.
    static std::optional<Lens> lensNamed(std::string_view raw);
    static std::optional<Relation> relationNamed(std::string_view raw);
    // The relation as the panel prints it: 导致, 依赖, ...
    static std::string_view label(Relation relation);

    struct Thread {
        std::string id;
        std::string title;
        bool operator==(const Thread&) const = default;
    };

    struct Node {
        std::string id;
        double at = 0;
        std::string title;
        std::string before;
        std::string why;
        std::string after;
        std::vector<Lens> lenses;
        std::optional<std::string> thread;
        std::optional<std::string> threadTitle; // from the thread list, never from the file
        bool operator==(const Node&) const = default;
    };

    struct Link {
        struct ID {
            std::string from;
            std::string to;
            Relation relation = Relation::cause;
            bool operator==(const ID&) const = default;
        };
        std::string from;
        std::string to;
        Relation relation = Relation::cause;
        std::string note;

        ID id() const { return {from, to, relation}; }
        // {"from", "to", "relation" (its raw name), "note"}, all four always written.
        std::string encoded() const;
        bool operator==(const Link&) const = default;
    };

    struct Event {
        enum class Kind { cue, subtitle, audio, mark };
        std::string id;
        double at = 0;
        std::optional<double> end;
        std::string title;
        Kind kind = Kind::cue;
        bool operator==(const Event&) const = default;
    };

    struct Chapter {
        int id = 0; // the scene's index in the project's own order
        std::string name;
        double start = 0;
        double duration = 0;
        std::vector<Node> nodes;
        std::vector<Event> events;
        bool operator==(const Chapter&) const = default;
    };

    std::vector<Thread> threads;
    std::vector<Chapter> chapters;
    std::vector<Node> nodes;
    std::vector<Link> links;
    std::optional<std::string> summary;
    std::optional<std::string> warning;
    std::map<std::string, int> indexByID;
    std::map<std::string, std::vector<Link>> incomingByID;
    std::map<std::string, std::vector<Link>> outgoingByID;
    double duration = 0;

    StoryGraph() = default;
    // The scenes as chapters, sorted stably by start, with their cue and line events.
    StoryGraph(double seconds, const std::vector<RuzodiProject::Scene>& scenes, const std::vector<TimeEvent>& cues,
               const std::vector<TimeEvent>& subtitles);

    // The chapters and events as above, then the story file beside the entry. Never
    // throws: a file that cannot be used becomes `warning`.
    static StoryGraph load(const std::filesystem::path& directory, const std::optional<std::string>& entry, double duration,
                           const std::vector<RuzodiProject::Scene>& scenes, const std::vector<TimeEvent>& cues,
                           const std::vector<TimeEvent>& subtitles);

    // The index in `chapters` of the chapter holding `seconds` (a time up to 1e-7 s before a
    // start already counts as in that chapter); 0 without chapters.
    int position(double seconds) const;
    const Node* node(std::string_view id) const;

    // Rebuilds every chapter's events from scratch: cues, lines, then sound segments.
    void updateEvents(const std::vector<TimeEvent>& cues, const std::vector<TimeEvent>& subtitles,
                      const std::vector<std::shared_ptr<StudioSound>>& tracks);

    bool operator==(const StoryGraph&) const = default;

private:
    // One audio event per chapter that [start, end) overlaps, ids stem-<chapter index>.
    void addSound(const std::string& stem, const std::string& title, double start, double end);
};

} // namespace velbo
