/*
 * Turns the records into the list the grid shows: filter, sort, move top-level projects to the
 * front, then drop the nested ones unless they are to show. Each call recomputes from the fields,
 * and the results point to the caller's records, which must outlive them.
 */
#include "LibraryOrder.hpp"

#include "LibraryCollation.hpp"
#include "LibraryText.hpp"

#include <algorithm>

namespace velbo {

bool LibraryOrder::filtering() const { return aspect != LibraryAspect::all || !LibraryText::trimmed(query).empty(); }

bool LibraryOrder::showExtras(Records records) const {
    // Looks at all the records, not just the matching ones; if every one is nested, hiding them
    // would empty the grid.
    return expanded || filtering() || std::all_of(records.begin(), records.end(), [](const LibraryEntry* r) { return r->nested(); });
}

std::vector<const LibraryEntry*> LibraryOrder::matches(Records records) const {
    std::string text = LibraryText::trimmed(query);
    std::vector<const LibraryEntry*> kept;
    for (const LibraryEntry* record : records)
        if (record->matches(text, aspect)) kept.push_back(record);
    auto byPath = [](const LibraryEntry* a, const LibraryEntry* b) { return LibraryCollation::compare(a->item.path, b->item.path); };
    if (recent) {
        std::stable_sort(kept.begin(), kept.end(), [&](const LibraryEntry* a, const LibraryEntry* b) {
            if (a->meta.modified != b->meta.modified) return a->meta.modified > b->meta.modified;
            return byPath(a, b) < 0;
        });
    } else {
        std::stable_sort(kept.begin(), kept.end(), [&](const LibraryEntry* a, const LibraryEntry* b) {
            std::int64_t left = a->item.number(), right = b->item.number();
            // Items without a number carry the largest integer and so come last.
            if (left != right) return left < right;
            return byPath(a, b) < 0;
        });
    }
    return kept;
}

std::vector<const LibraryEntry*> LibraryOrder::ordered(Records records) const {
    std::vector<const LibraryEntry*> shown = matches(records);
    // A stable partition keeps the sorted order within both groups.
    auto nested = std::stable_partition(shown.begin(), shown.end(), [](const LibraryEntry* r) { return !r->nested(); });
    if (!showExtras(records)) shown.erase(nested, shown.end());
    return shown;
}

const LibraryEntry* LibraryOrder::selected(Records records) const {
    // A hovered id that is not shown gives null; the focus is not tried instead.
    const std::optional<std::string>& wanted = hovered ? hovered : focus;
    if (!wanted) return nullptr;
    for (const LibraryEntry* record : ordered(records))
        if (record->id() == *wanted) return record;
    return nullptr;
}

} // namespace velbo
