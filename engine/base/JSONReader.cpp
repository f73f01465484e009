/*
 * Parses JSON text into a flat array of entries plus one text buffer, then decodes typed values
 * out of it. The parser's events go to a builder that appends entries in document order and, when
 * a container closes, sets the index that lets a reader jump over its contents. A value is an
 * index into that array. A record walks an object's members once, finds each name through a hash
 * table and remembers value indices by field. The typed readers check each value on the way out
 * and throw with its path on a mismatch.
 */
#include "JSONReader.hpp"

#include "JSONWriter.hpp"

#include "HeapSettings.hpp"
#include "NumberText.hpp"
#include "RuzodiError.hpp"

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>
#include <stdexcept>

namespace velbo {

// Receives nlohmann's parse events and lays the values out flat, each container
// followed by its contents.
class JSONDocumentBuilder : public nlohmann::json_sax<nlohmann::json> {
public:
    explicit JSONDocumentBuilder(JSONDocument& document) : doc_(document) {}

    bool null() override { return add(JSONValue::Type::null); }
    bool boolean(bool value) override {
        // add() pushes the entry first, so back() is the one to fill. The union member written
        // must be the one that belongs to the type just given.
        add(JSONValue::Type::flag);
        doc_.entries_.back().flag = value;
        return true;
    }
    bool number_integer(number_integer_t value) override {
        add(JSONValue::Type::integer);
        doc_.entries_.back().integer = value;
        return true;
    }
    bool number_unsigned(number_unsigned_t value) override {
        // Unsigned tokens that fit are plain integers.
        if (value <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return number_integer(static_cast<std::int64_t>(value));
        // Only values from 2^63 up get here: 9223372036854775807 is stored as an integer,
        // 9223372036854775808 as unsigned.
        add(JSONValue::Type::unsignedInteger);
        doc_.entries_.back().unsignedInteger = value;
        return true;
    }
    bool number_float(number_float_t value, const string_t&) override {
        add(JSONValue::Type::number);
        doc_.entries_.back().number = value;
        return true;
    }
    bool string(string_t& value) override { return addText(JSONValue::Type::text, value); }
    bool binary(binary_t&) override { return false; }
    bool start_object(std::size_t) override { return open(JSONValue::Type::object); }
    bool key(string_t& name) override {
        // Members are counted here, by name, and their values are not counted again. A key event
        // arrives only inside an object, so the innermost open container is that object.
        ++doc_.entries_[open_.back()].count;
        return addText(JSONValue::Type::key, name);
    }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(JSONValue::Type::list); }
    bool end_array() override { return close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) override {
        std::string reason = error.what();
        // nlohmann prefixes its own error class; keep the sentence after it.
        if (auto at = reason.find("] "); at != std::string::npos) reason.erase(0, at + 2);
        // Throwing from the event leaves sax_parse() at once, so parse() never hands out a
        // half-built document.
        throw RuzodiError("Invalid JSON: " + reason);
    }

private:
    // Appends an entry with no payload yet and counts it if the innermost open container is a
    // list. For a scalar or text, `next` is simply the following index; close() replaces it for
    // containers.
    bool add(JSONValue::Type type) {
        if (!open_.empty() && doc_.entries_[open_.back()].type == JSONValue::Type::list) ++doc_.entries_[open_.back()].count;
        JSONDocument::Entry e{};
        e.type = type;
        e.next = static_cast<std::uint32_t>(doc_.entries_.size() + 1);
        doc_.entries_.push_back(e);
        return true;
    }
    bool addText(JSONValue::Type type, const std::string& value) {
        if (type == JSONValue::Type::key) {
            // Keys are counted by key(); add() must not count them as elements.
            JSONDocument::Entry e{};
            e.type = type;
            e.next = static_cast<std::uint32_t>(doc_.entries_.size() + 1);
            doc_.entries_.push_back(e);
        } else {
            add(type);
        }
        auto& e = doc_.entries_.back();
        // An offset and a length stay valid when texts_ grows and moves, which a pointer would
        // not. Both fit 32 bits because parse() limits the input and unescaping never makes a text
        // longer.
        e.text = {static_cast<std::uint32_t>(doc_.texts_.size()), static_cast<std::uint32_t>(value.size())};
        doc_.texts_ += value;
        return true;
    }
    bool open(JSONValue::Type type) {
        // Checked before the push, so 1024 open containers are allowed and opening one more inside
        // them throws.
        if (open_.size() >= JSONDocument::maxDepth)
            throw RuzodiError("Invalid JSON: nested deeper than " + std::to_string(JSONDocument::maxDepth) + " levels");
        // The parent must still be on top of open_ here, so that a nested list is counted in its
        // parent and not in itself.
        add(type);
        // Makes `count` the union member in use, so an empty container reads as size 0.
        doc_.entries_.back().count = 0;
        open_.push_back(static_cast<std::uint32_t>(doc_.entries_.size() - 1));
        return true;
    }
    // Everything appended since open() lies inside this container, so the current end of the array
    // is where the next sibling will go. For [1,[2]] the entries are list 0, number 1, list 2,
    // number 3, and both lists end with `next` 4.
    bool close() {
        doc_.entries_[open_.back()].next = static_cast<std::uint32_t>(doc_.entries_.size());
        open_.pop_back();
        return true;
    }

    JSONDocument& doc_;
    // Containers not closed yet, innermost last. They are held as indices because entries_ may
    // move while it grows.
    std::vector<std::uint32_t> open_;
};

JSONDocument::~JSONDocument() = default;

std::shared_ptr<const JSONDocument> JSONDocument::parse(std::string_view text) {
    // Keeps entry indices and text offsets within their 32-bit fields.
    if (text.size() >= std::numeric_limits<std::uint32_t>::max() / 2) throw RuzodiError("Invalid JSON: document too large");
    HeapSettings::keepFreedMemory();
    // The constructor is private, so make_shared could not call it.
    std::shared_ptr<JSONDocument> document(new JSONDocument());
    // Estimates only, to save regrowth: 6000 bytes of input reserve 1016 entries and 3016 bytes of
    // text. Denser input still grows the buffers as needed.
    document->entries_.reserve(text.size() / 6 + 16);
    document->texts_.reserve(text.size() / 2 + 16);
    JSONDocumentBuilder builder(*document);
    nlohmann::json::sax_parse(text.begin(), text.end(), &builder);
    return document;
}

namespace {

// Recursion goes no deeper than the nesting parse() accepted. Repeated member names are written as
// often as they occur.
void write(std::string& out, JSONValue value) {
    switch (value.type()) {
    case JSONValue::Type::null: out += "null"; break;
    case JSONValue::Type::flag: out += value.flag() ? "true" : "false"; break;
    case JSONValue::Type::integer: out += std::to_string(value.integer()); break;
    case JSONValue::Type::unsignedInteger: out += std::to_string(value.unsignedInteger()); break;
    case JSONValue::Type::number: out += NumberText::format(value.number()); break;
    case JSONValue::Type::text:
    case JSONValue::Type::key: JSONWriter::appendString(out, value.text()); break;
    case JSONValue::Type::list:
        out += '[';
        value.forEachElement([&](std::uint32_t at, JSONValue item) {
            if (at) out += ',';
            write(out, item);
        });
        out += ']';
        break;
    case JSONValue::Type::object: {
        out += '{';
        bool first = true;
        value.forEachMember([&](std::string_view name, JSONValue item) {
            if (!first) out += ',';
            first = false;
            JSONWriter::appendString(out, name);
            out += ':';
            write(out, item);
        });
        out += '}';
        break;
    }
    }
}

// Names the kind of value for an error message, but shows numbers themselves, as in "Expected a
// text at name, found 12".
std::string describe(JSONValue value) {
    switch (value.type()) {
    case JSONValue::Type::null: return "null";
    case JSONValue::Type::flag: return "a flag";
    case JSONValue::Type::text:
    case JSONValue::Type::key: return "a text";
    case JSONValue::Type::list: return "a list";
    case JSONValue::Type::object: return "an object";
    case JSONValue::Type::number: return NumberText::format(value.number());
    case JSONValue::Type::integer: return std::to_string(value.integer());
    case JSONValue::Type::unsignedInteger: return std::to_string(value.unsignedInteger());
    }
    return "a value";
}

// Takes one byte at a time by xor and multiply; the unsigned product wraps. The JSONKeys
// constructor and find() must share this function, since both derive a name's slot from its low
// bits.
std::uint64_t hashName(std::string_view name) {
    std::uint64_t h = 1469598103934665603ull;
    for (unsigned char c : name) h = (h ^ c) * 1099511628211ull;
    return h;
}

} // namespace

std::string JSONDocument::text(JSONValue value) const {
    std::string out;
    write(out, value);
    return out;
}

// Scans all members without stopping early, so the last of repeated names wins: {"a":1,"a":2}
// gives 2. A member holding null is returned as a null value, whereas JSONRecord treats it as
// absent.
std::optional<JSONValue> JSONValue::member(std::string_view name) const {
    if (!isObject()) return std::nullopt;
    std::optional<JSONValue> found;
    forEachMember([&](std::string_view key, JSONValue value) {
        if (key == name) found = value;
    });
    return found;
}

std::string JSONPath::text() const {
    std::vector<const JSONPath*> chain;
    // Climbs from the value towards the root and stops at a node with no parent, name or index,
    // which stands for the document itself. The chain is then printed backwards.
    for (const JSONPath* p = this; p && (p->parent || !p->key.empty() || p->index >= 0); p = p->parent)
        chain.push_back(p);
    if (chain.empty()) return "the top level";
    std::string out;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        if ((*it)->index >= 0) {
            out += "[" + std::to_string((*it)->index) + "]";
        } else {
            // The dot goes only before a name that follows something, so indices attach directly,
            // as in children[2].
            if (!out.empty()) out += '.';
            out += (*it)->key;
        }
    }
    return out;
}

void JSONReader::mismatch(std::string_view expected, JSONValue found, const JSONPath& path) {
    throw RuzodiError("Expected " + std::string(expected) + " at " + path.text() + ", found " + describe(found));
}

void JSONReader::missing(const JSONPath& path) {
    // Reports the object that lacks the key, not the key's own path: Missing key "size" at
    // layers[0].
    std::string where = path.parent ? path.parent->text() : std::string("the top level");
    throw RuzodiError("Missing key \"" + std::string(path.key) + "\" at " + where);
}

double JSONReader::number(JSONValue value, const JSONPath& path) {
    switch (value.type()) {
    case JSONValue::Type::number: return value.number();
    // Integers beyond 2^53 may be rounded: 9007199254740993 becomes 9007199254740992.
    case JSONValue::Type::integer: return static_cast<double>(value.integer());
    case JSONValue::Type::unsignedInteger: return static_cast<double>(value.unsignedInteger());
    // mismatch() never returns, so the function cannot end without a value.
    default: mismatch("a number", value, path);
    }
}

std::int64_t JSONReader::integer(JSONValue value, const JSONPath& path) {
    switch (value.type()) {
    case JSONValue::Type::integer: return value.integer();
    // A number written with a fraction or exponent passes if it is whole: 3.0 gives 3, 3.5 throws.
    // The range is tested before the cast because converting a double that does not fit is
    // undefined.
    case JSONValue::Type::number: {
        double d = value.number();
        // 2^63 itself does not fit; -2^63 does.
        if (d != std::trunc(d) || !(d >= -9223372036854775808.0 && d < 9223372036854775808.0))
            mismatch("an integer", value, path);
        return static_cast<std::int64_t>(d);
    }
    // Unsigned entries land here too, as they are all above the signed range.
    default: mismatch("an integer", value, path);
    }
}

std::string JSONReader::text(JSONValue value, const JSONPath& path) {
    if (value.type() != JSONValue::Type::text) mismatch("a text", value, path);
    return std::string(value.text());
}

bool JSONReader::flag(JSONValue value, const JSONPath& path) {
    if (value.type() != JSONValue::Type::flag) mismatch("a flag", value, path);
    return value.flag();
}

JSONValue JSONReader::object(JSONValue value, const JSONPath& path) {
    if (!value.isObject()) mismatch("an object", value, path);
    return value;
}

JSONValue JSONReader::list(JSONValue value, const JSONPath& path) {
    if (!value.isList()) mismatch("a list", value, path);
    return value;
}

// An empty list gives an empty vector; the first element that is not a number throws with its
// index in the path.
std::vector<double> JSONReader::numbers(JSONValue value, const JSONPath& path) {
    return list(value, path, [](JSONValue item, const JSONPath& at) { return number(item, at); });
}

std::vector<std::string> JSONReader::texts(JSONValue value, const JSONPath& path) {
    return list(value, path, [](JSONValue item, const JSONPath& at) { return text(item, at); });
}

JSONKeys::JSONKeys(std::initializer_list<std::string_view> names) : names_(names) {
    // JSONRecord has a fixed array of `capacity` slots indexed by field, so a longer list of names
    // would run past it.
    if (names_.size() > capacity) throw std::logic_error("too many record fields");
    // Doubles until at most a quarter of the table is used: 5 names need 20 and get 32, 64 names
    // get 256. A power of two lets a mask replace the modulo.
    std::size_t size = 16;
    while (size < names_.size() * 4) size *= 2;
    table_.assign(size, -1);
    for (std::size_t field = 0; field < names_.size(); ++field) {
        // A taken slot passes the name on to the next one, wrapping at the end. The table stores
        // field numbers, with -1 for empty.
        std::size_t slot = hashName(names_[field]) & (size - 1);
        while (table_[slot] >= 0) slot = (slot + 1) & (size - 1);
        table_[slot] = static_cast<std::int16_t>(field);
    }
}

int JSONKeys::find(std::string_view name) const {
    std::size_t mask = table_.size() - 1;
    // Follows the same probe order as the constructor. The loop has no other bound: it ends
    // because the table always keeps empty slots. Names are compared in full since different names
    // can share a slot.
    for (std::size_t slot = hashName(name) & mask;; slot = (slot + 1) & mask) {
        int field = table_[slot];
        if (field < 0) return -1;
        if (names_[static_cast<std::size_t>(field)] == name) return field;
    }
}

// Keeps references to `path` and `keys`, so both must outlive the record.
JSONRecord::JSONRecord(JSONValue value, const JSONPath& path, const JSONKeys& keys)
    : document_(value.document()), path_(path), keys_(keys) {
    // Throws for anything but an object before its entries are read as keys and values.
    JSONReader::object(value, path);
    std::uint32_t at = value.index() + 1;
    for (std::uint32_t i = 0, n = value.size(); i < n; ++i) {
        const auto& key = document_->entry(at);
        std::uint32_t member = at + 1;
        // A null never overwrites an earlier value: {"a":1,"a":null} keeps 1, while {"a":1,"a":2}
        // ends with 2.
        if (document_->entry(member).type != JSONValue::Type::null) {
            int field = keys.find(document_->textAt(key));
            if (field >= 0) slots_[static_cast<std::size_t>(field)] = member;
        }
        // Jumps from the value past all it contains to the next key, so nested members are not
        // visited.
        at = document_->entry(member).next;
    }
}

// Absent and null give nothing, but a present value of the wrong type still throws. The other
// optional readers follow the same rule.
std::optional<double> JSONRecord::optionalNumber(std::size_t field) const {
    if (!has(field)) return std::nullopt;
    return JSONReader::number(JSONValue(document_, slots_[field]), pathOf(field));
}

std::optional<std::int64_t> JSONRecord::optionalInteger(std::size_t field) const {
    if (!has(field)) return std::nullopt;
    return JSONReader::integer(JSONValue(document_, slots_[field]), pathOf(field));
}

std::optional<std::string> JSONRecord::optionalText(std::size_t field) const {
    if (!has(field)) return std::nullopt;
    return JSONReader::text(JSONValue(document_, slots_[field]), pathOf(field));
}

std::optional<bool> JSONRecord::optionalFlag(std::size_t field) const {
    if (!has(field)) return std::nullopt;
    return JSONReader::flag(JSONValue(document_, slots_[field]), pathOf(field));
}

std::optional<std::vector<double>> JSONRecord::optionalNumbers(std::size_t field) const {
    if (!has(field)) return std::nullopt;
    return JSONReader::numbers(JSONValue(document_, slots_[field]), pathOf(field));
}

std::optional<std::vector<std::vector<double>>> JSONRecord::optionalNumberLists(std::size_t field) const {
    // Each inner list is decoded with its own path, so an error can name both indices, as in
    // rows[1][0].
    return optionalList(field, [](JSONValue item, const JSONPath& at) { return JSONReader::numbers(item, at); });
}

std::optional<std::vector<std::string>> JSONRecord::optionalTexts(std::size_t field) const {
    if (!has(field)) return std::nullopt;
    return JSONReader::texts(JSONValue(document_, slots_[field]), pathOf(field));
}

} // namespace velbo
