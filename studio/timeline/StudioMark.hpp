#pragma once

#include <QUuid>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velbo {

// A timeline mark, kept in memory only.
struct StudioMark {
    enum class Kind { bookmark, inspection, problem };

    QUuid id;
    std::int64_t frame = 0;
    Kind kind = Kind::bookmark;
    std::string title;

    // The most marks a timeline keeps; past it the oldest goes.
    static constexpr std::size_t limit = 256;

    // "bookmark", "inspection" or "problem".
    static std::string_view rawValue(Kind kind);
    // The kind of that exact name; nothing for any other text.
    static std::optional<Kind> kindNamed(std::string_view raw);
    // The title of the bookmark the person sets at a frame: 标记 · 第 120 帧.
    static std::string bookmarkTitle(std::int64_t frame);

    // `marks` with a fresh mark at the end, after dropping the mark of the same frame and
    // kind, and the oldest one when more than `limit` remain. The frame is not checked.
    static std::vector<StudioMark> adding(std::vector<StudioMark> marks, std::int64_t frame, Kind kind, std::string title);

    bool operator==(const StudioMark&) const = default;
};

} // namespace velbo
