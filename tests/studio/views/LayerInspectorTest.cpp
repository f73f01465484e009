/*
 * Checks the layer list and the details under it, driven through the model's `layers` and
 * `selected` values. Clicking a row writes the selection to the model, and the panel then redraws
 * its active row and bounds from there. Rows are built lazily and keyed by index, so a row may not
 * exist until it is scrolled into view, and it outlives a change of the list.
 */
#include "studio/views/LayerInspector.hpp"
#include "studio/views/LazyRows.hpp"

#include "support/EditorProject.hpp"
#include "tests/ui/UiTestSupport.hpp"
#include "ui/StudioButton.hpp"
#include "ui/StudioLabel.hpp"

#include <QScrollBar>

#include <gtest/gtest.h>

using namespace velbo;

namespace {

TEST(LayerInspector, ShowsBoundsInTheProjectsPixels) {
    ProjectInfo info = test::editorInfo(1, 3840, 2160);
    // With this project size the bounds are halved: x 100 becomes 50 and width 400 becomes 200.
    QRectF r = LayerInspector::nativeBounds(QRectF(100, 50, 400, 200), info);
    EXPECT_EQ(r, QRectF(50, 25, 200, 100));
    // Halves round to the even neighbour, so 12.5 gives 12 while 13.5 gives 14.
    struct Case {
        double value;
        const char* shown;
    } numbers[] = {{12.5, "12"}, {13.5, "14"}, {1919.6, "1920"}};
    for (const auto& c : numbers) EXPECT_EQ(LayerInspector::number(c.value), QString(c.shown)) << c.value;
}

class LayerInspectorPanel : public ::testing::Test {
protected:
    StudioModel model;
    std::unique_ptr<LayerInspector> panel;
    void SetUp() override {
        model.info.set(test::editorInfo(1, 3840, 2160));
        panel = std::make_unique<LayerInspector>(model);
        panel->resize(LayerInspector::panelWidth, 400);
        test::showOn(panel.get(), 1);
    }
    // Null when the row isn't built or is past the end, so callers check it before use.
    StudioButton* row(int index) { return qobject_cast<StudioButton*>(panel->list()->row(index)); }
};

TEST_F(LayerInspectorPanel, NoLayersNoDetails) {
    EXPECT_EQ(panel->count()->text(), "0");
    EXPECT_EQ(panel->list()->count(), 0);
    EXPECT_TRUE(panel->details()->isHidden());
    EXPECT_EQ(panel->width(), 208);
}

TEST_F(LayerInspectorPanel, RowsSelectAndClearAndTheDetailsFollow) {
    model.layers.set({{"背景", QRectF(0, 0, 3840, 2160)}, {"标题", QRectF(100, 50, 400, 200)}});
    EXPECT_EQ(panel->count()->text(), "2");
    ASSERT_NE(row(1), nullptr);
    row(1)->click();
    EXPECT_EQ(model.selected(), 1);
    EXPECT_EQ(panel->detailText(), "X 50 Y 25 W 200 H 100");
    ASSERT_NE(row(1), nullptr);
    EXPECT_TRUE(row(1)->buttonStyle().active);
    // Clicking the selected row again clears the selection.
    row(1)->click();
    EXPECT_FALSE(model.selected());
    EXPECT_TRUE(panel->details()->isHidden());
    // A stale selection shows nothing and stays.
    model.selected.set(5);
    EXPECT_TRUE(panel->details()->isHidden());
    EXPECT_EQ(model.selected(), 5);
}

TEST_F(LayerInspectorPanel, BuildsOnlyTheRowsInViewAndScrollsToTheSelection) {
    std::vector<LayerInfo> layers;
    for (int i = 0; i < 256; ++i) layers.push_back({"图层 " + std::to_string(i), QRectF(i, i, 10, 10)});
    model.layers.set(layers);
    EXPECT_LT(panel->list()->builtRows(), 30);
    model.selected.set(200);
    ASSERT_NE(row(200), nullptr);
    // Row geometry is in the coordinates of the scrolled content; taking off the scroll value
    // gives its place in the viewport.
    QRect shown = row(200)->geometry().translated(0, -panel->list()->verticalScrollBar()->value());
    EXPECT_TRUE(panel->list()->viewport()->rect().contains(shown)) << shown.y();
    // The jump to row 200 must not build the rows it passes.
    EXPECT_LT(panel->list()->builtRows(), 60);
}

// Each frame brings a new list of layers: the rows, keyed by index, stay and take the new
// labels; rows past the new count go.
TEST_F(LayerInspectorPanel, NewFramesUpdateTheRowsInPlace) {
    model.layers.set({{"背景", QRectF(0, 0, 3840, 2160)}, {"标题", QRectF(100, 50, 400, 200)}, {"字幕", QRectF()}});
    model.selected.set(1);
    StudioButton* first = row(0);
    StudioButton* second = row(1);
    ASSERT_TRUE(first && second && row(2));
    model.layers.set({{"背景", QRectF(0, 0, 3840, 2160)}, {"<b>片名</b>", QRectF(110, 50, 400, 200)}});
    EXPECT_EQ(row(0), first);
    EXPECT_EQ(row(1), second);
    EXPECT_EQ(row(2), nullptr);
    // Markup in a layer's name must show as plain characters, in the label and in the tooltip.
    EXPECT_EQ(second->findChild<StudioLabel*>()->text(), QStringLiteral("<b>片名</b>"));
    EXPECT_EQ(test::tooltipText(second->toolTip()), QStringLiteral("<b>片名</b>"));
    EXPECT_TRUE(second->buttonStyle().active) << "the selection keeps its index";
    EXPECT_EQ(panel->detailText(), QStringLiteral("X 55 Y 25 W 200 H 100"));
}

} // namespace
