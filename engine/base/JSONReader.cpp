#include "JSONReader.hpp"

#include "NumberText.hpp"
#include "RuzodiError.hpp"

#include <cmath>
#include <stdexcept>

namespace velbo {

namespace {

std::string describe(const Json& value) {
    switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "a flag";
    case Json::value_t::string: return "a text";
    case Json::value_t::array: return "a list";
    case Json::value_t::object: return "an object";
    case Json::value_t::number_float: return NumberText::format(value.get<double>());
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "a number";
    default: return "an unsupported value";
    }
}

std::uint64_t hashName(std::string_view name) {
    std::uint64_t h = 1469598103934665603ull;
    for (unsigned char c : name) h = (h ^ c) * 1099511628211ull;
    return h;
}

} // namespace

std::string JSONPath::text() const {
    std::vector<const JSONPath*> chain;
    for (const JSONPath* p = this; p && (p->parent || !p->key.empty() || p->index >= 0); p = p->parent)
        chain.push_back(p);
    if (chain.empty()) return "the top level";
    std::string out;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        if ((*it)->index >= 0) {
            out += "[" + std::to_string((*it)->index) + "]";
        } else {
            if (!out.empty()) out += '.';
            out += (*it)->key;
        }
    }
    return out;
}

Json JSONReader::parse(std::string_view text) {
    try {
        return Json::parse(text.begin(), text.end());
    } catch (const Json::exception& error) {
        std::string reason = error.what();
        // nlohmann prefixes its own error class; keep the sentence after it.
        if (auto at = reason.find("] "); at != std::string::npos) reason.erase(0, at + 2);
        throw RuzodiError("Invalid JSON: " + reason);
    }
}

void JSONReader::mismatch(std::string_view expected, const Json& found, const JSONPath& path) {
    throw RuzodiError("Expected " + std::string(expected) + " at " + path.text() + ", found " + describe(found));
}

void JSONReader::missing(const JSONPath& path) {
    std::string where = path.parent ? path.parent->text() : std::string("the top level");
    throw RuzodiError("Missing key \"" + std::string(path.key) + "\" at " + where);
}

double JSONReader::number(const Json& value, const JSONPath& path) {
    switch (value.type()) {
    case Json::value_t::number_float: return value.get_ref<const Json::number_float_t&>();
    case Json::value_t::number_integer: return static_cast<double>(value.get_ref<const Json::number_integer_t&>());
    case Json::value_t::number_unsigned: return static_cast<double>(value.get_ref<const Json::number_unsigned_t&>());
    default: mismatch("a number", value, path);
    }
}

std::int64_t JSONReader::integer(const Json& value, const JSONPath& path) {
    switch (value.type()) {
    case Json::value_t::number_integer: return value.get_ref<const Json::number_integer_t&>();
    case Json::value_t::number_unsigned: {
        auto u = value.get_ref<const Json::number_unsigned_t&>();
        if (u > static_cast<std::uint64_t>(INT64_MAX)) mismatch("an integer", value, path);
        return static_cast<std::int64_t>(u);
    }
    case Json::value_t::number_float: {
        double d = value.get_ref<const Json::number_float_t&>();
        // 2^63 itself does not fit; -2^63 does.
        if (d != std::trunc(d) || !(d >= -9223372036854775808.0 && d < 9223372036854775808.0))
            mismatch("an integer", value, path);
        return static_cast<std::int64_t>(d);
    }
    default: mismatch("an integer", value, path);
    }
}

std::string JSONReader::text(const Json& value, const JSONPath& path) {
    if (!value.is_string()) mismatch("a text", value, path);
    return value.get_ref<const std::string&>();
}

bool JSONReader::flag(const Json& value, const JSONPath& path) {
    if (!value.is_boolean()) mismatch("a flag", value, path);
    return value.get<bool>();
}

const Json& JSONReader::object(const Json& value, const JSONPath& path) {
    if (!value.is_object()) mismatch("an object", value, path);
    return value;
}

const Json& JSONReader::array(const Json& value, const JSONPath& path) {
    if (!value.is_array()) mismatch("a list", value, path);
    return value;
}

std::vector<double> JSONReader::numbers(const Json& value, const JSONPath& path) {
    return list(value, path, [](const Json& item, const JSONPath& at) { return number(item, at); });
}

std::vector<std::string> JSONReader::texts(const Json& value, const JSONPath& path) {
    return list(value, path, [](const Json& item, const JSONPath& at) { return text(item, at); });
}

JSONKeys::JSONKeys(std::initializer_list<std::string_view> names) : names_(names) {
    if (names_.size() > capacity) throw std::logic_error("too many record fields");
    std::size_t size = 16;
    while (size < names_.size() * 4) size *= 2;
    table_.assign(size, -1);
    for (std::size_t field = 0; field < names_.size(); ++field) {
        std::size_t slot = hashName(names_[field]) & (size - 1);
        while (table_[slot] >= 0) slot = (slot + 1) & (size - 1);
        table_[slot] = static_cast<std::int16_t>(field);
    }
}

int JSONKeys::find(std::string_view name) const {
    std::size_t mask = table_.size() - 1;
    for (std::size_t slot = hashName(name) & mask;; slot = (slot + 1) & mask) {
        int field = table_[slot];
        if (field < 0) return -1;
        if (names_[static_cast<std::size_t>(field)] == name) return field;
    }
}

JSONRecord::JSONRecord(const Json& value, const JSONPath& path, const JSONKeys& keys) : path_(path), keys_(keys) {
    JSONReader::object(value, path);
    for (const auto& [name, member] : value.get_ref<const Json::object_t&>()) {
        if (member.is_null()) continue;
        int field = keys.find(name);
        if (field >= 0) slots_[static_cast<std::size_t>(field)] = &member;
    }
}

std::optional<double> JSONRecord::optionalNumber(std::size_t field) const {
    if (!slots_[field]) return std::nullopt;
    return JSONReader::number(*slots_[field], pathOf(field));
}

std::optional<std::int64_t> JSONRecord::optionalInteger(std::size_t field) const {
    if (!slots_[field]) return std::nullopt;
    return JSONReader::integer(*slots_[field], pathOf(field));
}

std::optional<std::string> JSONRecord::optionalText(std::size_t field) const {
    if (!slots_[field]) return std::nullopt;
    return JSONReader::text(*slots_[field], pathOf(field));
}

std::optional<bool> JSONRecord::optionalFlag(std::size_t field) const {
    if (!slots_[field]) return std::nullopt;
    return JSONReader::flag(*slots_[field], pathOf(field));
}

std::optional<std::vector<double>> JSONRecord::optionalNumbers(std::size_t field) const {
    if (!slots_[field]) return std::nullopt;
    return JSONReader::numbers(*slots_[field], pathOf(field));
}

std::optional<std::vector<std::vector<double>>> JSONRecord::optionalNumberLists(std::size_t field) const {
    return optionalList(field, [](const Json& item, const JSONPath& at) { return JSONReader::numbers(item, at); });
}

std::optional<std::vector<std::string>> JSONRecord::optionalTexts(std::size_t field) const {
    if (!slots_[field]) return std::nullopt;
    return JSONReader::texts(*slots_[field], pathOf(field));
}

} // namespace velbo
