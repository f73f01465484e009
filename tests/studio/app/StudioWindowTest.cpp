// The assembled Studio window (menu bar, header, library and editor over one model)
// driven as a person does, offscreen: every key of the menus runs its command once on
// either screen, the library exports as the editor does, and a project that fails to
// open shows nothing of the one before it.
#include "studio/app/StudioShell.hpp"
#include "studio/model/LibraryBrowser.hpp"
#include "studio/model/StudioModel.hpp"
#include "studio/views/PreviewStage.hpp"
#include "studio/views/SceneRailView.hpp"
#include "studio/views/StudioHeader.hpp"
#include "studio/views/StudioLibrary.hpp"
#include "studio/views/StudioTimeline.hpp"
#include "studio/views/StudioView.hpp"
#include "ui/StudioTaskProgress.hpp"
#include "ui/ToolButton.hpp"

#include "support/LibraryFakes.hpp"
#include "support/LoadedProject.hpp"
#include "support/ScriptedPanels.hpp"
#include "tests/ui/UiTestSupport.hpp"

#include <QAction>
#include <QApplication>
#include <QMainWindow>
#include <QScrollArea>
#include <QTest>

#include <gtest/gtest.h>

namespace velbo::test {
namespace {

namespace fs = std::filesystem;

// Qt's complaints about keys bound twice in one window, collected while a test runs.
class ShortcutWarnings {
public:
    ShortcutWarnings() {
        seen().clear();
        previous_ = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext& context, const QString& text) {
            if (text.contains(QStringLiteral("Ambiguous shortcut"))) seen() << text;
            else if (auto handler = previous()) handler(type, context, text);
        });
        previous() = previous_;
    }
    ~ShortcutWarnings() { qInstallMessageHandler(previous_); }
    static QStringList& seen() {
        static QStringList list;
        return list;
    }

private:
    static QtMessageHandler& previous() {
        static QtMessageHandler handler = nullptr;
        return handler;
    }
    QtMessageHandler previous_;
};

// A folder of films (one good, one that does not compile) and the whole window over it,
// with scripted file panels, small previews and a preview store that runs no project.
struct Window {
    TemporaryConfig config;
    TempDir dir;
    StudioModel model;
    std::shared_ptr<ScriptedPanels> panels = std::make_shared<ScriptedPanels>();
    int quits = 0;
    std::unique_ptr<StudioShell> shell;
    ShortcutWarnings warnings;

    Window() {
        dir.write("films/one/project.tsx", tinyFilm(2));
        dir.write("films/two/project.tsx", "export default { title: 'Two', width: 64,, };\n");
        smallPreview(model);
        model.panels = panels;
        model.library = std::make_shared<LibraryBrowser>(std::make_shared<FakeStore>(dir.path() / "store"));
    }
    ~Window() {
        shell.reset();
        quiesce(model);
    }
    fs::path films() const { return dir.path() / "films"; }
    void launch(const fs::path& folder) {
        StudioShell::Start start;
        start.directory = folder;
        shell = std::make_unique<StudioShell>(model, start, StudioDefaults(dir.path() / "studio.conf"), [this] { ++quits; });
        shell->launch();
        activate(shell->window());
    }
    StudioView& view() const { return *shell->view(); }
    // A key pressed where the person's keyboard focus is.
    void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QWidget* focus = QApplication::focusWidget();
        QTest::keyClick(focus ? focus : shell->window(), key, modifiers);
        QApplication::processEvents();
    }
    bool libraryLoaded() {
        return runMainUntil([&] { return !model.library->loading() && !model.library->records().empty(); });
    }
    LibraryBrowser::Record record(const std::string& name) const {
        for (const auto& record : model.library->records())
            if (record->item().directory.filename() == name) return record;
        return nullptr;
    }
    std::string lastPanel() const { return panels->shown.empty() ? std::string() : panels->shown.back().title; }
};

TEST(StudioWindow, EveryKeyOfTheMenusRunsItsCommandOnEitherScreen) {
    Window w;
    w.launch(w.films() / "one");
    ASSERT_TRUE(settled(w.model));
    ASSERT_TRUE(w.model.info());
    ASSERT_FALSE(w.model.showLibrary());

    // The editor's file commands.
    const auto revision = w.model.sourceRevision;
    w.press(Qt::Key_R, Qt::ControlModifier);
    EXPECT_EQ(w.model.sourceRevision, revision + 1);
    ASSERT_TRUE(settled(w.model));
    w.press(Qt::Key_E, Qt::ControlModifier);
    EXPECT_EQ(w.lastPanel(), "导出全片");
    EXPECT_EQ(w.panels->shown.back().proposedName, "Tiny.mp4");
    w.press(Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(w.lastPanel(), "导出当前帧");
    EXPECT_EQ(w.panels->shown.size(), 2u);

    // The transport keys and a zoom key reach the model through the window's key hook.
    w.model.seek(10);
    w.press(Qt::Key_Right);
    EXPECT_EQ(w.model.index(), 11);
    w.press(Qt::Key_Left, Qt::ShiftModifier);
    EXPECT_EQ(w.model.index(), 0);
    w.press(Qt::Key_End);
    EXPECT_EQ(w.model.index(), 119);
    w.press(Qt::Key_Home);
    EXPECT_EQ(w.model.index(), 0);
    w.press(Qt::Key_Space);
    EXPECT_TRUE(w.model.playRequested());
    w.press(Qt::Key_Space);
    EXPECT_FALSE(w.model.playRequested());
    w.press(Qt::Key_Equal, Qt::ControlModifier);
    EXPECT_EQ(w.model.viewport().zoom, 2);

    // The library, and its own reload and export.
    w.press(Qt::Key_L, Qt::ControlModifier);
    ASSERT_TRUE(w.model.showLibrary());
    ASSERT_TRUE(w.libraryLoaded());
    ASSERT_NE(w.record("one"), nullptr);
    w.model.library->focus.set(w.record("one")->id);
    const auto refresh = w.model.library->refresh();
    w.press(Qt::Key_R, Qt::ControlModifier);
    EXPECT_EQ(w.model.library->refresh(), refresh + 1);
    EXPECT_TRUE(w.model.showLibrary());
    ASSERT_TRUE(w.libraryLoaded());
    w.model.library->focus.set(w.record("one")->id);
    w.press(Qt::Key_E, Qt::ControlModifier);
    EXPECT_EQ(w.lastPanel(), "导出全片");
    EXPECT_EQ(w.panels->shown.back().proposedName, "one.mp4");
    // No still of a library.
    w.press(Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(w.panels->shown.size(), 3u);
    w.press(Qt::Key_L, Qt::ControlModifier);
    EXPECT_FALSE(w.model.showLibrary());

    // Back in the editor the header's own controls run the same commands.
    for (auto* button : w.view().header()->findChildren<ToolButton*>())
        if (button->title().startsWith(QStringLiteral("重新加载"))) button->click();
    EXPECT_EQ(w.model.sourceRevision, revision + 2);
    ASSERT_TRUE(settled(w.model));

    EXPECT_TRUE(ShortcutWarnings::seen().isEmpty()) << ShortcutWarnings::seen().join(u'\n').toStdString();
}

// From the library, the selected card's movie goes through the editor's export: its
// progress with a cancel, one export at a time, the previews paused, the close guard,
// and the card's latest export read again at the end.
TEST(StudioWindow, TheLibraryExportsTheSelectedCardAsTheEditorExports) {
    Window w;
    w.launch(w.films());
    ASSERT_TRUE(w.model.showLibrary());
    ASSERT_TRUE(w.libraryLoaded());
    auto one = w.record("one");
    ASSERT_NE(one, nullptr);
    QAction* exportMovie = w.shell->item(QStringLiteral("导出全片…"));
    w.model.library->focus.set(std::nullopt);
    EXPECT_FALSE(exportMovie->isEnabled()); // no card selected
    w.model.library->focus.set(one->id);
    EXPECT_TRUE(exportMovie->isEnabled());

    const fs::path movie = w.dir.path() / "exports" / "one.mp4";
    fs::create_directories(movie.parent_path());
    auto exportOnce = [&] {
        w.panels->answers.push_back(movie);
        w.press(Qt::Key_E, Qt::ControlModifier);
    };
    auto band = [&] { return w.view().libraryScreen()->findChild<StudioTaskProgress*>(); };

    exportOnce();
    ASSERT_EQ(w.model.progress(), 0.0);
    ASSERT_NE(band(), nullptr);
    EXPECT_TRUE(band()->isVisible());
    EXPECT_TRUE(w.model.library->exporting);
    EXPECT_FALSE(exportMovie->isEnabled());
    // A second export is refused while this one runs: no panel is even shown.
    const auto panelsShown = w.panels->shown.size();
    w.model.exportFromLibrary(one->item());
    w.shell->exportMovie();
    EXPECT_EQ(w.panels->shown.size(), panelsShown);
    // Neither closing nor quitting takes the export with them.
    w.shell->quit();
    EXPECT_FALSE(w.shell->window()->close());
    EXPECT_EQ(w.quits, 0);
    EXPECT_TRUE(w.shell->window()->isVisible());
    EXPECT_EQ(w.model.notice(), StudioShell::busyNotice);

    band()->cancelButton()->click();
    ASSERT_TRUE(runMainUntil([&] { return !w.model.progress(); }, 60));
    EXPECT_EQ(w.model.notice(), "导出已取消");
    EXPECT_FALSE(w.model.library->exporting);
    EXPECT_TRUE(fs::is_empty(movie.parent_path())); // no movie, no temporary folder
    EXPECT_FALSE(one->output());

    exportOnce();
    ASSERT_TRUE(runMainUntil([&] { return !w.model.progress(); }, 120));
    EXPECT_FALSE(w.model.notice());
    EXPECT_EQ(w.model.output(), movie);
    ASSERT_TRUE(fs::exists(movie));
    EXPECT_GT(fs::file_size(movie), 0u);
    EXPECT_EQ(one->output(), LibraryItem::resolved(movie));
    EXPECT_TRUE(one->outputDetails().has_value());
    EXPECT_EQ(w.panels->shown.size(), panelsShown + 1);
    EXPECT_TRUE(ShortcutWarnings::seen().isEmpty());
}

// A project that fails to open from the library wears nothing of the one shown before:
// the title is its folder's, no picture, scene rail or timeline stays.
TEST(StudioWindow, AProjectThatFailsToOpenShowsNothingOfThePreviousOne) {
    Window w;
    w.launch(w.films() / "one");
    ASSERT_TRUE(settled(w.model));
    StudioHeader* header = w.view().header();
    EXPECT_EQ(header->title(), "Tiny");
    ASSERT_NE(w.view().timelinePane(), nullptr);
    EXPECT_TRUE(w.view().timelinePane()->isVisible());
    EXPECT_TRUE(w.view().stage()->isVisible());

    // Back to the library of films the person came from.
    w.model.libraryDirectory.set(w.films());
    w.press(Qt::Key_L, Qt::ControlModifier);
    ASSERT_TRUE(w.libraryLoaded());
    ASSERT_NE(w.record("two"), nullptr);
    w.view().libraryScreen()->gallery()->setFocus();
    w.model.library->focus.set(w.record("two")->id);
    w.press(Qt::Key_Return);
    ASSERT_FALSE(w.model.showLibrary());
    ASSERT_TRUE(settled(w.model));
    QApplication::processEvents();

    ASSERT_TRUE(w.model.failure());
    EXPECT_FALSE(w.model.info());
    EXPECT_EQ(w.model.directory(), w.films() / "two");
    EXPECT_EQ(header->title(), "two");
    EXPECT_TRUE(header->danger());
    EXPECT_TRUE(w.view().failureBanner()->isVisible());
    EXPECT_FALSE(w.view().stage()->isVisible());
    EXPECT_FALSE(w.view().timelinePane()->isVisible());
    EXPECT_FALSE(w.view().rail()->isVisible());
    EXPECT_TRUE(w.model.thumbs().empty());
    EXPECT_FALSE(w.model.source);
    EXPECT_FALSE(w.shell->item(QStringLiteral("导出全片…"))->isEnabled());

    // Mended, it opens with its own title.
    w.dir.write("films/two/project.tsx", tinyFilm(1));
    w.press(Qt::Key_R, Qt::ControlModifier);
    ASSERT_TRUE(settled(w.model));
    EXPECT_FALSE(w.model.failure());
    EXPECT_EQ(header->title(), "Tiny");
    EXPECT_TRUE(w.view().timelinePane()->isVisible());
}

} // namespace
} // namespace velbo::test
