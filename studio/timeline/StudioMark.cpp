/*
 * Turns mark kinds into names and back, and edits mark lists by value: the caller passes a list in
 * and keeps the changed copy.
 */
#include "StudioMark.hpp"

#include <algorithm>

namespace velbo {

std::string_view StudioMark::rawValue(Kind kind) {
    switch (kind) {
    case Kind::bookmark: return "bookmark";
    case Kind::inspection: return "inspection";
    case Kind::problem: return "problem";
    }
    return {};
}

std::optional<StudioMark::Kind> StudioMark::kindNamed(std::string_view raw) {
    // Matching through rawValue keeps one spelling for both directions; a new kind must join this
    // list too.
    for (Kind kind : {Kind::bookmark, Kind::inspection, Kind::problem})
        if (rawValue(kind) == raw) return kind;
    return std::nullopt;
}

std::string StudioMark::bookmarkTitle(std::int64_t frame) { return "标记 · 第 " + std::to_string(frame) + " 帧"; }

std::vector<StudioMark> StudioMark::adding(std::vector<StudioMark> marks, std::int64_t frame, Kind kind, std::string title) {
    std::erase_if(marks, [&](const StudioMark& mark) { return mark.frame == frame && mark.kind == kind; });
    marks.push_back({QUuid::createUuid(), frame, kind, std::move(title)});
    // One removal is enough when the list came in within the limit, since just one mark was added.
    if (marks.size() > limit) marks.erase(marks.begin());
    return marks;
}

} // namespace velbo
