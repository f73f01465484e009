/*
 * Feeds flat lists of numbers to CanvasRecords and checks the drawing records it reads, or the
 * message it fails with. Strings are not in the list itself but are indices into a shared pool.
 * readAll() drains the reader until it has no more records, and failure() wraps it to turn an
 * exception into its text.
 */
#include "engine/model/CanvasRecords.hpp"
#include "engine/base/RuzodiError.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace velbo {
namespace {

// Index 0 is "red" and index 1 the empty string; 2 and -1 are out of range, which the failure
// cases use.
const std::vector<std::string> pool{"red", ""};

std::vector<CanvasRecords::Record> readAll(const std::vector<double>& values) {
    CanvasRecords reader(values, pool);
    std::vector<CanvasRecords::Record> out;
    while (auto record = reader.next()) out.push_back(std::move(*record));
    return out;
}

// An empty result means that the whole list was read without an error.
std::string failure(const std::vector<double>& values) {
    try {
        readAll(values);
    } catch (const RuzodiError& error) {
        return error.description();
    }
    return "";
}

TEST(CanvasRecordsTest, ReadsRecords) {
    // A fill starts with 1, then come the colour index, a number, the blend index and the even-odd
    // flag. Path type 1 follows with x, y, width and height.
    auto fill = readAll({1, 0, 1, 1, 0, 1, 0, 0, 10, 10});
    ASSERT_EQ(fill.size(), 1u);
    EXPECT_EQ(fill[0].kind, CanvasRecords::Record::Kind::fill);
    EXPECT_EQ(fill[0].color, "red");
    EXPECT_EQ(fill[0].blend, "");
    EXPECT_FALSE(fill[0].evenOdd);
    EXPECT_EQ(fill[0].shape.ruzodiCommands(), (std::vector<double>{1, 0, 0, 2, 10, 0, 2, 10, 10, 2, 0, 10, 5}));

    // In path type 4 the 14 is the index at which the path ends, counted from the start of the
    // whole list. Then comes a point count with its x and y pairs; a negative count, as in the
    // next case, closes the contour.
    auto open = readAll({1, 0, 1, 1, 0, 4, 14, 3, 0, 0, 10, 0, 10, 10});
    EXPECT_EQ(open[0].shape.ruzodiCommands(), (std::vector<double>{1, 0, 0, 2, 10, 0, 2, 10, 10}));
    auto closed = readAll({1, 0, 1, 1, 0, 4, 14, -3, 0, 0, 10, 0, 10, 10});
    EXPECT_EQ(closed[0].shape.ruzodiCommands(), (std::vector<double>{1, 0, 0, 2, 10, 0, 2, 10, 10, 5}));

    // In path type 5 the 2 counts commands, not values: 0 moves to (0, 0) and 1 draws a line to
    // (10, 0).
    auto curve = readAll({1, 0, 1, 1, 1, 5, 2, 0, 0, 0, 1, 10, 0});
    EXPECT_TRUE(curve[0].evenOdd);
    EXPECT_EQ(curve[0].shape.ruzodiCommands(), (std::vector<double>{1, 0, 0, 2, 10, 0}));

    // Two records back to back: the stroke takes the first 13 values and the text begins at the 0
    // after -5, -5. This shows that a record consumes exactly its own values.
    auto both = readAll({2, 0, 0.5, 1, 3, 0, 1, 4, 2, 0, 0, -5, -5, 0, 0, 1, 1, 0, 1, 1, 2, 0, 1, 0, 0});
    ASSERT_EQ(both.size(), 2u);
    EXPECT_EQ(both[0].kind, CanvasRecords::Record::Kind::stroke);
    EXPECT_EQ(both[0].width, 3);
    EXPECT_EQ(both[0].cap, "red");
    EXPECT_EQ(both[0].miter, 4);
    EXPECT_EQ(both[0].shape, readAll({1, 0, 1, 1, 0, 2, 0, 0, 5, 5})[0].shape);
    EXPECT_EQ(both[1].kind, CanvasRecords::Record::Kind::text);
    EXPECT_EQ(both[1].text, "red");
    // The font index points to the empty string, which yields this default.
    EXPECT_EQ(both[1].font, "24px Inter");
    EXPECT_EQ(both[1].y, 2);

    EXPECT_TRUE(readAll({}).empty());
}

TEST(CanvasRecordsTest, Failures) {
    struct Case { std::vector<double> values; const char* message; };
    double nan = NAN;
    for (const Case& c : {
             // An end of 13 cuts the third point in half, while 15 lies beyond the 14 values, so
             // the two fail differently. Among the string indices, 2 and -1 are whole numbers
             // outside the pool, but 0.5 and 1e300 cannot serve as an index at all.
             Case{{1, 0, 1, 1, 0, 4, 13, 3, 0, 0, 10, 0, 10, 10}, "Invalid canvas contour"},
             Case{{1, 0, 1, 1, 0, 4, 15, 3, 0, 0, 10, 0, 10, 10}, "Invalid canvas path length"},
             Case{{1, 0, 1, 1, 0, 4, 6, 3}, "Invalid canvas path length"},
             Case{{1, 0, 1, 1, 0, 4, 10, 0, 0, 0}, "Invalid canvas contour"},
             Case{{1, 0, 1, 1, 0, 4, 12, 2, nan, 0, 1, 1}, "Invalid canvas record"},
             Case{{1, 0, 1, 1, 0, 5, 0}, "Invalid curve record length"},
             Case{{1, 0, 1, 1, 0, 5, 3, 0, 0}, "Invalid curve record length"},
             Case{{1, 0, 1, 1, 0, 5, 1, 5}, "Unknown curve command"},
             Case{{1, 0, 1, 1, 0, 5, 1, 0.5}, "Invalid canvas index"},
             Case{{1, 0, 1, 1, 0, 5, 2, 0, 0}, "Invalid canvas record"},
             Case{{1, 2, 1, 1, 0, 1, 0, 0, 1, 1}, "Unknown canvas string"},
             Case{{1, -1, 1, 1, 0, 1, 0, 0, 1, 1}, "Unknown canvas string"},
             Case{{1, 0.5, 1, 1, 0, 1, 0, 0, 1, 1}, "Invalid canvas index"},
             Case{{1, 0, 1, 1, 0, 6}, "Unknown canvas path type"},
             Case{{3, 0, 1, 1}, "Unknown canvas record"},
             Case{{1}, "Invalid canvas record"},
             Case{{nan}, "Invalid canvas record"},
             Case{{1e300, 0, 1, 1}, "Invalid canvas index"},
             Case{{1, 0, INFINITY, 1}, "Invalid canvas record"},
             Case{{1, 0, 1, 1, 0, 1, 0, 0, 1}, "Invalid canvas record"},
         }) {
        // Several cases share a message, so the values are printed to tell them apart.
        std::string values;
        for (double v : c.values) values += std::to_string(v) + " ";
        EXPECT_EQ(failure(c.values), c.message) << values;
    }
}

TEST(CanvasRecordsTest, EllipseRadiiSign) {
    auto positive = readAll({1, 0, 1, 1, 0, 2, 0, 0, 5, 3});
    auto negative = readAll({1, 0, 1, 1, 0, 2, 0, 0, -5, -3});
    EXPECT_EQ(positive[0].shape, negative[0].shape);
}

} // namespace
} // namespace velbo
