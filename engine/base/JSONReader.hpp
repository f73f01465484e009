#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velbo {

class JSONDocument;

// One value of a parsed document: a small handle, valid while its document lives.
class JSONValue {
public:
    enum class Type : std::uint8_t { null, flag, integer, unsignedInteger, number, text, list, object, key };

    JSONValue() = default;
    JSONValue(const JSONDocument* document, std::uint32_t index) : document_(document), index_(index) {}

    Type type() const;
    bool isNull() const { return type() == Type::null; }
    bool isObject() const { return type() == Type::object; }
    bool isList() const { return type() == Type::list; }
    // Elements of a list, or members of an object.
    std::uint32_t size() const;

    // Unchecked accessors; the type must match.
    bool flag() const;
    std::int64_t integer() const;
    std::uint64_t unsignedInteger() const;
    double number() const;
    std::string_view text() const;

    // Visits the elements of a list: visit(index, value).
    template <class Visit>
    void forEachElement(Visit&& visit) const;
    // Visits the members of an object: visit(name, value).
    template <class Visit>
    void forEachMember(Visit&& visit) const;
    // The member's value, or nothing (an absent member, or not an object).
    std::optional<JSONValue> member(std::string_view name) const;

    const JSONDocument* document() const { return document_; }
    std::uint32_t index() const { return index_; }

private:
    const JSONDocument* document_ = nullptr;
    std::uint32_t index_ = 0;
};

// A whole JSON document parsed once into one flat array of values and one text
// buffer: no allocation per value, member or name. Immutable; share it with
// shared_ptr when a value must outlive the decoding that found it.
class JSONDocument : public std::enable_shared_from_this<JSONDocument> {
public:
    // The whole text as one JSON document; "Invalid JSON: <reason>" otherwise.
    static std::shared_ptr<const JSONDocument> parse(std::string_view text);
    // Lists and objects nest at most this deep ("Invalid JSON: nested deeper than 1024
    // levels"), so that every recursive walk over a document fits the stack.
    static constexpr std::size_t maxDepth = 1024;

    JSONValue root() const { return {this, 0}; }
    // The value written back as compact JSON text (members in document order).
    std::string text(JSONValue value) const;

    struct Span {
        std::uint32_t offset, length;
    };
    struct Entry {
        JSONValue::Type type;
        std::uint32_t next;  // index just past this value and everything inside it
        union {
            bool flag;
            std::int64_t integer;
            std::uint64_t unsignedInteger;
            double number;
            std::uint32_t count; // elements or members
            Span text;
        };
    };
    const Entry& entry(std::uint32_t index) const { return entries_[index]; }
    std::string_view textAt(const Entry& e) const { return std::string_view(texts_).substr(e.text.offset, e.text.length); }

    ~JSONDocument();
    JSONDocument(const JSONDocument&) = delete;
    JSONDocument& operator=(const JSONDocument&) = delete;

private:
    friend class JSONDocumentBuilder;
    JSONDocument() = default;
    std::vector<Entry> entries_;
    std::string texts_;
};

inline JSONValue::Type JSONValue::type() const { return document_->entry(index_).type; }
inline std::uint32_t JSONValue::size() const { return document_->entry(index_).count; }
inline bool JSONValue::flag() const { return document_->entry(index_).flag; }
inline std::int64_t JSONValue::integer() const { return document_->entry(index_).integer; }
inline std::uint64_t JSONValue::unsignedInteger() const { return document_->entry(index_).unsignedInteger; }
inline double JSONValue::number() const { return document_->entry(index_).number; }
inline std::string_view JSONValue::text() const { return document_->textAt(document_->entry(index_)); }

template <class Visit>
void JSONValue::forEachElement(Visit&& visit) const {
    std::uint32_t at = index_ + 1;
    for (std::uint32_t i = 0, n = size(); i < n; ++i) {
        visit(i, JSONValue(document_, at));
        at = document_->entry(at).next;
    }
}

template <class Visit>
void JSONValue::forEachMember(Visit&& visit) const {
    std::uint32_t at = index_ + 1;
    for (std::uint32_t i = 0, n = size(); i < n; ++i) {
        const auto& key = document_->entry(at);
        visit(document_->textAt(key), JSONValue(document_, at + 1));
        at = document_->entry(at + 1).next;
    }
}

// Where a value sits in a document, for messages only: a chain of stack frames,
// turned into text ("layers[0].root.children[2]") only when decoding fails.
struct JSONPath {
    const JSONPath* parent = nullptr;
    std::string_view key;      // the member name, or empty for a list element
    std::int64_t index = -1;   // the list index, or -1 for a member

    JSONPath member(std::string_view name) const { return {this, name, -1}; }
    JSONPath element(std::size_t at) const { return {this, {}, static_cast<std::int64_t>(at)}; }
    std::string text() const;
};

// Strict typed decoding. Numbers are any JSON number, integers must be integral
// and fit in 64 bits, texts and flags must be of their own JSON type; nothing is
// converted. Every failure is a RuzodiError naming the value's path.
struct JSONReader {
    static double number(JSONValue value, const JSONPath& path);
    static std::int64_t integer(JSONValue value, const JSONPath& path);
    static std::string text(JSONValue value, const JSONPath& path);
    static bool flag(JSONValue value, const JSONPath& path);
    static std::vector<double> numbers(JSONValue value, const JSONPath& path);
    static std::vector<std::string> texts(JSONValue value, const JSONPath& path);
    static JSONValue object(JSONValue value, const JSONPath& path);
    static JSONValue list(JSONValue value, const JSONPath& path);

    // Decodes every element of a list with `decode(element, path)`.
    template <class Decode>
    static auto list(JSONValue value, const JSONPath& path, Decode&& decode) {
        using T = decltype(decode(value, path));
        JSONReader::list(value, path);
        std::vector<T> result;
        result.reserve(value.size());
        value.forEachElement([&](std::uint32_t at, JSONValue item) {
            JSONPath here = path.element(at);
            result.push_back(decode(item, here));
        });
        return result;
    }

    [[noreturn]] static void mismatch(std::string_view expected, JSONValue found, const JSONPath& path);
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
    JSONRecord(JSONValue value, const JSONPath& path, const JSONKeys& keys);

    std::optional<JSONValue> value(std::size_t field) const {
        if (!slots_[field]) return std::nullopt;
        return JSONValue(document_, slots_[field]);
    }
    bool has(std::size_t field) const { return slots_[field] != 0; }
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
    auto optionalRecord(std::size_t field, Decode&& decode) const
        -> std::optional<decltype(decode(JSONValue(), JSONPath()))> {
        if (!has(field)) return std::nullopt;
        JSONPath here = pathOf(field);
        return decode(JSONValue(document_, slots_[field]), here);
    }
    template <class Decode>
    auto optionalList(std::size_t field, Decode&& decode) const
        -> std::optional<std::vector<decltype(decode(JSONValue(), JSONPath()))>> {
        if (!has(field)) return std::nullopt;
        JSONPath here = pathOf(field);
        return JSONReader::list(JSONValue(document_, slots_[field]), here, decode);
    }

    JSONValue required(std::size_t field) const {
        if (!has(field)) JSONReader::missing(pathOf(field));
        return JSONValue(document_, slots_[field]);
    }

private:
    const JSONDocument* document_;
    const JSONPath& path_;
    const JSONKeys& keys_;
    std::array<std::uint32_t, JSONKeys::capacity> slots_{}; // value indices; 0 (the root) means absent
};

} // namespace velbo
