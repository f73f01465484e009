#pragma once

#include <QUuid>

#include <cstdint>
#include <string>

namespace velbo {

// A timeline mark, kept in memory only.
struct StudioMark {
    enum class Kind { bookmark, inspection, problem };

    QUuid id;
    std::int64_t frame = 0;
    Kind kind = Kind::bookmark;
    std::string title;

    bool operator==(const StudioMark&) const = default;
};

} // namespace velbo
