/*
 * Turns a preview record into the bytes of its cache file and back. Encoding appends objects in
 * the order of their numbers and notes where each begins, so the references can be worked out
 * before the objects they point to are written; the offsets table and trailer follow at the end.
 * Decoding goes the other way: open() checks the trailer and sets the bounds that the later reads
 * rely on, object() turns a reference into an offset, and the typed readers take it from there.
 * Both directions depend on one shared order of the nine keys.
 */
#include "LibraryPreviewRecord.hpp"

#include "engine/base/Utf8.hpp"

#include <array>
#include <bit>
#include <cstring>
#include <limits>

namespace velbo {

namespace {

constexpr std::string_view magic = "bplist00";
constexpr std::size_t trailerSize = 32;

// Markers of the object kinds we write (high nibble: kind, low nibble: size or count).
enum : std::uint8_t { intKind = 0x10, realKind = 0x20, dataKind = 0x40, asciiKind = 0x50, utf16Kind = 0x60, arrayKind = 0xA0, dictKind = 0xD0 };
// The low nibble of a number's marker is the base-2 logarithm of its byte length, so 3 means 8
// bytes and a double is marked 0x23.
constexpr std::uint8_t real64 = realKind | 3;

// The order is a contract: encode() writes the values in it and the switch in decode() selects
// fields by index. Moving or adding a key means changing both.
constexpr std::array<std::string_view, 9> keys = {"signature", "width", "height", "fps", "duration", "title", "times", "poster", "atlas"};

// Most significant byte first. Bits above the given length are dropped, so the caller must pick a
// length that holds the value, usually with widthOf().
void putBig(std::string& out, std::uint64_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// Rounds up to a length the reader accepts: 70000 would fit in three bytes but takes four.
int widthOf(std::uint64_t value) {
    if (value <= 0xFF) return 1;
    if (value <= 0xFFFF) return 2;
    if (value <= 0xFFFFFFFFu) return 4;
    return 8;
}

// Objects are written one after another; the offsets table is built as we go.
class Writer {
public:
    std::string out{magic};
    // The index is the object's number. A reference is therefore right only if objects are begun
    // in exactly the order encode() numbers them.
    std::vector<std::uint64_t> offsets;

    // Must run once per object, before its marker is written.
    void begin() { offsets.push_back(out.size()); }

    void integer(std::int64_t value) {
        begin();
        // Shorter integers are read back as unsigned, so a negative value needs the full 8 bytes
        // to keep its sign.
        if (value < 0) {
            out.push_back(static_cast<char>(intKind | 3));
            putBig(out, static_cast<std::uint64_t>(value), 8);
            return;
        }
        int bytes = widthOf(static_cast<std::uint64_t>(value));
        // The count of trailing zeros turns the length 1, 2, 4 or 8 into 0 to 3. For example 1920
        // is written as 11 07 80.
        out.push_back(static_cast<char>(intKind | std::countr_zero(static_cast<unsigned>(bytes))));
        putBig(out, static_cast<std::uint64_t>(value), bytes);
    }
    void real(double value) {
        begin();
        out.push_back(static_cast<char>(real64));
        putBig(out, std::bit_cast<std::uint64_t>(value), 8);
    }
    // A marker with its count in the low nibble, or 0xF and the count as an integer after it.
    void counted(std::uint8_t kind, std::uint64_t count) {
        // 15 itself has to take the long form, since the nibble 0xF announces it. A data object of
        // 300 bytes starts 4F 11 01 2C.
        if (count < 15) {
            out.push_back(static_cast<char>(kind | count));
            return;
        }
        out.push_back(static_cast<char>(kind | 0xF));
        int bytes = widthOf(count);
        out.push_back(static_cast<char>(intKind | std::countr_zero(static_cast<unsigned>(bytes))));
        putBig(out, count, bytes);
    }
    void data(std::string_view bytes) {
        begin();
        counted(dataKind, bytes.size());
        out.append(bytes);
    }
    void text(std::string_view utf8) {
        begin();
        // One byte of 0x80 or more sends the whole string down the UTF-16 path.
        bool ascii = true;
        for (unsigned char c : utf8) ascii = ascii && c < 0x80;
        if (ascii) {
            counted(asciiKind, utf8.size());
            out.append(utf8);
            return;
        }
        std::u16string units;
        for (std::size_t at = 0; at < utf8.size();) {
            Utf8::Decoded next = Utf8::next(utf8, at);
            at += next.length;
            char32_t c = next.codePoint;
            // Code points beyond 16 bits become a surrogate pair: U+1F600 less 0x10000 is 0xF600,
            // which gives D83D and DE00.
            if (c >= 0x10000) {
                c -= 0x10000;
                units.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
                units.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
            } else {
                units.push_back(static_cast<char16_t>(c));
            }
        }
        // The count is in 16-bit units, not characters or bytes, so a surrogate pair counts as
        // two.
        counted(utf16Kind, units.size());
        for (char16_t unit : units) putBig(out, unit, 2);
    }
};

// Reads objects of one file; every read is bounded by the object area.
class Reader {
public:
    explicit Reader(std::string_view bytes) : bytes_(bytes) {}

    bool open() {
        // The smallest file that passes is 41 bytes: header, one byte and trailer. Testing the
        // size first keeps the trailer's start from wrapping below zero.
        if (bytes_.size() < magic.size() + trailerSize + 1 || !bytes_.starts_with(magic)) return false;
        std::size_t at = bytes_.size() - trailerSize;
        for (int i = 0; i < 6; ++i)
            if (bytes_[at + i] != 0) return false; // unused bytes and sort version
        offsetSize_ = static_cast<std::uint8_t>(bytes_[at + 6]);
        refSize_ = static_cast<std::uint8_t>(bytes_[at + 7]);
        if (!sizeOK(offsetSize_) || !sizeOK(refSize_)) return false;
        count_ = big(at + 8, 8);
        top_ = big(at + 16, 8);
        table_ = big(at + 24, 8);
        std::uint64_t end = bytes_.size() - trailerSize;
        if (count_ == 0 || top_ >= count_ || table_ < magic.size() || table_ > end) return false;
        // Dividing avoids the overflow that a huge count from the file could cause when
        // multiplied. Once this holds, each table entry that object() reads lies before the
        // trailer.
        if (count_ > (end - table_) / offsetSize_) return false;
        return true;
    }

    std::uint64_t top() const { return top_; }

    // Offset of object `ref` and its marker, within the object area.
    std::optional<std::uint64_t> object(std::uint64_t ref) const {
        if (ref >= count_) return std::nullopt;
        std::uint64_t offset = big(table_ + ref * offsetSize_, offsetSize_);
        // Objects may lie only between the header and the offsets table, so at least the marker
        // byte at a returned offset can be read.
        if (offset < magic.size() || offset >= table_) return std::nullopt;
        return offset;
    }
    std::uint8_t marker(std::uint64_t offset) const { return static_cast<std::uint8_t>(bytes_[offset]); }

    // An integer object at `offset`: 1, 2 or 4 bytes unsigned, 8 bytes signed.
    std::optional<std::int64_t> integerAt(std::uint64_t offset, std::uint64_t* next = nullptr) const {
        std::uint8_t m = marker(offset);
        if ((m & 0xF0) != intKind || (m & 0x0F) > 3) return std::nullopt;
        std::uint64_t bytes = std::uint64_t(1) << (m & 0x0F);
        if (!fits(offset + 1, bytes)) return std::nullopt;
        if (next) *next = offset + 1 + bytes;
        return static_cast<std::int64_t>(big(offset + 1, static_cast<int>(bytes)));
    }
    std::optional<double> realAt(std::uint64_t offset) const {
        if (marker(offset) != real64 || !fits(offset + 1, 8)) return std::nullopt;
        return std::bit_cast<double>(big(offset + 1, 8));
    }
    // The count of a counted object of `kind` and where its body starts.
    std::optional<std::uint64_t> countAt(std::uint64_t offset, std::uint8_t kind, std::uint64_t& body) const {
        std::uint8_t m = marker(offset);
        if ((m & 0xF0) != kind) return std::nullopt;
        if ((m & 0x0F) != 0x0F) {
            body = offset + 1;
            return m & 0x0F;
        }
        // marker() does not check its offset, so the byte after the first marker has to be tested
        // before integerAt() looks at it.
        if (offset + 1 >= table_) return std::nullopt;
        auto count = integerAt(offset + 1, &body);
        if (!count || *count < 0) return std::nullopt;
        return static_cast<std::uint64_t>(*count);
    }
    std::optional<std::string> dataAt(std::uint64_t offset) const {
        std::uint64_t body = 0;
        auto count = countAt(offset, dataKind, body);
        if (!count || !fits(body, *count)) return std::nullopt;
        return std::string(bytes_.substr(body, *count));
    }
    // An ASCII or UTF-16 string, as UTF-8; unpaired surrogates are refused.
    std::optional<std::string> textAt(std::uint64_t offset) const {
        std::uint64_t body = 0;
        if (auto count = countAt(offset, asciiKind, body)) {
            if (!fits(body, *count)) return std::nullopt;
            std::string_view text = bytes_.substr(body, *count);
            for (unsigned char c : text)
                if (c >= 0x80) return std::nullopt;
            return std::string(text);
        }
        auto count = countAt(offset, utf16Kind, body);
        // The limit on the count comes first because doubling it could wrap round to a small
        // number that fits.
        if (!count || *count > std::numeric_limits<std::uint64_t>::max() / 2 || !fits(body, *count * 2)) return std::nullopt;
        std::string out;
        for (std::uint64_t i = 0; i < *count; ++i) {
            char32_t unit = static_cast<char32_t>(big(body + 2 * i, 2));
            // A low surrogate is consumed together with its high one below, so meeting one here
            // means it stands alone.
            if (unit >= 0xDC00 && unit < 0xE000) return std::nullopt;
            if (unit >= 0xD800 && unit < 0xDC00) {
                if (i + 1 >= *count) return std::nullopt;
                char32_t low = static_cast<char32_t>(big(body + 2 * (i + 1), 2));
                if (low < 0xDC00 || low >= 0xE000) return std::nullopt;
                // The reverse of the split in Writer::text(): D83D and DE00 give 0x10000 + 0xF400
                // + 0x200, which is U+1F600.
                unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
                ++i;
            }
            Utf8::append(out, unit);
        }
        return out;
    }
    // The object references of an array or a dictionary's two halves.
    std::optional<std::vector<std::uint64_t>> refsAt(std::uint64_t offset, std::uint8_t kind, std::uint64_t perEntry) const {
        std::uint64_t body = 0;
        auto count = countAt(offset, kind, body);
        if (!count || *count > count_ * 2) return std::nullopt; // no more entries than objects could fill
        // The product cannot overflow: the count is at most twice the object count, which open()
        // has bounded by the file's size. The fit is tested before memory is reserved for the
        // references.
        std::uint64_t bytes = *count * perEntry * refSize_;
        if (!fits(body, bytes)) return std::nullopt;
        std::vector<std::uint64_t> refs;
        refs.reserve(*count * perEntry);
        for (std::uint64_t i = 0; i < *count * perEntry; ++i) refs.push_back(big(body + i * refSize_, refSize_));
        return refs;
    }

private:
    static bool sizeOK(std::uint8_t size) { return size == 1 || size == 2 || size == 4 || size == 8; }
    // Written as a subtraction so that a length near the 64-bit maximum cannot wrap. The bound is
    // the table's start, so a body never runs into the offsets.
    bool fits(std::uint64_t at, std::uint64_t length) const { return at <= table_ && length <= table_ - at; }
    // Does no bounds check; callers establish the range first. The cast to unsigned keeps bytes of
    // 0x80 and above from spreading sign bits over the value.
    std::uint64_t big(std::uint64_t at, int bytes) const {
        std::uint64_t value = 0;
        for (int i = 0; i < bytes; ++i) value = (value << 8) | static_cast<std::uint8_t>(bytes_[at + i]);
        return value;
    }

    std::string_view bytes_;
    std::uint8_t offsetSize_ = 0;
    std::uint8_t refSize_ = 0;
    std::uint64_t count_ = 0;
    std::uint64_t top_ = 0;
    std::uint64_t table_ = 0;
};

} // namespace

std::string LibraryPreviewRecord::encode() const {
    // Object 0 is the dictionary, 1 … 9 its keys, 10 … 18 its values, then the times.
    const std::uint64_t objects = 1 + 2 * keys.size() + times.size();
    // Wide enough for the highest object number. Fifteen times make 34 objects, numbered 0 to 33,
    // so one byte per reference is enough.
    const int refSize = widthOf(objects - 1);
    Writer w;
    w.begin();
    w.counted(dictKind, keys.size());
    // All nine key references come first, then the nine values in the same order, which is the
    // layout refsAt() returns for a dictionary.
    for (std::uint64_t i = 0; i < 2 * keys.size(); ++i) putBig(w.out, 1 + i, refSize);
    for (std::string_view key : keys) w.text(key);
    w.text(signature);
    w.integer(width);
    w.integer(height);
    w.real(fps);
    w.real(duration);
    w.text(Utf8::valid(title) ? title : Utf8::repairing(title));
    // The times array is object 16, but its elements are numbered from 19, after the poster and
    // the atlas. They are referenced here before they exist.
    w.begin();
    w.counted(arrayKind, times.size());
    for (std::uint64_t i = 0; i < times.size(); ++i) putBig(w.out, 1 + 2 * keys.size() + i, refSize);
    w.data(poster);
    w.data(atlas);
    // Has to stay last: written any earlier, the times would shift the numbers of the poster and
    // the atlas.
    for (double t : times) w.real(t);

    const std::uint64_t table = w.out.size();
    // Every offset is smaller than the table's own position, so a width that holds the position
    // holds them all.
    const int offsetSize = widthOf(table);
    for (std::uint64_t offset : w.offsets) putBig(w.out, offset, offsetSize);
    // The trailer's 32 bytes: six zeros, the two widths, then the object count, the top object 0
    // and the table's position at 8 bytes each.
    w.out.append(6, '\0');
    w.out.push_back(static_cast<char>(offsetSize));
    w.out.push_back(static_cast<char>(refSize));
    putBig(w.out, objects, 8);
    putBig(w.out, 0, 8);
    putBig(w.out, table, 8);
    return w.out;
}

std::optional<LibraryPreviewRecord> LibraryPreviewRecord::decode(std::string_view bytes) {
    Reader r(bytes);
    if (!r.open()) return std::nullopt;
    auto top = r.object(r.top());
    if (!top) return std::nullopt;
    auto refs = r.refsAt(*top, dictKind, 2);
    if (!refs || refs->size() != 2 * keys.size()) return std::nullopt;

    LibraryPreviewRecord record;
    std::array<bool, keys.size()> seen{};
    for (std::size_t i = 0; i < keys.size(); ++i) {
        auto keyAt = r.object((*refs)[i]);
        // The value belonging to key i lies nine references further on.
        auto valueAt = r.object((*refs)[keys.size() + i]);
        if (!keyAt || !valueAt) return std::nullopt;
        auto key = r.textAt(*keyAt);
        if (!key) return std::nullopt;
        std::size_t k = 0;
        while (k < keys.size() && keys[k] != *key) ++k;
        // Nine entries, none unknown and none repeated, can only be the complete set, so no check
        // for missing keys is needed after the loop. The keys may come in any order.
        if (k == keys.size() || seen[k]) return std::nullopt;
        seen[k] = true;
        const std::uint64_t at = *valueAt;
        // The case numbers are indexes into the key list.
        switch (k) {
        case 0:
        case 5: {
            auto text = r.textAt(at);
            if (!text) return std::nullopt;
            (k == 0 ? record.signature : record.title) = std::move(*text);
            break;
        }
        case 1:
        case 2: {
            auto value = r.integerAt(at);
            if (!value) return std::nullopt;
            (k == 1 ? record.width : record.height) = *value;
            break;
        }
        case 3:
        case 4: {
            auto value = r.realAt(at);
            if (!value) return std::nullopt;
            (k == 3 ? record.fps : record.duration) = *value;
            break;
        }
        case 6: {
            auto items = r.refsAt(at, arrayKind, 1);
            if (!items) return std::nullopt;
            for (std::uint64_t ref : *items) {
                auto itemAt = r.object(ref);
                // A bad reference and an item that is not a real end in the same refusal.
                auto value = itemAt ? r.realAt(*itemAt) : std::nullopt;
                if (!value) return std::nullopt;
                record.times.push_back(*value);
            }
            break;
        }
        default: {
            auto data = r.dataAt(at);
            if (!data) return std::nullopt;
            (k == 7 ? record.poster : record.atlas) = std::move(*data);
        }
        }
    }
    // Only shape and types have been checked. A width of 0 or an infinite duration gets this far,
    // and LibraryPreviewStore::cached() tests the values before using them.
    return record;
}

} // namespace velbo
