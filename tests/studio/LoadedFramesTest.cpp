// After an open the frame pump draws through the loaded session: a seek puts the frame
// it asks for on the frame view; a close leaves nothing to draw with.
#include "support/LoadedProject.hpp"

#include <gtest/gtest.h>

namespace velbo::test {
namespace {

TEST(LoadedFrames, ASeekAfterOpenShowsTheFrameAskedFor) {
    TempDir dir;
    dir.write("film/project.tsx", tinyFilm(2));
    StudioModel model;
    smallPreview(model);
    model.open(dir.path() / "film", std::nullopt, 0);
    ASSERT_TRUE(settled(model));
    ASSERT_TRUE(model.frames);
    for (std::int64_t frame : {30, 119, 5}) {
        model.seek(frame);
        EXPECT_TRUE(runMainUntil([&] { return model.view->shown() && model.view->shown()->index == frame; }))
            << frame;
        ASSERT_TRUE(model.view->shown()->buffer);
        EXPECT_EQ(model.view->shown()->buffer->width, 64);
    }
    quiesce(model);
    model.close();
    EXPECT_FALSE(model.frames);
    EXPECT_FALSE(model.session);
}

} // namespace
} // namespace velbo::test
