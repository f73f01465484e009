#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velbo {

// The library's aspect filter. Its raw values are also the filter control's labels.
class LibraryAspect {
public:
    enum Case : std::uint8_t { all, wide, tall, portrait, other };
    // In the order of the filter control.
    static constexpr std::array<Case, 5> cases{all, wide, tall, portrait, other};

    constexpr LibraryAspect(Case value = all) : value_(value) {}
    constexpr Case value() const { return value_; }
    friend constexpr bool operator==(LibraryAspect, LibraryAspect) = default;

    // "全部", "16:9", "9:16", "4:5", "其他".
    std::string_view rawValue() const;
    static std::optional<LibraryAspect> fromRawValue(std::string_view text);

    // The reduced ratio of a stage size ("16:9", "1:1", "683:384"); none when a side is
    // missing or below 1.
    static std::optional<std::string> label(std::optional<std::int64_t> width, std::optional<std::int64_t> height);

private:
    Case value_;
};

} // namespace velbo
