// The whole Studio window, menu bar included, with the 外观 menu open, in both
// appearances: pictures under tests/app/window/ in the build tree to look at.
#include "studio/app/StudioShell.hpp"
#include "studio/model/StudioModel.hpp"
#include "studio/views/StudioView.hpp"
#include "ui/Theme.hpp"

#include "tests/studio/views/support/EditorProject.hpp"
#include "tests/support/RunVelbo.hpp"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>

#include <gtest/gtest.h>

namespace velbo::test {
namespace {

TEST(WindowPictures, TheWindowWithItsAppearanceMenuOpen) {
    for (const char* look : {"dark", "light"}) {
        TempDir dir;
        StudioDefaults defaults(dir.path() / "studio.conf");
        defaults.setText("studio.appearance", look);
        StudioModel model;
        StudioShell::Start start;
        start.directory = dir.path(); // no project there: nothing loads
        StudioShell shell(model, start, defaults, [] {});
        shell.launch();
        // A described project in the editor, as after opening one.
        model.leaveLibrary();
        model.directory.set(std::filesystem::path("/home/me/films/雨夜"));
        model.info.set(editorInfo(6));
        model.index.set(200);
        QApplication::processEvents();

        QMainWindow* window = shell.window();
        QAction* appearance = nullptr;
        for (QAction* a : window->menuBar()->actions())
            if (a->text() == QStringLiteral("外观")) appearance = a;
        ASSERT_NE(appearance, nullptr);
        window->menuBar()->setActiveAction(appearance);
        QApplication::processEvents();
        QMenu* menu = appearance->menu();
        ASSERT_TRUE(menu->isVisible()) << look;

        QImage picture = window->grab().toImage().convertToFormat(QImage::Format_ARGB32);
        {
            QPainter painter(&picture);
            painter.drawImage(window->mapFromGlobal(menu->pos()), menu->grab().toImage());
        }
        QDir().mkpath(VELBO_WINDOW_PICTURES);
        const QString name = QStringLiteral("window-appearance-menu-%1.png").arg(QString::fromLatin1(look));
        ASSERT_TRUE(picture.save(QDir(VELBO_WINDOW_PICTURES).filePath(name)));

        // The menu is drawn in the window's appearance, with the check on the one in force.
        EXPECT_EQ(Theme::appearance(menu->palette()), std::string(look) == "dark" ? Appearance::dark : Appearance::light);
        const QString checked = std::string(look) == "dark" ? QStringLiteral("深色") : QStringLiteral("浅色");
        EXPECT_TRUE(shell.item(checked)->isChecked());
        EXPECT_EQ(picture.size(), window->size());
        menu->close();
    }
}

} // namespace
} // namespace velbo::test
