/*
 * Puts one window and its menu bar around a StudioView and turns menu commands into calls on the
 * model. launch must run first: it creates the window and view, builds the menus, connects the
 * model's changes to validate and then shows the window in one of three ways. Commands flow from a
 * QAction through add's callback to a method here, and the model's changed signal flows back
 * through validate into the enabled states. Closing the window and quitting both pass mayClose,
 * which refuses while the model reports progress.
 */
#include "StudioShell.hpp"

#include "PlaybackProbe.hpp"

#include "studio/mcp/StudioMCP.hpp"
#include "studio/model/LibraryBrowser.hpp"
#include "studio/model/StudioModel.hpp"
#include "studio/runtime/MainExecutor.hpp"
#include "studio/views/StudioHeader.hpp"
#include "studio/views/StudioView.hpp"
#include "ui/StudioPopup.hpp"
#include "ui/Theme.hpp"

#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QScreen>

#include <algorithm>
#include <cmath>

namespace velbo {

namespace {

// The editing commands go to the widget with the keyboard focus, when it has them.
void toFocus(const char* slot) {
    QWidget* focus = QApplication::focusWidget();
    // The method table lists full signatures, so "copy" is looked up as "copy()", while
    // invokeMethod takes the bare name. A focused widget without that method, such as a plain
    // button, is left alone.
    if (focus && focus->metaObject()->indexOfMethod((std::string(slot) + "()").c_str()) >= 0)
        QMetaObject::invokeMethod(focus, slot);
}

} // namespace

// These names are also what is stored in the defaults and carried by the menu items, and
// appearance() reads them back. Changing one would make a stored choice fall back to dark.
std::string_view StudioShell::name(Appearance appearance) {
    switch (appearance) {
    case Appearance::dark: return "dark";
    case Appearance::light: return "light";
    case Appearance::system: return "system";
    }
    // Reached only by a value outside the enumeration.
    return "dark";
}

// Compares with each name in turn and is case-sensitive: "light" matches, "Light" gives none.
std::optional<StudioShell::Appearance> StudioShell::appearance(std::string_view text) {
    for (Appearance a : appearances)
        if (name(a) == text) return a;
    return std::nullopt;
}

StudioShell::StudioShell(StudioModel& model, Start start, StudioDefaults defaults, std::function<void()> terminate)
    : model_(model), start_(std::move(start)), defaults_(std::move(defaults)), terminate_(std::move(terminate)),
      actions_(EditorActions::of(model)) {
    if (!terminate_) terminate_ = [] { QCoreApplication::quit(); };
    // Reads defaults_, not the parameter, which has been moved from. A missing setting becomes an
    // empty text, matches no name and ends as dark.
    appearance_ = appearance(defaults_.text("studio.appearance").value_or("")).value_or(Appearance::dark);
}

StudioShell::~StudioShell() {
    // The root view closes the model while its panes still stand: closing it from inside
    // the window's teardown would notify panes half taken down.
    if (view_) view_->remove();
    // The window owns its central widget and menu bar, so they go with it. If launch never ran the
    // pointer is null and delete does nothing.
    delete window_;
}

// Each side is limited on its own, so the proportions may change: 1920 × 1040 available gives
// 1766.4 × 956.8, cut to 1280 × 810, while 1000 × 700 gives 920 × 644.
QSizeF StudioShell::contentSize(std::optional<QSizeF> available) {
    const QSizeF screen = available.value_or(QSizeF(1280, 800));
    return {std::min(0.92 * screen.width(), 1280.0), std::min(0.92 * screen.height(), 810.0)};
}

void StudioShell::launch() {
    window_ = new QMainWindow;
    window_->setWindowTitle(QStringLiteral("Velbo"));
    // A negative, infinite or NaN start time becomes 0 before it reaches the view.
    view_ = new StudioView(model_, actions_, start_.directory, start_.entry,
                           std::isfinite(start_.seconds) && start_.seconds >= 0 ? start_.seconds : 0);
    window_->setCentralWidget(view_);
    // Has to come before useCommands: until the menus exist, item() finds nothing and the two
    // export actions are null.
    buildMenus();
    // The menu bar owns every key of the window; the header's controls run its commands.
    view_->header()->useCommands({item(QStringLiteral("浏览工程库…")), item(QStringLiteral("重新加载")), exportMovie_,
                                  exportFrame_});
    applyAppearance();
    // Sends the window's close events through eventFilter, so the close guard covers the title
    // bar's button as well as the menu item.
    window_->installEventFilter(this);
    connect(&model_, &StudioModel::changed, this, [this] { validate(); });
    // The library's selection decides whether its movie export is offered.
    if (model_.library) connect(model_.library.get(), &LibraryBrowser::changed, this, [this] { validate(); });
    // Sets the first states, without waiting for a change signal.
    validate();

    QScreen* screen = QGuiApplication::primaryScreen();
    const QSizeF content = contentSize(screen ? std::optional<QSizeF>(screen->availableSize()) : std::nullopt);
    // The menu bar's height is added so that the content keeps its computed size: 810 with a bar
    // of 24 makes 834.
    const QSize size(static_cast<int>(std::lround(content.width())),
                     static_cast<int>(std::lround(content.height())) + window_->menuBar()->sizeHint().height());
    window_->resize(size);
    if (screen) {
        QRect frame(QPoint(0, 0), size);
        // Centres in the available area, which leaves out panels and docks. Without a screen the
        // position is left to the window system.
        frame.moveCenter(screen->availableGeometry().center());
        window_->move(frame.topLeft());
    }

    // Measuring takes precedence: with both measure and mcp set, the probe runs and no MCP server
    // is started here.
    if (start_.measure) {
        // Measuring drives the window itself: no focus, no input, nothing activated.
        window_->setWindowFlag(Qt::WindowTransparentForInput);
        // Flags are set before show, because changing them on a visible widget hides it again.
        window_->setWindowFlag(Qt::WindowDoesNotAcceptFocus);
        window_->setAttribute(Qt::WA_ShowWithoutActivating);
        window_->show();
        (void)spawn(MainExecutor::shared(), PlaybackProbe::run(model_, *start_.measure, start_.cached, start_.catalog,
                                                                PlaybackProbe::Ending::process()));
    } else if (start_.mcp) {
        window_->setAttribute(Qt::WA_ShowWithoutActivating);
        window_->show();
        window_->raise();
        // The window opens its own project; the agent's end of input quits only as the
        // close guard allows.
        StudioMCP::serve(model_, nullptr, [this] { quit(); });
    } else {
        window_->show();
        window_->raise();
        window_->activateWindow();
    }
}

// Titles serve as keys for item(), so they must be unique across all menus; a repeated one would
// replace the earlier action in the lookup.
QAction* StudioShell::add(QMenu* menu, const QString& title, std::optional<QKeySequence> key,
                          std::function<void()> act) {
    QAction* action = menu->addAction(title);
    if (key) action->setShortcut(*key);
    // The wrapper drops the checked flag that triggered passes along. With this as context, the
    // connection ends with the shell.
    connect(action, &QAction::triggered, this, [act = std::move(act)] { act(); });
    items_[title] = action;
    return action;
}

void StudioShell::buildMenus() {
    QMenuBar* bar = window_->menuBar();
    auto menu = [&](const QString& title) {
        QMenu* m = bar->addMenu(title);
        // Popups are windows of their own: they take the window's palette with them.
        m->setAttribute(Qt::WA_WindowPropagation);
        StudioPopup::dress(m);
        connect(m, &QMenu::aboutToShow, this, [this] { validate(); });
        return m;
    };
    const auto ctrl = [](QKeyCombination key) { return QKeySequence(key); };

    QMenu* app = menu(QStringLiteral("Velbo"));
    add(app, QStringLiteral("关于 Velbo"), std::nullopt, [this] {
        QMessageBox::about(window_, QStringLiteral("关于 Velbo"),
                           QStringLiteral("Velbo\n\n把 TSX 工程变成画面、影片和声音。"));
    });
    app->addSeparator();
    add(app, QStringLiteral("隐藏 Velbo"), ctrl(Qt::CTRL | Qt::Key_H), [this] { window_->showMinimized(); });
    add(app, QStringLiteral("退出 Velbo"), ctrl(Qt::CTRL | Qt::Key_Q), [this] { quit(); });

    QMenu* file = menu(QStringLiteral("文件"));
    add(file, QStringLiteral("新建工程…"), ctrl(Qt::CTRL | Qt::Key_N), [this] { newProject(); });
    add(file, QStringLiteral("打开工程…"), ctrl(Qt::CTRL | Qt::Key_O), [this] { openProject(); });
    add(file, QStringLiteral("浏览工程库…"), ctrl(Qt::CTRL | Qt::Key_L), [this] { openLibrary(); });
    add(file, QStringLiteral("重新加载"), ctrl(Qt::CTRL | Qt::Key_R), [this] { reloadProject(); });
    file->addSeparator();
    // Both export actions are kept as members because validate switches them and the header shares
    // them.
    exportMovie_ = add(file, QStringLiteral("导出全片…"), ctrl(Qt::CTRL | Qt::Key_E), [this] { exportMovie(); });
    exportFrame_ = add(file, QStringLiteral("导出当前帧…"), ctrl(Qt::CTRL | Qt::SHIFT | Qt::Key_S), [this] { exportFrame(); });
    file->addSeparator();
    add(file, QStringLiteral("关闭窗口"), ctrl(Qt::CTRL | Qt::Key_W), [this] { window_->close(); });

    QMenu* edit = menu(QStringLiteral("编辑"));
    add(edit, QStringLiteral("复制"), ctrl(Qt::CTRL | Qt::Key_C), [] { toFocus("copy"); });
    add(edit, QStringLiteral("粘贴"), ctrl(Qt::CTRL | Qt::Key_V), [] { toFocus("paste"); });
    add(edit, QStringLiteral("全选"), ctrl(Qt::CTRL | Qt::Key_A), [] { toFocus("selectAll"); });

    QMenu* look = menu(QStringLiteral("外观"));
    const std::map<Appearance, QString> titles = {
        {Appearance::dark, QStringLiteral("深色")}, {Appearance::light, QStringLiteral("浅色")},
        {Appearance::system, QStringLiteral("跟随系统")}};
    for (Appearance a : appearances) {
        // The action carries the fixed name, not the displayed title, so that validate can compare
        // it and changeAppearance can parse it.
        const QString raw = QString::fromUtf8(name(a).data(), static_cast<qsizetype>(name(a).size()));
        QAction* action = add(look, titles.at(a), std::nullopt, [this, raw] { changeAppearance(raw); });
        // Qt flips a checkable action's mark on each click, even on the one in force. validate,
        // called from changeAppearance, sets the marks right again.
        action->setCheckable(true);
        action->setData(raw);
        appearanceItems_.push_back(action);
    }

    QMenu* windows = menu(QStringLiteral("窗口"));
    add(windows, QStringLiteral("最小化"), ctrl(Qt::CTRL | Qt::Key_M), [this] { window_->showMinimized(); });
    add(windows, QStringLiteral("缩放"), std::nullopt, [this] {
        if (window_->isMaximized()) window_->showNormal();
        else window_->showMaximized();
    });
}

// The title must match exactly, including the closing "…" where there is one.
QAction* StudioShell::item(const QString& title) const {
    auto it = items_.find(title);
    return it == items_.end() ? nullptr : it->second;
}

void StudioShell::validate() {
    for (QAction* action : appearanceItems_)
        action->setChecked(action->data().toString().toStdString() == name(appearance_));
    const bool exporting = model_.progress().has_value();
    if (exportFrame_) exportFrame_->setEnabled(!model_.showLibrary() && model_.previewReady() && !exporting);
    const bool librarySelection = model_.library && model_.library->selected();
    // In the library a selected project is needed, elsewhere a ready preview. With a project
    // selected in the library and no export running, the movie item is enabled while the frame
    // item stays disabled.
    if (exportMovie_)
        exportMovie_->setEnabled(!exporting && (model_.showLibrary() ? librarySelection : model_.previewReady()));
}

void StudioShell::applyAppearance() {
    // Before launch there is no window; launch calls this again once it exists.
    if (!window_) return;
    switch (appearance_) {
    // The qualified name is needed because the nested StudioShell::Appearance hides the theme's
    // own type.
    case Appearance::dark: Theme::apply(window_, velbo::Appearance::dark); break;
    case Appearance::light: Theme::apply(window_, velbo::Appearance::light); break;
    // Resolved from the application palette at the moment of this call.
    case Appearance::system: Theme::apply(window_, Theme::appearance("system", QGuiApplication::palette())); break;
    }
}

bool StudioShell::mayClose() {
    if (!model_.progress()) return true;
    model_.notice.set(std::string(busyNotice));
    return false;
}

void StudioShell::quit() {
    if (!mayClose()) return;
    // Closed before terminate_, so the model is already shut down when the application is told to
    // end.
    model_.close();
    terminate_();
}

void StudioShell::newProject() { model_.create(RuzodiProject::Template::dot); }

void StudioShell::openProject() { model_.choose(); }

// Works as a toggle: the same command leaves the library when it is showing.
void StudioShell::openLibrary() {
    if (model_.showLibrary()) model_.leaveLibrary();
    else actions_.browse(std::nullopt);
}

void StudioShell::reloadProject() {
    if (model_.showLibrary()) {
        // refresh is a counter, so each request sets a new value, for example 3 and then 4. The
        // open project is not reloaded while the library shows.
        if (model_.library) model_.library->refresh.set(model_.library->refresh() + 1);
        return;
    }
    model_.reload(std::nullopt);
}

void StudioShell::exportMovie() {
    if (!model_.showLibrary()) {
        model_.save(false, false);
        return;
    }
    if (!model_.library) return;
    // Without a selected record nothing is exported.
    if (LibraryBrowser::Record record = model_.library->selected()) model_.exportFromLibrary(record->item());
}

void StudioShell::exportFrame() { model_.save(true, false); }

// An unknown name changes nothing and is not stored. A known one is applied first and then saved
// for the next start.
void StudioShell::changeAppearance(const QString& text) {
    auto chosen = appearance(text.toStdString());
    if (!chosen) return;
    appearance_ = *chosen;
    applyAppearance();
    validate();
    defaults_.setText("studio.appearance", text.toStdString());
}

bool StudioShell::eventFilter(QObject* watched, QEvent* event) {
    if (watched == window_ && event->type() == QEvent::Close && !mayClose()) {
        event->ignore();
        // Returning true keeps the event from reaching the window, which therefore stays open.
        return true;
    }
    return QObject::eventFilter(watched, event);
}

} // namespace velbo
