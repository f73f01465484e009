/*
 * Checks that the header bar mirrors a StudioModel in its title, error state, export button,
 * export menu and spacing. The fixture builds the header over a model and a log bound to it, so a
 * test sets model values, reads the header straight away, and finds the actions its controls ran
 * in log.calls. The last test hands the header four commands and expects its buttons and menu to
 * run those, leaving the log empty.
 */
#include "studio/views/StudioHeader.hpp"

#include "support/EditorProject.hpp"
#include "tests/ui/UiTestSupport.hpp"
#include "ui/StudioButton.hpp"
#include "ui/StudioTaskProgress.hpp"

#include <QHBoxLayout>
#include <QAbstractButton>
#include <QMenu>
#include <QShortcut>

#include <gtest/gtest.h>

using namespace velbo;

namespace {

class StudioHeaderBar : public ::testing::Test {
protected:
    StudioModel model;
    test::ActionLog log;
    // Declared last so that it is destroyed first, while the model and the log it was built on
    // still exist.
    std::unique_ptr<StudioHeader> header;
    void SetUp() override {
        header = std::make_unique<StudioHeader>(model, log.bind(model));
        header->resize(1100, StudioHeader::barHeight);
        test::showOn(header.get(), 1);
    }
    // Lists the visible entries as text. A separator becomes a dash, and everything from the tab
    // on is cut off, so "全片 MP4…\tCtrl+E" gives "全片 MP4…".
    QStringList items() {
        QStringList texts;
        for (QAction* action : header->exportMenu()->actions())
            if (action->isVisible()) texts << (action->isSeparator() ? QStringLiteral("—") : action->text().section(u'\t', 0, 0));
        return texts;
    }
};

TEST_F(StudioHeaderBar, CompactBelow1024Points) {
    // 1024 itself already gets the wide spacing. The resizes below then show that the live layout
    // follows the same rule.
    EXPECT_EQ(StudioHeader::spacing(1023), 4);
    EXPECT_EQ(StudioHeader::spacing(1024), 8);
    header->resize(1023, StudioHeader::barHeight);
    EXPECT_EQ(header->layout()->spacing(), 4);
    header->resize(1024, StudioHeader::barHeight);
    EXPECT_EQ(header->layout()->spacing(), 8);
    EXPECT_EQ(header->height(), 48);
}

TEST_F(StudioHeaderBar, TitleStatusAndExportFollowTheModel) {
    EXPECT_EQ(header->title(), "Velbo");
    EXPECT_EQ(header->titleHelp(), "");
    EXPECT_FALSE(header->exportButton()->isEnabled());

    // A folder whose first load failed.
    model.directory.set(std::filesystem::path("/work/films/雨夜"));
    // With a directory but no info, the title falls back to the last part of the path and the help
    // text holds the whole path.
    model.failure.set("project.tsx: 无法编译");
    EXPECT_EQ(header->title(), "雨夜");
    EXPECT_EQ(header->titleHelp(), "/work/films/雨夜");
    EXPECT_TRUE(header->danger());
    EXPECT_FALSE(header->exportButton()->isEnabled());

    model.failure.set(std::nullopt);
    model.info.set(test::editorInfo());
    model.area.set(ClosedRange{120, 359});
    EXPECT_EQ(header->title(), "门骨 Demo");
    EXPECT_FALSE(header->danger());
    EXPECT_TRUE(header->exportButton()->isEnabled());
    EXPECT_EQ(items(), (QStringList{"全片 MP4…", "工作区 MP4…   120 – 359 帧", "当前帧 PNG…"}));
    // Both bounds are inclusive, so 0 – 0 is a work area of one frame and stays on offer.
    model.area.set(ClosedRange{0, 0});
    model.output.set(std::filesystem::path("/tmp/out/film.mp4"));
    EXPECT_EQ(items(), (QStringList{"全片 MP4…", "工作区 MP4…   0 – 0 帧", "当前帧 PNG…", "—", "在文件管理器中显示上次导出"}));
    // The index counts hidden entries too, unlike items(); 1 is the work area's entry.
    header->exportMenu()->actions()[1]->trigger();
    EXPECT_EQ(log.calls, std::vector<std::string>{"save selection"});
}

TEST_F(StudioHeaderBar, ARunningExportShowsItsProgressInstead) {
    model.info.set(test::editorInfo());
    model.progress.set(0.25);
    ASSERT_NE(header->progress(), nullptr);
    // isHidden() reads the widget's own flag, so the answer does not depend on whether its window
    // is on screen.
    EXPECT_TRUE(header->exportButton()->isHidden());
    EXPECT_DOUBLE_EQ(header->progress()->progress(), 0.25);
    model.progress.set(std::nullopt);
    EXPECT_TRUE(header->progress()->isHidden());
    EXPECT_FALSE(header->exportButton()->isHidden());
}

// The keys belong to the window's commands: the header binds none of its own, names
// them, and its controls run those commands when it has them.
TEST_F(StudioHeaderBar, ControlsRunTheWindowsCommandsAndOnlyNameTheirKeys) {
    model.info.set(test::editorInfo());
    EXPECT_TRUE(header->findChildren<QShortcut*>().isEmpty());
    for (QAction* action : header->exportMenu()->actions()) EXPECT_TRUE(action->shortcut().isEmpty()) << action->text().toStdString();
    for (QAction* action : header->actions()) EXPECT_TRUE(action->shortcut().isEmpty()) << action->text().toStdString();
    EXPECT_EQ(header->exportMenu()->actions()[0]->text(), "全片 MP4…\tCtrl+E");
    EXPECT_EQ(header->exportMenu()->actions()[2]->text(), "当前帧 PNG…\tCtrl+Shift+S");

    // Alone, the controls call the model's actions.
    header->exportMenu()->actions()[0]->trigger();
    header->exportMenu()->actions()[2]->trigger();
    EXPECT_EQ(log.calls, (std::vector<std::string>{"save", "save still"}));

    // In a window, the window's commands.
    log.calls.clear();
    std::vector<std::string> ran;
    QAction library, reload, movie, still;
    // Each lambda keeps its own copy of the name, while all of them append to the same ran, which
    // therefore records the order as well.
    for (auto [action, name] : {std::pair{&library, "library"}, {&reload, "reload"}, {&movie, "movie"}, {&still, "still"}})
        QObject::connect(action, &QAction::triggered, [&ran, name = std::string(name)] { ran.push_back(name); });
    header->useCommands({&library, &reload, &movie, &still});
    // The buttons are recognised by how their tooltips begin. The expected order also needs
    // findChildren to yield the library button before the reload button.
    for (auto* button : header->findChildren<QAbstractButton*>())
        if (button->toolTip().startsWith(QStringLiteral("浏览工程库")) || button->toolTip().startsWith(QStringLiteral("重新加载")))
            button->click();
    header->exportMenu()->actions()[0]->trigger();
    header->exportMenu()->actions()[2]->trigger();
    EXPECT_EQ(ran, (std::vector<std::string>{"library", "reload", "movie", "still"}));
    EXPECT_TRUE(log.calls.empty());
}

} // namespace
