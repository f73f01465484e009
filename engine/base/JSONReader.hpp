#pragma once

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velbo {

using Json = nlohmann::ordered_json;

// Where a value sits in a document, for messages only: a chain of stack frames,
// turned into text ("layers[0].root.children[2]") only when decoding fails.
struct JSONPath {
    const JSONPath* parent = nullptr;
    std::string_view key;      // the member name, or empty for an array element
    std::int64_t index = -1;   // the array index, or -1 for a member

    JSONPath member(std::string_view name) const { return {this, name, -1}; }
    JSONPath element(std::size_t at) const { return {this, {}, static_cast<std::int64_t>(at)}; }
    std::string text() const;
};

// Strict typed decoding on top of nlohmann/json. Numbers are any JSON number,
// integers must be integral and fit in 64 bits, texts and flags must be of their
// own JSON type; nothing is converted. Every failure is a RuzodiError naming the
// value's path.
struct JSONReader {
    // The whole text as one JSON document; "Invalid JSON: <reason>" otherwise.
    static Json parse(std::string_view text);

    static double number(const Json& value, const JSONPath& path);
    static std::int64_t integer(const Json& value, const JSONPath& path);
    static std::string text(const Json& value, const JSONPath& path);
    static bool flag(const Json& value, const JSONPath& path);
    static std::vector<double> numbers(const Json& value, const JSONPath& path);
    static std::vector<std::string> texts(const Json& value, const JSONPath& path);
    static const Json& object(const Json& value, const JSONPath& path);
    static const Json& array(const Json& value, const JSONPath& path);

    // Decodes every element of an array with `decode(element, path)`.
    template <class Decode>
    static auto list(const Json& value, const JSONPath& path, Decode&& decode) {
        using T = decltype(decode(value, path));
        const Json& items = array(value, path);
        std::vector<T> result;
        result.reserve(items.size());
        std::size_t at = 0;
        for (const Json& item : items) {
            JSONPath here = path.element(at++);
            result.push_back(decode(item, here));
        }
        return result;
    }

    [[noreturn]] static void mismatch(std::string_view expected, const Json& found, const JSONPath& path);
    [[noreturn]] static void missing(const JSONPath& path);
};

// The member names of one record type, in the order of its fields. Made once per
// type (a static), then used to sort an object's members into field slots with a
// single pass and one hash look-up per member.
class JSONKeys {
public:
    static constexpr std::size_t capacity = 64;
    JSONKeys(std::initializer_list<std::string_view> names);

    std::size_t size() const { return names_.size(); }
    std::string_view operator[](std::size_t field) const { return names_[field]; }
    int find(std::string_view name) const; // -1 when the record has no such field

private:
    std::vector<std::string_view> names_;
    std::vector<std::int16_t> table_; // open addressing, power-of-two size
};

// One JSON object being decoded as a record with the fields of `keys`. Unknown
// members are ignored; a member whose value is null counts as absent.
class JSONRecord {
public:
    JSONRecord(const Json& value, const JSONPath& path, const JSONKeys& keys);

    const Json* value(std::size_t field) const { return slots_[field]; }
    bool has(std::size_t field) const { return slots_[field] != nullptr; }
    JSONPath pathOf(std::size_t field) const { return path_.member(keys_[field]); }

    double number(std::size_t field) const { return JSONReader::number(required(field), pathOf(field)); }
    std::int64_t integer(std::size_t field) const { return JSONReader::integer(required(field), pathOf(field)); }
    std::string text(std::size_t field) const { return JSONReader::text(required(field), pathOf(field)); }
    bool flag(std::size_t field) const { return JSONReader::flag(required(field), pathOf(field)); }

    std::optional<double> optionalNumber(std::size_t field) const;
    std::optional<std::int64_t> optionalInteger(std::size_t field) const;
    std::optional<std::string> optionalText(std::size_t field) const;
    std::optional<bool> optionalFlag(std::size_t field) const;
    std::optional<std::vector<double>> optionalNumbers(std::size_t field) const;
    std::optional<std::vector<std::vector<double>>> optionalNumberLists(std::size_t field) const;
    std::optional<std::vector<std::string>> optionalTexts(std::size_t field) const;

    template <class Decode>
    auto record(std::size_t field, Decode&& decode) const {
        JSONPath here = pathOf(field);
        return decode(required(field), here);
    }
    template <class Decode>
    auto optionalRecord(std::size_t field, Decode&& decode) const -> std::optional<decltype(decode(Json(), JSONPath()))> {
        if (!slots_[field]) return std::nullopt;
        JSONPath here = pathOf(field);
        return decode(*slots_[field], here);
    }
    template <class Decode>
    auto optionalList(std::size_t field, Decode&& decode) const
        -> std::optional<std::vector<decltype(decode(Json(), JSONPath()))>> {
        if (!slots_[field]) return std::nullopt;
        JSONPath here = pathOf(field);
        return JSONReader::list(*slots_[field], here, decode);
    }

    const Json& required(std::size_t field) const {
        if (!slots_[field]) JSONReader::missing(pathOf(field));
        return *slots_[field];
    }

private:
    const JSONPath& path_;
    const JSONKeys& keys_;
    std::array<const Json*, JSONKeys::capacity> slots_{};
};

} // namespace velbo
