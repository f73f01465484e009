/*
 * Takes the ratio text from the metadata's stage size at construction, and tests the cheap aspect
 * filter before searching any text.
 */
#include "LibraryEntry.hpp"

#include "LibraryText.hpp"

namespace velbo {

LibraryEntry::LibraryEntry(LibraryItem item_, LibraryMetadata meta_)
    : item(std::move(item_)), meta(std::move(meta_)), aspect(LibraryAspect::label(meta.width, meta.height)) {}

bool LibraryEntry::matches(std::string_view query, LibraryAspect filter) const {
    if (filter != LibraryAspect::all && aspect) {
        // A ratio with no case of its own, such as 1:1, counts as other.
        if (LibraryAspect::fromRawValue(*aspect).value_or(LibraryAspect::other) != filter) return false;
    }
    if (query.empty()) return true;
    for (std::string_view text : {std::string_view(item.path), std::string_view(title), std::string_view(meta.description)})
        if (LibraryText::containsFolded(text, query)) return true;
    return false;
}

} // namespace velbo
