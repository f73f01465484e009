// The Studio window's shell offscreen on one 1440 x 900 screen: its size, appearance,
// menus and their states, the close guard, and the MCP server's end of input beside it.
#include "studio/app/StudioApp.hpp"
#include "studio/app/StudioShell.hpp"
#include "studio/mcp/StudioMCPConnection.hpp"
#include "studio/model/StudioModel.hpp"
#include "studio/runtime/MainExecutor.hpp"
#include "studio/runtime/ManualClock.hpp"
#include "studio/views/StudioView.hpp"
#include "ui/Theme.hpp"

#include "support/MainLoop.hpp"
#include "tests/support/RunVelbo.hpp"

#include <QAction>
#include <QApplication>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>

#include <gtest/gtest.h>

namespace velbo::test {
namespace {

using Look = velbo::Appearance;

// A shell over a folder without a project (its library shows: nothing loads), with its
// own defaults file and a quit that is only counted.
struct Shell {
    TempDir dir;
    StudioModel model;
    int quits = 0;
    std::unique_ptr<StudioShell> shell;

    explicit Shell(std::optional<std::string> appearance = std::nullopt) {
        StudioDefaults defaults(dir.path() / "studio.conf");
        if (appearance) defaults.setText("studio.appearance", *appearance);
        std::filesystem::create_directories(dir.path() / "films");
        StudioShell::Start start;
        start.directory = dir.path() / "films";
        shell = std::make_unique<StudioShell>(model, start, defaults, [this] { ++quits; });
        shell->launch();
        QApplication::processEvents();
    }
    QAction* item(const char* title) const { return shell->item(QString::fromUtf8(title)); }
    // An export in progress whose task runs until cancelled.
    TaskHandle<> exporting() {
        auto clock = std::make_shared<ManualClock>();
        model.exportTask = spawn(MainExecutor::shared(), [](std::shared_ptr<ManualClock> c) -> Task<> {
            co_await sleepFor(3600, c);
        }(clock));
        model.progress.set(0.25);
        runMainUntil([clock] { return clock->pendingCount() > 0; });
        return model.exportTask;
    }
};

TEST(StudioShell, ContentIsMostOfTheScreenWithinLimits) {
    struct Case {
        std::optional<QSizeF> available;
        QSizeF content;
    } cases[] = {
        {QSizeF(1440, 900), QSizeF(1280, 810)},
        {QSizeF(1280, 800), QSizeF(1177.6, 736)},
        {std::nullopt, QSizeF(1177.6, 736)},
        {QSizeF(1000, 600), QSizeF(920, 552)},
    };
    for (const Case& c : cases) {
        QSizeF size = StudioShell::contentSize(c.available);
        EXPECT_DOUBLE_EQ(size.width(), c.content.width());
        EXPECT_DOUBLE_EQ(size.height(), c.content.height());
    }

    Shell s;
    QMainWindow* window = s.shell->window();
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Velbo"));
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(s.shell->view()->size(), QSize(1280, 810));
    EXPECT_EQ(s.shell->view()->minimumSize(), QSize(880, 540));
    const QPoint centre = window->frameGeometry().center();
    const QPoint screen = window->screen()->availableGeometry().center();
    EXPECT_LE((centre - screen).manhattanLength(), 2);
}

TEST(StudioShell, AppearanceFromTheDefaultsWithItsCheckMark) {
    struct Case {
        std::optional<std::string> stored;
        Look look;
        const char* checked;
    } cases[] = {
        {"light", Look::light, "浅色"},
        {"dark", Look::dark, "深色"},
        {"Light", Look::dark, "深色"},
        {"sepia", Look::dark, "深色"},
        {std::nullopt, Look::dark, "深色"},
    };
    for (const Case& c : cases) {
        Shell s(c.stored);
        EXPECT_EQ(Theme::appearance(s.shell->window()), c.look) << c.stored.value_or("(none)");
        for (const char* title : {"深色", "浅色", "跟随系统"})
            EXPECT_EQ(s.item(title)->isChecked(), std::string(title) == c.checked) << title;
    }
    // "system" leaves the window to the platform's palette, whatever it is.
    Shell system("system");
    EXPECT_TRUE(system.item("跟随系统")->isChecked());
    EXPECT_EQ(Theme::appearance(system.shell->window()), Theme::appearance("system", QGuiApplication::palette()));
}

TEST(StudioShell, ChoosingAnAppearanceLastsAcrossLaunches) {
    Shell s;
    s.item("浅色")->trigger();
    EXPECT_EQ(Theme::appearance(s.shell->window()), Look::light);
    EXPECT_TRUE(s.item("浅色")->isChecked());
    EXPECT_FALSE(s.item("深色")->isChecked());
    EXPECT_EQ(StudioDefaults(s.dir.path() / "studio.conf").text("studio.appearance"), "light");
    // An unknown name changes nothing.
    s.shell->changeAppearance(QStringLiteral("sepia"));
    EXPECT_EQ(Theme::appearance(s.shell->window()), Look::light);
    EXPECT_EQ(StudioDefaults(s.dir.path() / "studio.conf").text("studio.appearance"), "light");
}

TEST(StudioShell, MenusInOrderWithControlShortcuts) {
    Shell s;
    QStringList menus;
    for (QAction* menu : s.shell->window()->menuBar()->actions()) menus << menu->text();
    EXPECT_EQ(menus, (QStringList{"Velbo", "文件", "编辑", "外观", "窗口"}));
    struct Case {
        const char* title;
        const char* keys;
    } cases[] = {
        {"关于 Velbo", ""},       {"隐藏 Velbo", "Ctrl+H"}, {"退出 Velbo", "Ctrl+Q"},        {"新建工程…", "Ctrl+N"},
        {"打开工程…", "Ctrl+O"},  {"浏览工程库…", "Ctrl+L"}, {"重新加载", "Ctrl+R"},        {"导出全片…", "Ctrl+E"},
        {"导出当前帧…", "Ctrl+Shift+S"}, {"关闭窗口", "Ctrl+W"}, {"复制", "Ctrl+C"},       {"粘贴", "Ctrl+V"},
        {"全选", "Ctrl+A"},       {"深色", ""},              {"浅色", ""},                  {"跟随系统", ""},
        {"最小化", "Ctrl+M"},     {"缩放", ""},
    };
    for (const Case& c : cases) {
        QAction* action = s.item(c.title);
        ASSERT_NE(action, nullptr) << c.title;
        EXPECT_EQ(action->shortcut().toString(), QString::fromUtf8(c.keys)) << c.title;
    }
}

// While an export runs, closing and quitting leave the window, the model and the export
// as they are, with the notice; both export items are disabled.
TEST(StudioShell, CloseAndQuitAreRefusedDuringAnExport) {
    Shell s;
    s.model.showLibrary.set(false);
    ProjectInfo info;
    info.timeline = FrameTimeline{60, 600};
    s.model.info.set(info);
    s.shell->validate();
    EXPECT_TRUE(s.item("导出全片…")->isEnabled());
    EXPECT_TRUE(s.item("导出当前帧…")->isEnabled());
    TaskHandle<> job = s.exporting();
    s.shell->validate();
    EXPECT_FALSE(s.item("导出全片…")->isEnabled());
    EXPECT_FALSE(s.item("导出当前帧…")->isEnabled());

    for (const char* title : {"关闭窗口", "退出 Velbo"}) {
        s.model.notice.set(std::nullopt);
        s.item(title)->trigger();
        QApplication::processEvents();
        EXPECT_TRUE(s.shell->window()->isVisible()) << title;
        EXPECT_EQ(s.model.notice(), "请等待导出完成，或先取消导出。") << title;
        EXPECT_EQ(s.quits, 0) << title;
    }
    // The window manager's close goes through the same guard.
    EXPECT_FALSE(s.shell->window()->close());
    EXPECT_FALSE(job.isCancelled());
    EXPECT_TRUE(s.model.progress().has_value());

    // Once the export is over, quitting closes the model and ends.
    job.cancel();
    s.model.progress.set(std::nullopt);
    s.item("退出 Velbo")->trigger();
    EXPECT_EQ(s.quits, 1);
    EXPECT_FALSE(s.model.info().has_value()); // closed
}

TEST(StudioShell, ExportItemsFollowTheScreenShown) {
    Shell s;
    // The folder has no project: the library shows.
    ASSERT_TRUE(s.model.showLibrary());
    s.shell->validate();
    EXPECT_FALSE(s.item("导出当前帧…")->isEnabled());
    EXPECT_FALSE(s.item("导出全片…")->isEnabled()); // no card selected
    EXPECT_TRUE(s.item("重新加载")->isEnabled());
    EXPECT_TRUE(s.item("新建工程…")->isEnabled());

    // 浏览工程库… goes back to the editor, which without a project offers no export.
    s.item("浏览工程库…")->trigger();
    EXPECT_FALSE(s.model.showLibrary());
    s.shell->validate();
    EXPECT_FALSE(s.item("导出当前帧…")->isEnabled());
    EXPECT_FALSE(s.item("导出全片…")->isEnabled());
    // ... and back to the library.
    s.item("浏览工程库…")->trigger();
    EXPECT_TRUE(s.model.showLibrary());
}

// An agent's input ending beside the window never takes a person's export with it: the
// export, the model and the window stay and the notice asks to wait. With no export the
// same end closes the model and quits.
TEST(StudioShell, AgentEndOfInputKeepsThePersonsExport) {
    Shell s;
    std::vector<std::string> written;
    StudioMCPConnection::Services services;
    services.write = [&written](std::string_view line) { written.emplace_back(line); };
    services.endOfInput = [&s] { s.shell->quit(); };
    services.terminate = [] { FAIL() << "no write fails here"; };
    StudioMCPConnection connection(s.model, services);

    TaskHandle<> job = s.exporting();
    const auto folder = s.model.libraryDirectory();
    connection.receive(R"({"jsonrpc":"2.0","id":1,"method":"ping"})");
    auto finishing = spawn(MainExecutor::shared(), connection.finish());
    ASSERT_TRUE(runMainUntil([&] { return finishing.isDone(); }));
    EXPECT_EQ(written.size(), 1u);
    EXPECT_FALSE(job.isCancelled());
    EXPECT_TRUE(s.model.progress().has_value());
    EXPECT_EQ(s.model.notice(), "请等待导出完成，或先取消导出。");
    EXPECT_TRUE(s.model.showLibrary());
    EXPECT_EQ(s.model.libraryDirectory(), folder);
    EXPECT_TRUE(s.shell->window()->isVisible());
    EXPECT_EQ(s.quits, 0);

    job.cancel();
    s.model.progress.set(std::nullopt);
    auto again = spawn(MainExecutor::shared(), connection.finish());
    ASSERT_TRUE(runMainUntil([&] { return again.isDone(); }));
    EXPECT_EQ(s.quits, 1);
    EXPECT_FALSE(s.model.showLibrary()); // closed
}

TEST(StudioShell, TheWindowlessServerShowsNothingAndHearsNothing) {
    const auto before = QApplication::topLevelWidgets().size();
    StudioModel model;
    StudioApp::windowless(model, std::nullopt, false);
    EXPECT_EQ(QApplication::topLevelWidgets().size(), before);
    EXPECT_EQ(model.previewWidth(), 0);
    EXPECT_TRUE(model.muted());
    EXPECT_TRUE(model.automated);
    EXPECT_FALSE(model.remembersLibrary);
    EXPECT_FALSE(model.synthesize());
}

} // namespace
} // namespace velbo::test
