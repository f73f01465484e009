/*
 * Checks how library records are numbered, compared, filtered, sorted and selected, using records
 * built in memory. The lower rules come first: the number in a name, the collation of paths,
 * aspect labels and the matching of one record. LibraryOrder then combines them: matches filters
 * and sorts, ordered puts top-level records first and may leave out nested ones, and selected
 * looks up the hovered or focused path among those shown. Records are passed as pointers, so the
 * Library helper that owns them must outlive the results.
 */
#include "engine/library/LibraryCollation.hpp"
#include "engine/library/LibraryOrder.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <limits>

namespace velbo {
namespace {

// What number() gives for a name without a usable number; as the largest value it sorts after the
// numbered ones.
constexpr std::int64_t unnumbered = std::numeric_limits<std::int64_t>::max();

TEST(LibraryOrder, ProjectNumber) {
    // The first run of digits in the last part of the path counts: "take2.10" gives 2, and
    // "7/intro" gives none because the 7 is in the folder. A number too large for 64 bits counts
    // as none, while 9223372036854775806, one below the marker, is still read.
    const std::pair<const char*, std::int64_t> cases[] = {
        {"12-intro", 12},
        {"ep03b", 3},
        {"take2.10", 2},
        {"intro", unnumbered},
        {"\xef\xbc\x91\xef\xbc\x92-x7", unnumbered}, // full-width digits first, ASCII later
        {"a\xe2\x91\xa0", unnumbered},                // a circled number is a number character
        {"x12\xc2\xbd", unnumbered},                  // so is a vulgar fraction, ending the run non-ASCII
        {"99999999999999999999", unnumbered},
        {"9223372036854775806", 9223372036854775806},
        {"group/v0042", 42},                           // the name, not the path
        {"7/intro", unnumbered},
    };
    // The parentheses around the item are needed: braces do not shield commas from the
    // preprocessor, which would split the macro's arguments there.
    for (const auto& [path, number] : cases) EXPECT_EQ((LibraryItem{"/l", std::nullopt, path}.number()), number) << path;
}

TEST(LibraryOrder, Collation) {
    // Digits compare by value, so "2-b" precedes "10-a". The accented "é" sorts by its base
    // letter, between "Dist/q" and "intro", and lower case goes first when nothing but case
    // differs.
    const std::vector<std::string> sorted{"2-b", "10-a", "demo2", "Demo10", "Dist/q", "é", "intro", "Intro", "z"};
    for (size_t i = 0; i + 1 < sorted.size(); ++i) {
        EXPECT_LT(LibraryCollation::compare(sorted[i], sorted[i + 1]), 0) << sorted[i] << " < " << sorted[i + 1];
        // Both directions are checked, since a sort needs a comparison that agrees with itself
        // when the arguments are swapped.
        EXPECT_GT(LibraryCollation::compare(sorted[i + 1], sorted[i]), 0) << sorted[i + 1] << " > " << sorted[i];
    }
    EXPECT_EQ(LibraryCollation::compare("same", "same"), 0);
}

TEST(LibraryOrder, AspectLabelsAndRawValues) {
    // The label is the size divided by its greatest common divisor: 1366 by 768 share 2, giving
    // 683:384. A missing, zero or negative side gives no label.
    const std::tuple<std::optional<std::int64_t>, std::optional<std::int64_t>, std::optional<std::string>> labels[] = {
        {1920, 1080, "16:9"}, {3840, 2160, "16:9"}, {1080, 1920, "9:16"}, {1080, 1350, "4:5"}, {1080, 1080, "1:1"},
        {1366, 768, "683:384"}, {7, 3, "7:3"}, {0, 1080, std::nullopt}, {-16, 9, std::nullopt},
        {std::nullopt, 1080, std::nullopt}, {1920, std::nullopt, std::nullopt}};
    for (const auto& [width, height, label] : labels)
        EXPECT_EQ(LibraryAspect::label(width, height), label) << width.value_or(-1) << "x" << height.value_or(-1);
    for (LibraryAspect::Case value : LibraryAspect::cases)
        EXPECT_EQ(LibraryAspect::fromRawValue(LibraryAspect(value).rawValue()), LibraryAspect(value));
    EXPECT_EQ(LibraryAspect(LibraryAspect::all).rawValue(), "全部");
    EXPECT_EQ(LibraryAspect(LibraryAspect::other).rawValue(), "其他");
    // A label that can occur for a record but is not a value of the filter; such records fall
    // under other.
    EXPECT_EQ(LibraryAspect::fromRawValue("1:1"), std::nullopt);
}

// Records built from a path, a size, a date, a description and a title.
struct Library {
    // A deque keeps references to its elements valid while more are appended. The tests hold on to
    // what add returns and to pointers from all, which growth of a vector would leave dangling.
    std::deque<LibraryEntry> records;

    LibraryEntry& add(const std::string& path, std::optional<int> width = {}, std::optional<int> height = {},
                       long date = 0, const std::string& description = "", const std::string& title = "") {
        LibraryMetadata meta;
        meta.width = width;
        meta.height = height;
        meta.description = description;
        meta.modified = LibraryMetadata::Date(std::chrono::seconds(date));
        LibraryEntry& record = records.emplace_back(LibraryItem{"/l/" + path, std::nullopt, path}, meta);
        record.title = title;
        return record;
    }
    std::vector<const LibraryEntry*> all() const {
        std::vector<const LibraryEntry*> out;
        for (const LibraryEntry& r : records) out.push_back(&r);
        return out;
    }
};

std::vector<std::string> paths(const std::vector<const LibraryEntry*>& records) {
    std::vector<std::string> out;
    for (const LibraryEntry* r : records) out.push_back(r->item.path);
    return out;
}

TEST(LibraryOrder, RecordMatching) {
    Library library;
    // Case folding turns "ß" into "ss", which is why the query "strasse" finds this description.
    LibraryEntry& wide = library.add("Wide/Show", 1920, 1080, 0, "Ein Straße im Regen", "Night Drive");
    LibraryEntry& square = library.add("sq", 1080, 1080);
    LibraryEntry& unknown = library.add("unsized");
    struct Case {
        const LibraryEntry* record;
        std::string query;
        LibraryAspect aspect;
        bool matches;
    } cases[] = {
        {&wide, "", LibraryAspect::all, true},
        {&wide, "", LibraryAspect::wide, true},
        {&wide, "", LibraryAspect::tall, false},
        {&wide, "", LibraryAspect::other, false},
        {&square, "", LibraryAspect::other, true},
        {&square, "", LibraryAspect::portrait, false},
        {&unknown, "", LibraryAspect::tall, true},    // no size known: passes every aspect
        {&unknown, "zzz", LibraryAspect::tall, false},
        {&wide, "wide/sh", LibraryAspect::all, true}, // path, letter case aside
        {&wide, "NIGHT", LibraryAspect::wide, true},  // title
        {&wide, "strasse", LibraryAspect::all, true}, // description, by full case folding
        {&wide, "Night Show", LibraryAspect::all, false}, // one piece, never split into words
        {&wide, "night", LibraryAspect::tall, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.record->matches(c.query, c.aspect), c.matches) << c.record->item.path << " '" << c.query << "' "
                                                                   << c.aspect.rawValue();
    // A preview's ratio replaces the metadata's; a ratio of none of the filter's raw values counts as other.
    square.aspect = "4:5";
    // The same record failed for portrait in the table above, with the 1:1 of its metadata.
    EXPECT_TRUE(square.matches("", LibraryAspect::portrait));
}

TEST(LibraryOrder, FiltersAndExtras) {
    Library library;
    LibraryOrder order;
    EXPECT_TRUE(order.showExtras(library.all())); // no records
    EXPECT_TRUE(order.matches(library.all()).empty());
    EXPECT_TRUE(order.ordered(library.all()).empty());
    // A focus that names no record selects nothing.
    order.focus = "x";
    EXPECT_EQ(order.selected(library.all()), nullptr);

    library.add("a/nested");
    // Nested records are hidden to keep the list short, but with no top-level record beside them
    // the list would be empty, so they are shown.
    EXPECT_TRUE(order.showExtras(library.all())); // only nested ones
    EXPECT_EQ(paths(order.ordered(library.all())), (std::vector<std::string>{"a/nested"}));

    library.add("top");
    EXPECT_FALSE(order.showExtras(library.all()));
    EXPECT_EQ(paths(order.ordered(library.all())), (std::vector<std::string>{"top"}));
    order.query = " \n\t ";
    EXPECT_FALSE(order.filtering()); // spaces only are no filter
    EXPECT_EQ(paths(order.ordered(library.all())), (std::vector<std::string>{"top"}));
    // The query is trimmed to "e", which occurs in "a/nested" but not in "top". While filtering,
    // nested records are found although expanded is off.
    order.query = " e ";
    EXPECT_TRUE(order.filtering());
    EXPECT_EQ(paths(order.ordered(library.all())), (std::vector<std::string>{"a/nested"}));
    order.query = "";
    order.aspect = LibraryAspect::other;
    EXPECT_TRUE(order.filtering());
    order.aspect = LibraryAspect::all;
    order.expanded = true;
    EXPECT_FALSE(order.filtering());
    // Top-level records go first, although "a/nested" alone would sort before "top".
    EXPECT_EQ(paths(order.ordered(library.all())), (std::vector<std::string>{"top", "a/nested"}));
}

TEST(LibraryOrder, SortOrders) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, long>> records; // path and modification time
        bool recent;
        // The result of matches is sorted across all levels; ordered moves top-level records
        // forward and, unless expanded or filtering, drops the nested ones if there are any
        // top-level ones.
        std::vector<std::string> matches, ordered;
    } cases[] = {
        {"by number, unnumbered last", {{"intro", 3}, {"10-outro", 2}, {"2-intro", 1}}, false,
         {"2-intro", "10-outro", "intro"}, {"2-intro", "10-outro", "intro"}},
        {"equal numbers by path", {{"b7", 0}, {"a7", 0}, {"A7", 0}}, false, {"a7", "A7", "b7"}, {"a7", "A7", "b7"}},
        {"newest first", {{"old", 1}, {"new", 3}, {"mid", 2}}, true, {"new", "mid", "old"}, {"new", "mid", "old"}},
        {"equal dates by path", {{"Demo10", 5}, {"demo2", 5}}, true, {"demo2", "Demo10"}, {"demo2", "Demo10"}},
        {"nested after top-level whatever the sort", {{"g/newest", 9}, {"top", 1}, {"g/older", 4}}, true,
         {"g/newest", "g/older", "top"}, {"top"}},
    };
    for (const Case& c : cases) {
        Library library;
        for (const auto& [path, date] : c.records) library.add(path, {}, {}, date);
        LibraryOrder order;
        order.recent = c.recent;
        EXPECT_EQ(paths(order.matches(library.all())), c.matches) << c.name;
        EXPECT_EQ(paths(order.ordered(library.all())), c.ordered) << c.name;
        // With a query, nested records are shown too, so the expected list is derived from matches
        // instead of ordered. In the last row "g/newest", "g/older", "top" becomes "top",
        // "g/newest", "g/older", and keeping the paths with an "o" leaves "top", "g/older".
        order.query = "o";
        std::vector<std::string> all = c.matches;
        // The partition must be stable so that the sort order survives within each group.
        std::stable_partition(all.begin(), all.end(), [](const std::string& p) { return p.find('/') == std::string::npos; });
        std::erase_if(all, [](const std::string& p) { return p.find('o') == std::string::npos; });
        EXPECT_EQ(paths(order.ordered(library.all())), all) << c.name << ", filtered";
    }
}

TEST(LibraryOrder, SelectionFollowsThePointerThenTheFocus) {
    Library library;
    library.add("a", {}, {}, 2);
    library.add("b", {}, {}, 1);
    library.add("g/hidden", {}, {}, 0);
    LibraryOrder order;
    // Asks again on each call, so a change to order is seen at once.
    auto selected = [&]() -> std::string {
        const LibraryEntry* record = order.selected(library.all());
        return record ? record->item.path : "none";
    };
    EXPECT_EQ(selected(), "none");
    order.focus = "b";
    EXPECT_EQ(selected(), "b");
    order.hovered = "a";
    EXPECT_EQ(selected(), "a");
    order.hovered = "gone"; // a set pointer wins even over nothing
    EXPECT_EQ(selected(), "none");
    // Clearing the pointer brings back the focus, which was kept all along.
    order.hovered.reset();
    EXPECT_EQ(selected(), "b");
    order.focus = "g/hidden"; // not shown while nested projects are not
    EXPECT_EQ(selected(), "none");
    order.expanded = true;
    // The focus was not set again: showing nested records is enough to make it count.
    EXPECT_EQ(selected(), "g/hidden");
}

} // namespace
} // namespace velbo
