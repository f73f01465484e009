/*
 * Checks how typed fields are read out of parsed JSON: the values returned, the treatment of null
 * and absent keys, and the exact wording of errors. The tests parse a literal, wrap its root in a
 * record together with a path and a shared key table, then ask for fields by their index in that
 * table. The path only names the place in a message, so a test can put a record at items[3]
 * without any such list in its text.
 */
#include "engine/base/JSONReader.hpp"
#include "engine/base/RuzodiError.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace velbo {
namespace {

// Field numbers in the tests are positions in this list: 0 is name, 1 count, 2 size, 3 on, 4 tags,
// 5 rows. Reordering it changes what each read asks for.
const JSONKeys& sampleKeys() {
    static const JSONKeys keys{"name", "count", "size", "on", "tags", "rows"};
    return keys;
}

// Returns the description of the RuzodiError thrown by making the record or by reading from it, or
// an empty string when neither throws. Parsing is done before the try, so malformed JSON escapes
// to the test instead of passing for a field failure.
std::string failure(const std::string& text, const std::function<void(const JSONRecord&)>& read) {
    auto doc = JSONDocument::parse(text);
    JSONPath root;
    JSONPath items = root.member("items");
    JSONPath at = items.element(3);
    try {
        JSONRecord record(doc->root(), at, sampleKeys());
        read(record);
    } catch (const RuzodiError& error) {
        return error.description();
    }
    return "";
}

TEST(JSONReaderTest, ReadsTypedFieldsAndTreatsNullAsAbsent) {
    auto doc = JSONDocument::parse(
        R"({"name":"a\"b\u00e9","count":3,"size":2.5,"on":true,"tags":["x"],"rows":[[1,2],[]],"other":{"name":1}})");
    JSONPath root;
    JSONRecord record(doc->root(), root, sampleKeys());
    EXPECT_EQ(record.text(0), "a\"b\xc3\xa9");
    EXPECT_EQ(record.integer(1), 3);
    EXPECT_EQ(record.number(2), 2.5);
    EXPECT_TRUE(record.flag(3));
    EXPECT_EQ(record.optionalTexts(4)->at(0), "x");
    EXPECT_EQ(record.optionalNumberLists(5)->at(0).at(1), 2.0);
    EXPECT_TRUE(record.optionalNumberLists(5)->at(1).empty());
    // The nested name is a number while the outer one is a text, so the two cannot be mistaken for
    // each other.
    EXPECT_EQ(doc->root().member("other")->member("name")->integer(), 1);
    EXPECT_EQ(doc->text(doc->root()),
              R"({"name":"a\"b)" "\xc3\xa9" R"(","count":3,"size":2.5,"on":true,"tags":["x"],"rows":[[1,2],[]],"other":{"name":1}})");

    auto nulls = JSONDocument::parse(R"({"name":null,"count":null})");
    JSONRecord empty(nulls->root(), root, sampleKeys());
    EXPECT_FALSE(empty.optionalText(0));
    EXPECT_FALSE(empty.optionalInteger(1));
    // Key 4 is absent from this text, while 0 and 1 are present as null; both must give an empty
    // optional.
    EXPECT_FALSE(empty.optionalNumbers(4));
}

TEST(JSONReaderTest, IntegersMustBeIntegral) {
    // An empty value means the read must throw. 2.0 and 1e3 pass because they are whole; 1e19 is
    // whole too but above INT64_MAX, about 9.22e18, and 18446744073709551615 must not wrap round
    // to -1.
    struct Case { const char* text; std::optional<std::int64_t> value; };
    for (const Case& c : {Case{R"({"count":2.0})", 2}, Case{R"({"count":-7})", -7},
                          Case{R"({"count":9223372036854775807})", INT64_MAX},
                          Case{R"({"count":-9223372036854775808})", INT64_MIN},
                          Case{R"({"count":1e3})", 1000},
                          Case{R"({"count":2.5})", std::nullopt}, Case{R"({"count":1e19})", std::nullopt},
                          Case{R"({"count":18446744073709551615})", std::nullopt},
                          Case{R"({"count":"2"})", std::nullopt}}) {
        auto doc = JSONDocument::parse(c.text);
        JSONPath root;
        JSONRecord record(doc->root(), root, sampleKeys());
        if (c.value) {
            EXPECT_EQ(record.integer(1), *c.value) << c.text;
        } else {
            EXPECT_THROW(record.integer(1), RuzodiError) << c.text;
        }
    }
}

TEST(JSONReaderTest, FailuresNameThePath) {
    EXPECT_EQ(failure(R"({"count":1})", [](auto& r) { r.text(0); }), "Missing key \"name\" at items[3]");
    EXPECT_EQ(failure(R"({"name":null})", [](auto& r) { r.text(0); }), "Missing key \"name\" at items[3]");
    EXPECT_EQ(failure(R"({"size":"2"})", [](auto& r) { r.optionalNumber(2); }),
              "Expected a number at items[3].size, found a text");
    EXPECT_EQ(failure(R"({"count":5.5})", [](auto& r) { r.optionalInteger(1); }),
              "Expected an integer at items[3].count, found 5.5");
    EXPECT_EQ(failure(R"({"on":1})", [](auto& r) { r.optionalFlag(3); }), "Expected a flag at items[3].on, found 1");
    EXPECT_EQ(failure(R"({"rows":[[1],[2,"x"]]})", [](auto& r) { r.optionalNumberLists(5); }),
              "Expected a number at items[3].rows[1][1], found a text");
    EXPECT_EQ(failure(R"({"tags":"x"})", [](auto& r) { r.optionalTexts(4); }),
              "Expected a list at items[3].tags, found a text");
    // The reader does nothing here: making a record from a list already throws.
    EXPECT_EQ(failure(R"([1])", [](auto&) {}), "Expected an object at items[3], found a list");

    auto doc = JSONDocument::parse("{}");
    JSONPath root;
    JSONRecord top(doc->root(), root, sampleKeys());
    try {
        top.text(0);
        FAIL();
    } catch (const RuzodiError& error) {
        EXPECT_EQ(error.description(), "Missing key \"name\" at the top level");
    }
}

TEST(JSONReaderTest, RejectsTextThatIsNotJSON) {
    // The last text is well-formed by the grammar, but 1e999 is beyond the range of a double.
    for (const char* text : {"", "{", "{\"a\":NaN}", "[1,]", "{} x", "{\"a\":1e999}"})
        EXPECT_THROW(JSONDocument::parse(text), RuzodiError) << text;
}

} // namespace
} // namespace velbo
