/*
 * Drives the project library screen over temporary folders of projects, with a fake store standing
 * in for preview generation. Screen wires store, browser, model and view together; a test prepares
 * the model or the store, calls show(), which waits for the folder to load, and then reads the
 * view or the LibraryBrowser they share. The browser's query, recent, focus and hovered values
 * decide which cards appear and which one has the keyboard. One test goes through StudioView
 * instead, and the last two also save pictures to a folder fixed at build time.
 */
#include "support/LibraryFakes.hpp"
#include "support/MainLoop.hpp"

#include "studio/model/LibraryBrowser.hpp"
#include "studio/model/StudioModel.hpp"
#include "studio/views/LibraryCard.hpp"
#include "studio/views/StudioLibrary.hpp"
#include "studio/views/StudioView.hpp"
#include "studio/model/EditorActions.hpp"
#include "tests/ui/UiTestSupport.hpp"
#include "ui/StudioButton.hpp"
#include "ui/StudioMessage.hpp"
#include "ui/StudioSearchField.hpp"
#include "ui/StudioTaskProgress.hpp"

#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QScrollArea>

#include <gtest/gtest.h>

using namespace velbo;
using namespace velbo::test;

namespace {

// Lists button texts in child order, so an expected list also fixes the order of the buttons. A
// null root gives an empty list.
std::vector<QString> buttonTitles(QWidget* root) {
    std::vector<QString> titles;
    if (!root) return titles;
    for (StudioButton* b : root->findChildren<StudioButton*>()) titles.push_back(b->text());
    return titles;
}

// Joins the text of every label below root, each ended by a bar, so that a test can look for a
// phrase without knowing which label holds it.
QString labelTexts(QWidget* root) {
    QString all;
    if (!root) return all;
    for (QLabel* l : root->findChildren<QLabel*>()) all += l->text() + "|";
    return all;
}

// A library screen over a folder of projects with a fake preview store.
struct Screen {
    ConfigHome config;
    TempDir films;
    TempDir cache;
    // Built from cache.path(), so cache must stay declared above it. The view comes last in the
    // struct and is destroyed before the model and the folders.
    std::shared_ptr<FakeStore> store = std::make_shared<FakeStore>(cache.path());
    StudioModel model;
    std::unique_ptr<StudioLibrary> view;

    // Leaves the view unshown, so that a test can still change the directory or fill the store
    // before show() waits for the load.
    explicit Screen(const std::vector<std::string>& projects, int width = 1280, int height = 810) {
        writeProjects(films, projects);
        model.library = std::make_shared<LibraryBrowser>(store);
        model.libraryDirectory.set(films.path());
        model.showLibrary.set(true);
        view = std::make_unique<StudioLibrary>(model, films.path(), false);
        view->resize(width, height);
    }
    void show(double scale = 1, Appearance appearance = Appearance::dark) {
        showOn(view.get(), scale, appearance);
        settle();
    }
    void settle() {
        // The load starts on its own time, so this waits for a task to exist as well as to finish.
        // The events it posted are handled afterwards.
        runMainUntil([&] { return view->loadTask() && view->loadTask().isDone(); }, 120);
        QApplication::processEvents();
    }
};

} // namespace

TEST(StudioLibrary, ColumnsForAWidth) {
    // From two columns on, each further column takes 270 points more: 570, 840, 1110. Even a width
    // of 10 keeps one column, so the result never drops to zero here.
    for (auto [width, columns] : std::vector<std::pair<double, int>>{{10, 1}, {569, 1}, {570, 2}, {840, 3}, {1109, 3}, {1110, 4}})
        EXPECT_EQ(StudioLibrary::columnsFor(width), columns) << width;
}

TEST(StudioLibrary, TheToolbarGoesCompactBelow980Points) {
    for (auto [width, compact] : std::vector<std::pair<int, bool>>{{980, false}, {979, true}}) {
        Screen s({"a"}, width);
        s.model.directory.set(s.films.path() / "a");
        // The constructor of Screen built its view before the model had a directory. This one is
        // built with a project open, which the back button depends on.
        s.view = std::make_unique<StudioLibrary>(s.model, s.films.path(), false);
        s.view->resize(width, 600);
        s.show();
        EXPECT_EQ(s.view->compact(), compact) << width;
        ASSERT_TRUE(s.view->backButton());
        // The maximum widths shrink in the compact form, and the sort menu loses its text
        // altogether.
        EXPECT_EQ(s.view->backButton()->maximumWidth(), compact ? 88 : 126);
        EXPECT_EQ(s.view->folderMenu()->maximumWidth(), compact ? 110 : 172);
        EXPECT_EQ(s.view->sortMenu()->text(), compact ? "" : "最近修改");
    }
    Screen s({"a"});
    s.show();
    EXPECT_FALSE(s.view->backButton()) << "no back button without an open project";
}

TEST(StudioLibrary, EmptyAndFailureStates) {
    {
        Screen s({});
        s.show();
        ASSERT_TRUE(s.view->emptyState());
        EXPECT_TRUE(labelTexts(s.view->emptyState()).contains("此目录没有 Ruzodi 工程"));
        EXPECT_EQ(buttonTitles(s.view->emptyState()), (std::vector<QString>{"选择工程库…"}));
    }
    {
        Screen s({"a", "b"});
        s.show();
        EXPECT_FALSE(s.view->emptyState());
        // No events are processed between the change and the check: the empty state has to follow
        // the query at once. It differs from that of an empty folder, as its one button clears the
        // query instead of choosing a folder.
        s.model.library->query.set("zzz");
        ASSERT_TRUE(s.view->emptyState());
        EXPECT_TRUE(labelTexts(s.view->emptyState()).contains("没有匹配的工程"));
        auto buttons = s.view->emptyState()->findChildren<StudioButton*>();
        ASSERT_EQ(buttons.size(), 1);
        EXPECT_EQ(buttons[0]->text(), "清除筛选");
        buttons[0]->click();
        EXPECT_FALSE(s.view->emptyState());
        EXPECT_TRUE(s.view->gallery()->isVisible());
    }
    {
        Screen s({"a"});
        // Set before show(), so the load that show() waits for is the one that fails. Retry is
        // offered first, then another folder.
        s.view->setDirectory(s.films.path() / "missing");
        s.show();
        ASSERT_TRUE(s.view->emptyState());
        EXPECT_TRUE(labelTexts(s.view->emptyState()).contains("Cannot list"));
        EXPECT_EQ(buttonTitles(s.view->emptyState()), (std::vector<QString>{"重试", "选择工程库…"}));
    }
}

TEST(StudioLibrary, TheGridBuildsOnlyCardsNearTheVisibleArea) {
    std::vector<std::string> many;
    // Counting from 100 gives every name three digits, p100 to p159, so that sorting by text and
    // by number agree.
    for (int i = 0; i < 60; ++i) many.push_back("p" + std::to_string(100 + i));
    Screen s(many);
    s.show();
    auto& browser = *s.model.library;
    EXPECT_EQ(browser.columns(), 4);
    // Four columns make 15 rows of the 60 projects. The grid must build more than one row but
    // fewer than half of the cards.
    EXPECT_GT(s.view->cards().size(), 4u);
    EXPECT_LT(s.view->cards().size(), 30u);
    EXPECT_EQ(browser.visible.size(), s.view->cards().size());
    // Waits until the browser has no worker left, so the store's list of calls is complete before
    // it is read.
    ASSERT_TRUE(runMainUntil([&] { return !browser.worker; }));
    // Every card on screen is looked up before the first generation.
    ASSERT_GE(s.store->calls.size(), s.view->cards().size());
    // rfind with position 0 can match at the start only, which makes this a test for the prefix
    // "cached:".
    for (std::size_t i = 0; i < s.view->cards().size(); ++i) EXPECT_EQ(s.store->calls[i].rfind("cached:", 0), 0u) << i;

    // Focusing a card far down scrolls to it and builds it.
    browser.recent.set(false);
    browser.focus.set("p159");
    QApplication::processEvents();
    EXPECT_TRUE(s.view->card("p159"));
    EXPECT_FALSE(s.view->card("p100"));
}

TEST(StudioLibrary, ReturnInTheSearchFieldOpensTheFirstShownCard) {
    Screen s({"a", "b"});
    s.show();
    s.model.library->recent.set(false);
    s.view->search()->setText("b");
    // The signal is emitted directly, so the test needs no active window or keyboard focus.
    emit s.view->search()->lineEdit()->returnPressed();
    EXPECT_FALSE(s.model.showLibrary());
    EXPECT_EQ(s.model.directory(), s.films.path() / "b");
    // Closes the project just opened while its temporary folder still exists.
    s.model.close();
}

TEST(StudioLibrary, AnExportReplacesTheNoticeAndPausesThePreviews) {
    Screen s({"a"});
    s.show();
    auto& browser = *s.model.library;
    s.model.notice.set("音轨 music.wav 比工程短 2.5 秒，结尾静音");
    QApplication::processEvents();
    EXPECT_FALSE(s.view->findChildren<StudioMessage*>().isEmpty());
    s.model.progress.set(0.1);
    EXPECT_TRUE(browser.exporting);
    // findChildren would still find a widget that waits for deleteLater, so the message must be
    // out of the view's tree as soon as the progress is set.
    EXPECT_TRUE(s.view->findChildren<StudioMessage*>().isEmpty());
    ASSERT_EQ(s.view->findChildren<StudioTaskProgress*>().size(), 1);
    s.model.progress.set(0.6);
    // A second value updates the same progress widget and adds no other beside it.
    EXPECT_EQ(s.view->findChildren<StudioTaskProgress*>().size(), 1);
    EXPECT_EQ(s.view->findChildren<StudioTaskProgress*>().front()->progress(), 0.6);
    s.model.progress.set(std::nullopt);
    EXPECT_FALSE(browser.exporting);
    EXPECT_FALSE(s.view->findChildren<StudioMessage*>().isEmpty()) << "the notice comes back";
}

TEST(StudioLibrary, AFilterThatHidesTheFocusedCardMovesTheFocus) {
    Screen s({"alpha", "beta", "gamma"});
    s.show();
    auto& browser = *s.model.library;
    // Fixes the order as alpha, beta, gamma, which the checks on where the focus lands rely on.
    browser.recent.set(false);
    browser.focus.set("beta");
    browser.query.set("a");   // alpha, beta, gamma all hold an "a"
    EXPECT_EQ(browser.focus(), "beta");
    browser.query.set("m");   // only gamma
    EXPECT_EQ(browser.focus(), "gamma");
    browser.query.set("zzz"); // nothing: the focus keeps its value
    EXPECT_EQ(browser.focus(), "gamma");

    // Focusing the grid while the pointer rests on a card gives the keyboard the selection.
    browser.query.set("");
    browser.focus.set(std::nullopt);
    browser.hovered.set("gamma");
    // Qt gives a widget the focus only in an active window, so the view is activated before
    // setFocus().
    activate(s.view.get());
    s.view->gallery()->setFocus();
    QApplication::processEvents();
    EXPECT_FALSE(browser.hovered());
    // The focus goes to the first card and not to gamma, which the pointer was resting on.
    EXPECT_EQ(browser.focus(), "alpha");
}

TEST(StudioLibrary, AFolderWithoutAProjectFileOpensAsTheRootViewsLibrary) {
    ConfigHome config;
    TempDir films;
    writeProjects(films, {"a", "b"});
    StudioModel model;
    StudioView root(model, EditorActions::of(model), films.path(), std::nullopt, 0);
    root.resize(1280, 810);
    showOn(&root, 1);
    ASSERT_TRUE(root.libraryScreen());
    EXPECT_TRUE(root.libraryScreen()->isVisible());
    // The model holds the resolved form of the folder, so the expected path goes through the same
    // function; a temporary path may contain links.
    EXPECT_EQ(model.libraryDirectory(), LibraryItem::resolved(films.path()));
    EXPECT_EQ(model.libraryHost.data(), root.window()) << "the toolbar tells the model its window";
    ASSERT_TRUE(runMainUntil([&] { return model.library->records().size() == 2; }));

    // Ctrl+L through the window's key hook leaves the library for the editor.
    QTest::keyClick(root.libraryScreen()->search()->lineEdit(), Qt::Key_L, Qt::ControlModifier);
    EXPECT_FALSE(model.showLibrary());
    EXPECT_FALSE(root.libraryScreen()->isVisible());
    // Leaving the library also drops its loaded records.
    EXPECT_TRUE(model.library->records().empty());
}

TEST(StudioLibrary, Screenshots) {
    const QString folder = QStringLiteral(VELBO_WINDOW_PICTURES);
    QDir().mkpath(folder);
    // Gives names such as library-cards-dark-1x.png. The scale is cut to a whole number, so 1.5
    // would share a name with 1. Four names in two appearances and two scales make 16 pictures.
    auto name = [&](const char* what, Appearance appearance, double scale) {
        return QDir(folder).filePath(QStringLiteral("library-%1-%2-%3x.png")
                                         .arg(QString::fromLatin1(what), appearance == Appearance::dark ? "dark" : "light")
                                         .arg(static_cast<int>(scale)));
    };
    const std::vector<std::string> projects = {"01-broken", "02-pending", "03-harbour", "04-night-rain",
                                               "05-portrait", "06-title-cards", "07-dance", "08-credits"};
    for (Appearance appearance : {Appearance::dark, Appearance::light})
        for (double scale : {1.0, 2.0}) {
            Screen s(projects);
            int hue = 0;
            for (const std::string& p : projects) {
                // Eight steps of 40 run from 40 to 320, inside the hue range of 0 to 359 that
                // fromHsv accepts.
                hue += 40;
                if (p == "05-portrait") s.store->stored[p] = previewOf("Tall", 1080, 1920, 12.5, 30, QColor::fromHsv(hue, 150, 150));
                else s.store->stored[p] = previewOf(p, 1920, 1080, 83.456, 29.97, QColor::fromHsv(hue, 150, 150));
            }
            // These two have no stored preview and must be generated: one fails with the text
            // below, the other is held. The picture then shows a failed, a building and several
            // finished cards.
            s.store->stored.erase("01-broken");
            s.store->stored.erase("02-pending");
            s.store->failures["01-broken"] = "Project changed during preview generation";
            s.store->heldPath = "02-pending";
            s.store->holding = true;
            s.model.directory.set(s.films.path() / "04-night-rain");
            s.model.library->recent.set(false);
            s.show(scale, appearance);
            auto& browser = *s.model.library;
            // Both states arrive from background work, so the grab waits until the held card is
            // building and the broken one has its error.
            ASSERT_TRUE(runMainUntil([&] {
                auto pending = browser.record("02-pending");
                return pending && pending->building() && browser.record("01-broken")->error();
            }));
            LibraryCard* scrubbed = s.view->card("03-harbour");
            ASSERT_TRUE(scrubbed);
            const double w = scrubbed->picture().width();
            // Two hover positions, at 20 % and then 62 % of the picture's width, leave the card in
            // the middle of a scrub.
            scrubbed->hoverPicture(0.2 * w);
            scrubbed->hoverPicture(0.62 * w);
            QApplication::processEvents();
            ASSERT_TRUE(grab(s.view.get()).save(name("cards", appearance, scale)));
            // The compact toolbar and two columns.
            s.view->resize(900, 810);
            QApplication::processEvents();
            ASSERT_TRUE(grab(s.view.get()).save(name("compact", appearance, scale)));
            // Lets the held preview go on before this screen is destroyed.
            s.store->holding = false;

            Screen empty({});
            empty.show(scale, appearance);
            ASSERT_TRUE(grab(empty.view.get()).save(name("empty", appearance, scale)));

            Screen failed({"a"});
            failed.view->setDirectory(failed.films.path() / "missing");
            failed.show(scale, appearance);
            ASSERT_TRUE(grab(failed.view.get()).save(name("failure", appearance, scale)));
        }
}

// The sort menu opens in the library's appearance under its button; the library with the
// menu open goes to tests/views/window/ in the build tree.
TEST(StudioLibrary, TheSortMenuWearsTheLibrarysAppearance) {
    for (Appearance appearance : {Appearance::dark, Appearance::light}) {
        Screen s({"a", "b"});
        s.show(1, appearance);
        QMenu* menu = s.view->sortMenu()->menu();
        ASSERT_NE(menu, nullptr);
        // The position is deliberately not the button's: the checks below expect the menu to move
        // itself under the button when it opens.
        menu->popup(QPoint(0, 0));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
        // A menu is a window of its own, and by default Qt windows do not inherit their parent's
        // palette, so the appearance must have been applied to the menu.
        EXPECT_EQ(Theme::appearance(menu->palette()), appearance);
        const QRect button(s.view->sortMenu()->mapToGlobal(QPoint(0, 0)), s.view->sortMenu()->size());
        // QRect::bottom() is the last row inside the rectangle. A button at y 10 with height 28
        // ends at 37, and the menu starts at 38.
        EXPECT_EQ(menu->geometry().topLeft(), QPoint(button.left(), button.bottom() + 1));
        QImage image = grab(s.view.get());
        {
            // Grabbing the view leaves out the menu's separate window, so it is painted in at its
            // own position. The block ends the painter before the image is saved.
            QPainter painter(&image);
            painter.drawImage(s.view->mapFromGlobal(menu->pos()), grab(menu));
        }
        QDir().mkpath(VELBO_WINDOW_PICTURES);
        EXPECT_TRUE(image.save(QStringLiteral(VELBO_WINDOW_PICTURES "/library-sort-menu-%1.png")
                                   .arg(appearance == Appearance::dark ? "dark" : "light")));
        menu->close();
    }
}
