/*
 * Writes a nlohmann::json tree as compact JSON text, walking it recursively and appending to one
 * string. Texts and object keys go through the same escaping routine, which is also offered on its
 * own for code that builds JSON piece by piece. A value that JSON cannot express throws, and the
 * partial text is dropped.
 */
#include "JSONWriter.hpp"

#include "NumberText.hpp"
#include "RuzodiError.hpp"

#include <cmath>
#include <cstdio>

namespace velbo {

namespace {

void writeString(std::string& out, std::string_view text) {
    out += '"';
    // Bytes are taken as unsigned so that those of UTF-8 sequences, 0x80 and up, do not look like
    // control characters. They are copied unchanged and not validated.
    for (unsigned char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        default:
            if (c < 0x20) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", c);
                out += buf;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    out += '"';
}

void write(std::string& out, const nlohmann::json& value) {
    switch (value.type()) {
    case nlohmann::json::value_t::null: out += "null"; break;
    case nlohmann::json::value_t::boolean: out += value.get<bool>() ? "true" : "false"; break;
    case nlohmann::json::value_t::number_integer: out += std::to_string(value.get<std::int64_t>()); break;
    case nlohmann::json::value_t::number_unsigned: out += std::to_string(value.get<std::uint64_t>()); break;
    case nlohmann::json::value_t::number_float: {
        double d = value.get<double>();
        // JSON has no notation for infinity or NaN.
        if (!std::isfinite(d)) throw RuzodiError("Unable to encode " + NumberText::format(d) + " directly in JSON");
        std::string text = NumberText::format(d);
        // Whole numbers lose their fraction: "2.0" is written as 2, while "1.5" stays.
        if (text.size() > 2 && text.compare(text.size() - 2, 2, ".0") == 0) text.resize(text.size() - 2);
        out += text;
        break;
    }
    case nlohmann::json::value_t::string: writeString(out, value.get_ref<const std::string&>()); break;
    case nlohmann::json::value_t::array: {
        out += '[';
        bool first = true;
        for (const auto& item : value) {
            if (!first) out += ',';
            first = false;
            write(out, item);
        }
        out += ']';
        break;
    }
    case nlohmann::json::value_t::object: {
        // nlohmann::json keeps object keys in a std::map: already sorted by bytes.
        out += '{';
        bool first = true;
        for (auto it = value.begin(); it != value.end(); ++it) {
            if (!first) out += ',';
            first = false;
            writeString(out, it.key());
            out += ':';
            write(out, it.value());
        }
        out += '}';
        break;
    }
    default: throw RuzodiError("Unable to encode a binary value in JSON");
    }
}

} // namespace

void JSONWriter::appendString(std::string& out, std::string_view text) { writeString(out, text); }

std::string JSONWriter::write(const nlohmann::json& value) {
    std::string out;
    // Qualified because a plain write() here would find only this one-argument member, not the
    // helper above.
    velbo::write(out, value);
    return out;
}

} // namespace velbo
