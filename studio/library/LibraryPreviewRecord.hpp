#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velbo {

// A project's preview as it lies on disk: a binary property list ("bplist00") whose top
// level is a dictionary of exactly these nine keys. Our own writer and a strict reader that
// accepts nothing else: the cache folder is writable by anyone, so the reader is kept to
// the small fixed shape we write rather than a general property-list parser. No Qt, so the
// fuzz target builds it alone.
struct LibraryPreviewRecord {
    std::string signature;      // "signature": string, 64 lowercase hex digits
    std::int64_t width = 0;     // "width": integer
    std::int64_t height = 0;    // "height": integer
    double fps = 0;             // "fps": real
    double duration = 0;        // "duration": real
    std::string title;          // "title": string (UTF-8 here; ASCII or UTF-16 on disk)
    std::vector<double> times;  // "times": array of reals
    std::string poster;         // "poster": data, a JPEG file
    std::string atlas;          // "atlas": data, a JPEG contact sheet of 5 × 3 frames

    // The property list's bytes. A title that is not valid UTF-8 is written with U+FFFD.
    std::string encode() const;
    // The record, or nothing for anything but a well-formed property list holding exactly
    // the nine keys, each once and of its type. Never throws for any input.
    static std::optional<LibraryPreviewRecord> decode(std::string_view bytes);

    bool operator==(const LibraryPreviewRecord&) const = default;
};

} // namespace velbo
