/*
 * Covers where the preview puts its picture and what a click on it does. The fit and the layer
 * picking are first checked as plain calculations on numbers; later tests build a stage on a model
 * and look at its selection, its playback, its widget geometry and its grabbed pixels. The scale
 * that the fit yields links the two halves, as it turns picture pixels into points for the clicks.
 */
#include "studio/views/PreviewStage.hpp"

#include "support/EditorProject.hpp"
#include "tests/ui/UiTestSupport.hpp"

#include <gtest/gtest.h>

using namespace velbo;

namespace {

TEST(PreviewStage, FitsThePictureWithAMarginThatGrowsWithTheHeight) {
    struct Case {
        QSizeF stage;
        double width, height, x, y;
    } cases[] = {
        {{1000, 600}, 956, 537.75, 22, 31.125},
        // Height 100: margin 12 (5 is below the least of 6 a side).
        {{1000, 100}, 88 * 1920.0 / 1080, 88, (1000 - 88 * 1920.0 / 1080) / 2, 6},
        // Narrower than its margin: one point of width to fit into.
        {{10, 600}, 1, 1080.0 / 1920, 4.5, 300 - 1080.0 / 3840},
    };
    for (const auto& c : cases) {
        // In the first case 22 points stay free on either side, leaving 956 of width; 956 * 1080 /
        // 1920 gives 537.75 of height, and the other 62.25 points split into 31.125 above and
        // below.
        auto fit = PreviewStage::fit(c.stage, 1920, 1080);
        EXPECT_NEAR(fit.picture.width(), c.width, 1e-9) << c.stage.width() << "x" << c.stage.height();
        EXPECT_NEAR(fit.picture.height(), c.height, 1e-9);
        EXPECT_NEAR(fit.picture.x(), c.x, 1e-9);
        EXPECT_NEAR(fit.picture.y(), c.y, 1e-9);
        EXPECT_NEAR(fit.scale, c.width / 1920, 1e-12);
    }
}

TEST(PreviewStage, PicksTheTopmostLayerUnderThePixel) {
    // Later layers lie in front: (75, 75) is inside the first two and picks 1. The layer without
    // width is passed over at (60, 70). Left and top edges count as inside, right edges do not,
    // unlike QRectF::contains, which accepts both.
    std::vector<LayerInfo> layers = {
        {"back", QRectF(0, 0, 100, 100)}, {"front", QRectF(50, 50, 100, 100)}, {"empty", QRectF(60, 60, 0, 40)}};
    struct Case {
        QPointF pixel;
        std::optional<std::int64_t> picked;
    } cases[] = {
        {{75, 75}, 1},   {{10, 10}, 0},   {{300, 300}, std::nullopt}, {{60, 70}, 1},
        {{50, 50}, 1},   {{150, 60}, std::nullopt} /* on maxX */, {{99.9, 40}, 0}, {{100, 40}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(PreviewStage::pick(layers, c.pixel), c.picked) << c.pixel.x() << "," << c.pixel.y();
}

TEST(PreviewStage, ClicksPickWithTheInspectorElsePlayAndPause) {
    StudioModel model;
    test::ActionLog log;
    model.info.set(test::editorInfo(3, 3840, 2160));
    PreviewStage stage(model, log.bind(model));
    stage.resize(1000, 600);
    double s = stage.fitted().scale;

    model.setInspector(true);
    model.layers.set({{"a", QRectF(0, 0, 400, 400)}, {"b", QRectF(200, 200, 400, 400)}});
    // Click positions are measured from the picture's corner, not the stage's. Pixel 300 lies in
    // both layers, so the front one is selected.
    stage.click(QPointF(300 * s, 300 * s));
    EXPECT_EQ(model.selected(), 1);
    stage.click(QPointF(1000 * s, 1000 * s));
    EXPECT_FALSE(model.selected());
    EXPECT_TRUE(log.calls.empty());

    model.setInspector(false);
    model.index.set(40);
    stage.click(QPointF(10, 10));
    EXPECT_EQ(log.calls, std::vector<std::string>{"play"});
    // Playing is set by hand so that the next click meets a running model. That click pauses
    // without a further logged action and keeps frame 40.
    model.playing.set(true);
    stage.click(QPointF(10, 10));
    EXPECT_FALSE(model.playing());
    EXPECT_EQ(model.index(), 40);
    EXPECT_EQ(log.calls.size(), 1u);
}

TEST(PreviewStage, ThePictureIsLaidOutInWholePointsCentred) {
    StudioModel model;
    model.info.set(test::editorInfo(1));
    PreviewStage stage(model, EditorActions::of(model));
    stage.resize(1000, 600);
    test::showOn(&stage, 1);
    EXPECT_EQ(stage.picture()->geometry(), QRect(22, 31, 956, 538));
    EXPECT_EQ(stage.surface()->geometry(), stage.picture()->geometry());
}

TEST(PreviewStage, TheBorderIsOneDevicePixelInsideThePicture) {
    for (double scale : {1.0, 2.0}) {
        StudioModel model;
        model.info.set(test::editorInfo(1));
        PreviewStage stage(model, EditorActions::of(model));
        stage.resize(1000, 600);
        test::showOn(&stage, scale);
        QImage image = test::grab(&stage);
        // The picture's left edge is at 22 points, which is device pixel 44 at scale 2. The border
        // stays one pixel wide there, so the next pixel is already black.
        int x = static_cast<int>(22 * scale), y = static_cast<int>(300 * scale);
        QColor border = test::over(Theme::hairline.resolve(Appearance::dark), Qt::black);
        EXPECT_TRUE(test::near(image.pixelColor(x, y), border)) << scale;
        EXPECT_TRUE(test::near(image.pixelColor(x + 1, y), Qt::black)) << scale;
        EXPECT_TRUE(test::near(image.pixelColor(x - 1, y), Theme::stage.resolve(Appearance::dark))) << scale;
    }
}

} // namespace
