#pragma once

#include "LibraryAspect.hpp"
#include "LibraryItem.hpp"
#include "LibraryMetadata.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace velbo {

// The data of one library project as its filters and order see it: the item, its description,
// and the title and ratio that a preview may later replace.
struct LibraryEntry {
    LibraryItem item;
    LibraryMetadata meta;
    std::string title;                 // empty until a preview reports it
    std::optional<std::string> aspect; // the stage size's ratio text (LibraryAspect::label)

    LibraryEntry(LibraryItem item, LibraryMetadata meta);

    std::string id() const { return item.id(); }
    // The record is a nested project: its path lies below another folder of the library.
    bool nested() const { return item.path.find('/') != std::string::npos; }
    // Passes the aspect filter (an unknown size passes every one) and, unless `query` is
    // empty, holds it in its path, title or description, letter case aside. `query` is
    // one piece of text, already trimmed.
    bool matches(std::string_view query, LibraryAspect filter) const;
};

} // namespace velbo
