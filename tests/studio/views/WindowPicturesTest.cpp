/*
 * Renders the whole studio window in each pairing of dark or light with scale 1 or 2 and saves the
 * pictures as files. Each round makes a fresh model and view, then moves the same view from the
 * empty state to a filled editor and a failure message, and last to the tooltip and the export
 * menu. The pictures are not compared with anything; the checks cover saving, the menu's exposure
 * and its font. Events are processed after the model changes, so that each grab shows the new
 * state.
 */
#include "studio/views/LayerInspector.hpp"
#include "studio/views/StudioHeader.hpp"
#include "studio/views/StudioView.hpp"

#include "support/EditorProject.hpp"
#include "tests/ui/UiTestSupport.hpp"
#include "ui/StudioButton.hpp"

#include <QDir>
#include <QMenu>
#include <QPainter>
#include <QToolTip>

#include <gtest/gtest.h>

using namespace velbo;

namespace {

// Thumbnails in a colour per scene, so the cards show where pictures go.
std::map<std::int64_t, QImage> thumbnails(ProjectInfo& info) {
    std::map<std::int64_t, QImage> thumbs;
    // The scenes get one tile each, numbered like the scene, and the same number is the key of its
    // picture. Since this writes into info, it must run before info is handed to the model.
    info.tilesByScene.clear();
    for (std::size_t i = 0; i < info.scenes.size(); ++i) {
        QImage image(160, 90, QImage::Format_RGB32);
        QPainter painter(&image);
        QLinearGradient gradient(0, 0, 160, 90);
        // Hues step by 29 degrees a scene and wrap at 360: scene 11 starts at 319 and ends at (319
        // + 60) % 360 = 19.
        gradient.setColorAt(0, QColor::fromHsv(static_cast<int>(i * 29 % 360), 120, 150));
        gradient.setColorAt(1, QColor::fromHsv(static_cast<int>((i * 29 + 60) % 360), 160, 60));
        painter.fillRect(image.rect(), gradient);
        info.tilesByScene.push_back({static_cast<int>(i)});
        thumbs[static_cast<std::int64_t>(i)] = image;
    }
    return thumbs;
}

// The scale is cut to a whole number, so "editor", dark and 2.0 give editor-dark-2x.png.
QString pictureName(const char* what, Appearance appearance, double scale) {
    return QStringLiteral("%1-%2-%3x.png")
        .arg(QString::fromLatin1(what), appearance == Appearance::dark ? "dark" : "light")
        .arg(static_cast<int>(scale));
}

// A failed assertion leaves only this function; the caller goes on to its next picture.
void save(const QImage& image, const QString& name) {
    QDir().mkpath(VELBO_WINDOW_PICTURES);
    ASSERT_TRUE(image.save(QDir(VELBO_WINDOW_PICTURES).filePath(name)));
}

TEST(WindowPictures, TheRootViewInBothAppearancesAtBothScales) {
    for (Appearance appearance : {Appearance::dark, Appearance::light})
        for (double scale : {1.0, 2.0}) {
            StudioModel model;
            test::ActionLog log;
            StudioView view(model, log.bind(model), std::nullopt, std::nullopt, 0);
            view.resize(1280, 810);
            test::showOn(&view, scale, appearance);
            save(test::grab(&view), pictureName("placeholder", appearance, scale));

            ProjectInfo info = test::editorInfo(12);
            model.thumbs.set(thumbnails(info));
            model.directory.set(std::filesystem::path("/home/me/films/雨夜"));
            model.info.set(info);
            // Scenes are 150 frames long, so this is frame 470, 20 frames into the fourth scene.
            model.index.set(150 * 3 + 20);
            model.area.set(ClosedRange{120, 359});
            model.guides.set(true);
            model.setInspector(true);
            model.layers.set({{"背景", QRectF(0, 0, 1920, 1080)},
                              {"标题 · 门骨", QRectF(480, 300, 960, 240)},
                              {"字幕", QRectF(360, 860, 1200, 120)},
                              {"Logo", QRectF(1680, 60, 180, 90)}});
            model.selected.set(1);
            model.notice.set("音轨 music.wav 比工程短 2.5 秒，结尾静音");
            QApplication::processEvents();
            save(test::grab(&view), pictureName("editor", appearance, scale));

            model.failure.set("project.tsx:14:7 语法错误：缺少 “}”。修正后保存，工程会自动重新加载。");
            QApplication::processEvents();
            save(test::grab(&view), pictureName("failure", appearance, scale));
            model.failure.set(std::nullopt);

            // The tooltip and the export menu on their own.
            QToolTip::setPalette(Theme::palette(appearance));
            QToolTip::showText(view.mapToGlobal(QPoint(200, 24)), view.header()->titleHelp() + QStringLiteral("\n浏览工程库  Ctrl+L"), &view);
            QApplication::processEvents();
            // Qt gives no access to its tooltip widget, so it is found by class name among the
            // top-level widgets.
            for (QWidget* w : QApplication::topLevelWidgets())
                if (w->inherits("QTipLabel") && w->isVisible()) save(test::grab(w), pictureName("tooltip", appearance, scale));
            QToolTip::hideText();

            model.output.set(std::filesystem::path("/home/me/films/out/雨夜.mp4"));
            QMenu* menu = view.header()->exportMenu();
            // popup returns at once, unlike exec, so the test can wait for the menu to be exposed
            // and then grab it.
            menu->popup(view.header()->exportButton()->mapToGlobal(QPoint(0, view.header()->exportButton()->height())));
            ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
            save(test::grab(menu), pictureName("export-menu", appearance, scale));
            // value(1) gives an empty string when the list is shorter, so a missing fallback
            // family fails the check and does not crash.
            EXPECT_EQ(menu->font().families().value(1), "Noto Sans CJK SC");
            menu->hide();
        }
}

} // namespace
