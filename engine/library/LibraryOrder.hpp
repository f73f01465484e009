#pragma once

#include "LibraryAspect.hpp"
#include "LibraryEntry.hpp"

#include <optional>
#include <span>
#include <string>
#include <vector>

namespace velbo {

// The library screen's filters and order, and what they make of the records: which pass,
// in which order the grid shows them, whether nested projects show, and which one the
// menu commands act on. Pure: nothing is kept between calls.
struct LibraryOrder {
    using Records = std::span<const LibraryEntry* const>;

    std::string query;                     // the search text as typed
    LibraryAspect aspect = LibraryAspect::all;
    bool recent = true;                    // newest first; else by project number
    bool expanded = false;                 // show nested projects
    std::optional<std::string> hovered;    // id of the card under the pointer
    std::optional<std::string> focus;      // id of the card with the keyboard focus

    // A search text (trimmed) or an aspect filter is in force.
    bool filtering() const;
    // Nested projects show: expanded, filtering, or no record is top-level.
    bool showExtras(Records records) const;
    // The records passing the filters, stably sorted by the chosen order, ties by path.
    std::vector<const LibraryEntry*> matches(Records records) const;
    // `matches` with the top-level records first, then the nested ones when they show.
    std::vector<const LibraryEntry*> ordered(Records records) const;
    // The shown record with the hovered id, or with the focused one when nothing is hovered.
    const LibraryEntry* selected(Records records) const;
};

} // namespace velbo
