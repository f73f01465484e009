// The helper takes the offered half of a split only if it starts it first; the caller
// takes back what nobody started. Either way each half runs once and errors come back.
#include "engine/audio/HelperThread.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>

namespace velbo {
namespace {

TEST(HelperThread, EveryHalfRunsOnceWhoeverTakesIt) {
    HelperThread helper;
    const std::thread::id caller = std::this_thread::get_id();
    int here = 0, there = 0, thereOnCaller = 0;
    for (int i = 0; i < 3000; ++i) {
        // Sometimes primed ahead (the helper watches), sometimes asleep, sometimes both halves tiny.
        if (i % 3 == 0) helper.prime();
        int local = 0;
        helper.runPair([&] { ++here; },
                       [&] {
                           ++there;
                           ++local;
                           if (std::this_thread::get_id() == caller) ++thereOnCaller;
                       });
        ASSERT_EQ(local, 1) << i;
    }
    EXPECT_EQ(here, 3000);
    EXPECT_EQ(there, 3000);
    EXPECT_EQ(thereOnCaller + helper.jobsTaken(), 3000);
}

TEST(HelperThread, AnErrorInEitherHalfReachesTheCaller) {
    struct Case {
        bool hereThrows, thereThrows;
        const char* expected;
    };
    const Case cases[] = {{true, false, "here"}, {false, true, "there"}, {true, true, "here"}};
    HelperThread helper;
    for (const Case& c : cases)
        for (int i = 0; i < 200; ++i) {
            if (i % 2) helper.prime();
            try {
                helper.runPair([&] { if (c.hereThrows) throw std::runtime_error("here"); },
                               [&] { if (c.thereThrows) throw std::runtime_error("there"); });
                ADD_FAILURE() << "no error from " << c.expected;
            } catch (const std::runtime_error& e) {
                ASSERT_EQ(std::string(e.what()), c.expected);
            }
        }
    // Still usable afterwards.
    int here = 0, there = 0;
    helper.runPair([&] { ++here; }, [&] { ++there; });
    EXPECT_EQ(here + there, 2);
}

} // namespace
} // namespace velbo
