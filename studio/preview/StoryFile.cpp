/*
 * Finds, reads and checks the story.json beside a project's entry file. `read` gives an empty
 * optional when there is no file and throws when it can't be read or decoded. Decoding checks only
 * the shape and the known names; `validatedNodes` then checks the meaning against the project's
 * duration and returns the nodes in time order.
 */
#include "StoryFile.hpp"

#include "engine/base/FileData.hpp"
#include "engine/base/JSONReader.hpp"
#include "engine/base/PathGuard.hpp"
#include "engine/base/RuzodiError.hpp"
#include "engine/base/Utf8.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <system_error>
#include <tuple>

namespace velbo {

namespace fs = std::filesystem;

namespace {


// Text of nothing but whitespace counts as missing.
bool blank(std::string_view text) { return Utf8::trimmed(text).empty(); }

StoryGraph::Thread decodeThread(JSONValue value, const JSONPath& path) {
    static const JSONKeys keys{"id", "title"};
    JSONRecord record(value, path, keys);
    return {record.text(0), record.text(1)};
}

StoryGraph::Node decodeNode(JSONValue value, const JSONPath& path) {
    // Fields are read by their position in this list, 6 being the lenses and 7 the thread, so a
    // reordering must change the indexes below too. The thread's title is not in the file;
    // validatedNodes looks it up.
    static const JSONKeys keys{"id", "at", "title", "before", "why", "after", "lenses", "thread"};
    JSONRecord record(value, path, keys);
    StoryGraph::Node node{record.text(0), record.number(1), record.text(2), record.text(3), record.text(4), record.text(5), {},
              record.optionalText(7), std::nullopt};
    for (const std::string& name : JSONReader::texts(record.required(6), record.pathOf(6))) {
        auto lens = StoryGraph::lensNamed(name);
        // One unknown lens name rejects the whole file instead of being skipped.
        if (!lens) throw StoryFile::Undecodable();
        node.lenses.push_back(*lens);
    }
    return node;
}

StoryGraph::Link decodeLink(JSONValue value, const JSONPath& path) {
    static const JSONKeys keys{"from", "to", "relation", "note"};
    JSONRecord record(value, path, keys);
    auto relation = StoryGraph::relationNamed(record.text(2));
    if (!relation) throw StoryFile::Undecodable();
    return {record.text(0), record.text(1), *relation, record.text(3)};
}

} // namespace

std::string StoryFile::path(const std::optional<std::string>& entry) {
    std::string folder = entry ? fs::path(*entry).parent_path().string() : std::string();
    // An entry "scenes/main.js" gives "scenes/story.json"; no entry, or one without a folder,
    // gives "story.json".
    return folder.empty() ? "story.json" : folder + "/story.json";
}

std::optional<StoryFile::Document> StoryFile::read(const fs::path& directory, const std::optional<std::string>& entry) {
    std::error_code error;
    fs::path root = fs::weakly_canonical(directory, error);
    if (error) root = directory.lexically_normal();
    fs::path url = PathGuard::file(root, path(entry));
    // symlink_status does not follow links, so a dangling link counts as present and goes on to
    // the read instead of passing for a project without a story.
    if (!fs::exists(fs::symlink_status(url, error))) return std::nullopt;
    std::optional<std::string> bytes;
    try {
        bytes = FileData::readBounded(url, maxBytes);
    } catch (const RuzodiError&) {
        throw Undecodable();
    }
    if (!bytes) throw RuzodiError("需要不超过 2 MiB 的普通文件");
    return decode(*bytes);
}

StoryFile::Document StoryFile::decode(std::string_view text) {
    try {
        auto json = JSONDocument::parse(text);
        static const JSONKeys keys{"version", "summary", "threads", "nodes", "links"};
        JSONPath top;
        JSONRecord record(json->root(), top, keys);
        Document document;
        // Only read here; validatedNodes refuses versions other than 2. Summary and threads may be
        // absent, but nodes and links must be present.
        document.version = record.integer(0);
        document.summary = record.optionalText(1);
        document.threads = record.optionalList(2, decodeThread);
        document.nodes = JSONReader::list(record.required(3), record.pathOf(3), decodeNode);
        document.links = JSONReader::list(record.required(4), record.pathOf(4), decodeLink);
        return document;
    } catch (const std::exception&) {
        // Gives parse errors, missing fields and wrong types the same error, so callers need not
        // know the JSON reader's own.
        throw Undecodable();
    }
}

std::vector<StoryGraph::Node> StoryFile::Document::validatedNodes(double duration) const {
    if (version != 2) throw RuzodiError("结构文件需要 version 2");

    std::map<std::string, std::string> threadTitles;
    // A missing thread list counts as an empty one, so any node that names a thread then fails
    // below.
    for (const StoryGraph::Thread& thread : threads.value_or(std::vector<StoryGraph::Thread>{})) {
        if (blank(thread.id) || blank(thread.title) || threadTitles.contains(thread.id))
            throw RuzodiError("线索名和 ID 不能为空，ID 必须唯一");
        threadTitles[thread.id] = thread.title;
    }

    std::vector<StoryGraph::Node> sorted = nodes;
    // Sorts a copy, leaving the document as it was; nodes with the same time keep their file
    // order.
    std::stable_sort(sorted.begin(), sorted.end(), [](const StoryGraph::Node& a, const StoryGraph::Node& b) { return a.at < b.at; });
    std::map<std::string, double> times;
    for (StoryGraph::Node& node : sorted) {
        auto fail = [&](const std::string& rest) { throw RuzodiError("节点 " + node.id + rest); };
        // `times` grows as the loop runs, so finding the ID there means that an earlier node used
        // it.
        if (blank(node.id) || times.contains(node.id)) throw RuzodiError("节点 ID 不能为空或重复");
        // The duration itself is out: with 10 s, 9.99 passes and 10 fails, as does NaN.
        if (!(node.at >= 0 && node.at < duration)) fail(" 的 at 超出工程时长");
        for (const std::string* text : {&node.title, &node.before, &node.why, &node.after})
            if (blank(*text)) fail(" 需要标题、镜头证据和变化前后的判断");
        std::set<StoryGraph::Lens> lenses(node.lenses.begin(), node.lenses.end());
        // The set drops repeats, so a smaller size than the list's reveals a duplicate.
        if (node.lenses.empty() || lenses.size() != node.lenses.size()) fail(" 需要至少一个分析维度，维度不能重复");
        if (node.thread) {
            auto found = threadTitles.find(*node.thread);
            if (found == threadTitles.end()) fail(" 引用了未定义的线索 " + *node.thread);
            node.threadTitle = found->second;
        }
        times[node.id] = node.at;
    }

    // Links are checked after all nodes, since either end may be any of them. The relation is part
    // of the key, so two nodes may be linked twice with different relations.
    std::set<std::tuple<std::string, std::string, StoryGraph::Relation>> seen;
    for (const StoryGraph::Link& link : links) {
        std::string pair = "关系 " + link.from + " → " + link.to;
        auto from = times.find(link.from), to = times.find(link.to);
        if (from == times.end() || to == times.end()) throw RuzodiError(pair + " 引用了未定义的节点");
        // Strictly later, which rules out links to the node itself, between nodes at the same
        // time, and so any cycle.
        if (!(from->second < to->second)) throw RuzodiError(pair + " 必须指向更晚的节点");
        if (blank(link.note)) throw RuzodiError(pair + " 需要说明");
        if (!seen.emplace(link.from, link.to, link.relation).second)
            throw RuzodiError(pair + " 重复标注了「" + std::string(StoryGraph::label(link.relation)) + "」");
    }
    return sorted;
}

} // namespace velbo
