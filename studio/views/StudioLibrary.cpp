/*
 * Shows a project library as a scrolling grid of cards, under a control bar and a band for export
 * progress or a notice. The model's LibraryBrowser holds the shared state: the controls write
 * filters, order and focus to it, and its change signal brings the bar and content up to date. A
 * content refresh works out a frame for each record to be shown, and placeCards() then keeps live
 * cards just for the frames near the viewport, again on each scroll. Loading follows visibility:
 * showing the view starts a load, hiding or destroying it cancels one.
 */
#include "StudioLibrary.hpp"

#include "BusyIndicator.hpp"
#include "LibraryCard.hpp"
#include "studio/model/LibraryBrowser.hpp"
#include "studio/model/LibraryDesktop.hpp"
#include "studio/model/StudioModel.hpp"
#include "studio/runtime/MainExecutor.hpp"
#include "ui/PlainToolTip.hpp"
#include "ui/StudioButton.hpp"
#include "ui/StudioHairline.hpp"
#include "ui/StudioIcon.hpp"
#include "ui/StudioLabel.hpp"
#include "ui/StudioMessage.hpp"
#include "ui/StudioPopup.hpp"
#include "ui/StudioSearchField.hpp"
#include "ui/StudioSegmentedControl.hpp"
#include "ui/StudioTaskProgress.hpp"
#include "ui/StudioTextStyle.hpp"
#include "ui/Theme.hpp"
#include "ui/ToolButton.hpp"
#include "ui/WindowDragArea.hpp"

#include <QActionGroup>
#include <QApplication>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace velbo {

namespace {

// Used twice, for the bar's fixed height and for the strip paintEvent fills behind it; the two
// have to agree.
constexpr int barHeight = 52;
constexpr int padX = 28;
constexpr int padY = 22;
constexpr int columnGap = 20;
constexpr int rowGap = 24;
constexpr int sectionGap = 18;

QString qt(const std::string& text) { return QString::fromStdString(text); }
// A path that ends in a slash has an empty filename, so the name is taken from its parent path:
// "/work/films/" gives "films". The root folder still gives an empty name.
QString nameOf(const std::filesystem::path& folder) {
    std::string name = folder.filename().string();
    if (name.empty()) name = folder.parent_path().filename().string();
    return qt(name);
}

// A slash in the item's path means the project lies deeper than the library's top level: "a/b" is
// nested, "a" is not. layoutGrid() uses this to split the records into its two sections.
bool nested(const LibraryRecord& record) { return record.item().path.find('/') != std::string::npos; }

} // namespace

// One column per 270 pixels after taking off 30, rounded down: 840 gives 3, 839 gives 2. Very
// narrow widths still get one column, so layoutGrid() can divide by the result.
int StudioLibrary::columnsFor(double width) { return std::max(1, static_cast<int>((width - 30) / 270)); }

// Builds the fixed frame (bar, band, content area), then connects to the browser, the model and
// the application, and fills everything in last. No load starts here; that waits for showEvent().
StudioLibrary::StudioLibrary(StudioModel& model, Path directory, bool standalone, QWidget* parent)
    : QWidget(parent), model_(model), directory_(std::move(directory)), standalone_(standalone) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // The callback belongs to the drag area and may outlast the model; the guarded pointer makes
    // it do nothing then.
    QPointer<StudioModel> host(&model_);
    bar_ = new WindowDragArea([host](QWidget* window) {
        if (host) host->libraryHost = window;
    });
    bar_->setFixedHeight(barHeight);
    barRow_ = new QHBoxLayout(bar_);
    barRow_->setSpacing(8);
    column->addWidget(bar_);
    column->addWidget(new StudioHairline(Qt::Horizontal));
    auto* bandBox = new QWidget;
    band_ = new QVBoxLayout(bandBox);
    band_->setContentsMargins(0, 0, 0, 0);
    column->addWidget(bandBox);

    auto* content = new QWidget;
    contentColumn_ = new QVBoxLayout(content);
    contentColumn_->setContentsMargins(0, 0, 0, 0);
    loadingPane_ = new QWidget;
    auto* loading = new QHBoxLayout(loadingPane_);
    loading->addStretch(1);
    loading->addWidget(new BusyIndicator);
    auto* loadingText = new StudioLabel(QStringLiteral("正在读取工程库…"));
    studioText(loadingText, StudioTextStyle::control);
    loading->addWidget(loadingText);
    loading->addStretch(1);
    contentColumn_->addWidget(loadingPane_, 1);
    scroll_ = new QScrollArea;
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setFocusPolicy(Qt::StrongFocus);
    // The canvas is sized by layoutGrid() from the computed rows; a resizable scroll area would
    // override that size.
    scroll_->setWidgetResizable(false);
    scroll_->viewport()->setAutoFillBackground(false);
    canvas_ = new QWidget;
    canvas_->setAutoFillBackground(false);
    scroll_->setWidget(canvas_);
    // The scroll area is watched for focus and its viewport for size changes; eventFilter() tells
    // the two apart.
    scroll_->installEventFilter(this);
    scroll_->viewport()->installEventFilter(this);
    // The scroll bar is hidden but its value still moves with the view, and each move can bring
    // other slots near enough to need a card.
    connect(scroll_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { placeCards(); });
    contentColumn_->addWidget(scroll_, 1);
    column->addWidget(content, 1);

    LibraryBrowser& browser = *model_.library;
    connect(&browser, &LibraryBrowser::changed, this, [this](LibraryBrowser::Property property) {
        using P = LibraryBrowser::Property;
        switch (property) {
        case P::records: case P::query: case P::aspect: case P::recent: case P::expanded: case P::loading: case P::failure:
            // Each of these can change both a control and the set or order of the cards, so both
            // are refreshed. A search typed here comes back this way too, which refreshBar()
            // allows for.
            refreshBar();
            refreshContent();
            break;
        case P::focus:
            if (model_.library->focus()) scrollTo(*model_.library->focus());
            break;
        case P::searchRequest: search_->setFieldFocus(true); break;
        // Refresh is a counter: the refresh and retry buttons just add one to it, and the load
        // starts here, so other code can ask for a reload in the same way.
        case P::refresh: reload(); break;
        default: break;
        }
    });
    connect(&model_, &StudioModel::changed, this, [this](StudioModel::Property property) {
        using P = StudioModel::Property;
        if (property == P::progress) {
            bool exporting = model_.progress().has_value();
            // Progress changes many times during an export, but the browser is told only when an
            // export starts or ends.
            if (exporting != wasExporting_) {
                wasExporting_ = exporting;
                model_.library->setExporting(exporting);
            }
        }
        if (property == P::progress || property == P::notice) refreshBand();
        if (property == P::directory) {
            // Whether there is a back button, and its label, depend on the open project, so the
            // bar is rebuilt instead of updated.
            buildBar();
            refreshBar();
        }
    });
    // The watch is on the whole application because focus can move into or out of the bar from
    // anywhere. A null widget, when focus leaves the application, counts as outside the bar.
    focusWatch_ = connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
        bool inBar = now && bar_->isAncestorOf(now);
        model_.library->controlsFocused = inBar;
        for (auto& [id, card] : cards_) card->setToolbarFocused(inBar);
    });
    // Seeded with the present state, so that the first progress signal during a running export is
    // not taken for its start.
    wasExporting_ = model_.progress().has_value();
    buildBar();
    refreshBar();
    refreshBand();
    refreshContent();
}

StudioLibrary::~StudioLibrary() {
    // Cut before the cards go: deleting a focused widget can raise focusChanged, and its handler
    // walks cards_.
    disconnect(focusWatch_);
    model_.library->cancelLoad();
    for (auto& [id, card] : cards_) delete card;
    cards_.clear();
    if (model_.library) model_.library->controlsFocused = false;
}

// Setting the same folder again does nothing. A hidden view just keeps the new folder, since
// showEvent() loads it later.
void StudioLibrary::setDirectory(Path directory) {
    if (directory == directory_) return;
    directory_ = std::move(directory);
    buildBar();
    refreshBar();
    if (isVisible()) reload();
}

LibraryCard* StudioLibrary::card(const std::string& id) const {
    auto found = cards_.find(id);
    return found == cards_.end() ? nullptr : found->second;
}

const TaskHandle<>& StudioLibrary::loadTask() const { return model_.library->loadTask; }

// Starts a load of the library folder and hands over what the browser needs to know about the
// editor: the open project, its entry and whether an export is running.
void StudioLibrary::reload() {
    model_.library->startLoad(directory_, model_.directory(), model_.entry(), model_.progress().has_value());
}

void StudioLibrary::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    reload();
}

// A hidden view needs no results, and its bar can no longer hold the focus, so the shared flag is
// cleared here as well.
void StudioLibrary::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    model_.library->cancelLoad();
    model_.library->controlsFocused = false;
}

// Throws away all controls and builds them again from the browser's state, so filters, query and
// order survive the rebuild. Pointers to the old controls are invalid afterwards. It runs at
// construction and when the open project or the library folder changes.
void StudioLibrary::buildBar() {
    // Stretches have no widget, and deleting null is harmless; for the others the widget goes
    // before its layout item. A button takes its menu with it, as its child.
    while (QLayoutItem* item = barRow_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    LibraryBrowser& browser = *model_.library;
    barRow_->setContentsMargins(standalone_ ? 84 : 20, 0, 16, 0);
    // These exist only while a project is open. Null tells refreshBar() to skip the back button's
    // width.
    back_ = nullptr;
    backLine_ = nullptr;
    if (model_.directory()) {
        QString project = nameOf(*model_.directory());
        back_ = new StudioButton(project, StudioButtonStyle(StudioButtonStyle::Variant::ghost, StudioControlSize::sm));
        back_->setLeadingSymbol(StudioButton::Symbol{QStringLiteral("chevron.left"), 12});
        back_->setToolTip(QStringLiteral("返回当前工程  Esc"));
        back_->setAccessibleName(QStringLiteral("返回") + project);
        connect(back_, &StudioButton::clicked, this, [this] { model_.leaveLibrary(); });
        barRow_->addWidget(back_);
        backLine_ = new StudioHairline(Qt::Vertical);
        backLine_->setFixedHeight(16);
        barRow_->addWidget(backLine_);
    }
    folder_ = new StudioButton(nameOf(directory_), StudioButtonStyle(StudioButtonStyle::Variant::ghost, StudioControlSize::sm));
    folder_->setLeadingSymbol(StudioButton::Symbol{QStringLiteral("square.grid.2x2.fill"), 12});
    folder_->setForeground(Theme::text);
    folder_->setElideMode(Qt::ElideMiddle);
    folder_->setToolTip(plainToolTip(qt(directory_.string())));
    folder_->setAccessibleName(QStringLiteral("工程库 ") + nameOf(directory_));
    auto* menu = new QMenu(folder_);
    StudioPopup::dress(menu, folder_);
    connect(menu->addAction(QStringLiteral("选择工程库…")), &QAction::triggered, this, [this] { model_.chooseLibrary(); });
    connect(menu->addAction(QStringLiteral("打开工程…")), &QAction::triggered, this, [this] { model_.choose(); });
    QMenu* create = menu->addMenu(QStringLiteral("新建工程"));
    connect(create->addAction(QStringLiteral("Dot…")), &QAction::triggered, this, [this] { model_.create(RuzodiProject::Template::dot); });
    connect(create->addAction(QStringLiteral("Ruby…")), &QAction::triggered, this, [this] { model_.create(RuzodiProject::Template::ruby); });
    connect(create->addAction(QStringLiteral("Pulse 音轨…")), &QAction::triggered, this, [this] { model_.create(RuzodiProject::Template::pulse); });
    connect(menu->addAction(QStringLiteral("查看 Pulse 音轨示例")), &QAction::triggered, this, [this] { model_.open(std::nullopt, std::nullopt, 0); });
    connect(menu->addAction(QStringLiteral("在文件管理器中显示")), &QAction::triggered, this, [this] {
        // The folder is read when the item is chosen. Without a desktop service the item does
        // nothing.
        if (model_.desktop) model_.desktop->reveal(directory_);
    });
    folder_->setMenu(menu);
    barRow_->addWidget(folder_);
    barRow_->addStretch(1);

    QStringList options;
    for (LibraryAspect option : LibraryAspect::cases) options << qt(std::string(option.rawValue()));
    aspect_ = new StudioSegmentedControl(QStringLiteral("画面比例"), options, qt(std::string(browser.aspect().rawValue())));
    aspect_->setMaximumWidth(244);
    // It keeps its segments before the other controls give way.
    aspect_->setMinimumWidth(std::min(244, static_cast<int>(std::ceil(aspect_->rowIdealWidth()))));
    connect(aspect_, &StudioSegmentedControl::selectionChanged, this, [this](const QString& chosen) {
        // The control deals in the raw text of the options; text that matches no aspect leaves the
        // filter as it is.
        if (auto value = LibraryAspect::fromRawValue(chosen.toStdString())) model_.library->aspect.set(*value);
    });
    barRow_->addWidget(aspect_);

    search_ = new StudioSearchField(QStringLiteral("搜索工程"), QStringLiteral("搜索工程  Ctrl+F"));
    search_->setMinimumWidth(116);
    search_->setMaximumWidth(210);
    search_->setText(qt(browser.query()));
    connect(search_, &StudioSearchField::textChanged, this, [this](const QString& text) { model_.library->query.set(text.toStdString()); });
    // Return opens the first project in the order shown, and does nothing when no project matches.
    connect(search_->lineEdit(), &QLineEdit::returnPressed, this, [this] {
        auto ordered = model_.library->ordered();
        if (!ordered.empty()) model_.pick(ordered.front()->item(), std::nullopt);
    });
    barRow_->addWidget(search_, 1);

    sort_ = new StudioButton(QString(), StudioButtonStyle(StudioButtonStyle::Variant::ghost, StudioControlSize::sm));
    sort_->setForeground(Theme::secondary);
    sort_->setAccessibleName(QStringLiteral("排序"));
    auto* order = new QMenu(sort_);
    StudioPopup::dress(order, sort_);
    auto* group = new QActionGroup(order);
    // Most recent comes first, project number second. refreshBar() sets the check marks by
    // position, so it relies on this order.
    for (bool recent : {true, false}) {
        QAction* choice = order->addAction(recent ? QStringLiteral("最近修改") : QStringLiteral("工程编号"));
        choice->setCheckable(true);
        group->addAction(choice);
        connect(choice, &QAction::triggered, this, [this, recent] { model_.library->recent.set(recent); });
    }
    sort_->setMenu(order);
    barRow_->addWidget(sort_);

    barRow_->addWidget(new ToolButton(QStringLiteral("arrow.clockwise"), QStringLiteral("刷新工程库  Ctrl+R"), std::nullopt,
                                      [this] { model_.library->refresh.set(model_.library->refresh() + 1); }));
    compact_ = !compact_; // force the widths below
    refreshBar();
}

// Brings the existing controls in line with the width and the browser's state without building
// any. Called before the first buildBar(), it returns at once.
void StudioLibrary::refreshBar() {
    if (!folder_) return;
    LibraryBrowser& browser = *model_.library;
    const bool compact = width() < compactBelow;
    if (back_) back_->setMaximumWidth(compact ? 88 : 126);
    folder_->setMaximumWidth(compact ? 110 : 172);
    compact_ = compact;
    const QString orderName = browser.recent() ? QStringLiteral("最近修改") : QStringLiteral("工程编号");
    // In the compact bar the sort button is an icon alone; the order's name is then found in its
    // accessible description and, in a longer form, its tooltip.
    sort_->setText(compact ? QString() : orderName);
    if (compact) {
        sort_->setLeadingSymbol(StudioButton::Symbol{QStringLiteral("arrow.up.arrow.down"), 14});
        sort_->setTrailingSymbol(std::nullopt);
    } else {
        sort_->setLeadingSymbol(std::nullopt);
        sort_->setTrailingSymbol(StudioButton::Symbol{QStringLiteral("arrow.up.arrow.down"), 12});
    }
    sort_->setAccessibleDescription(orderName);
    sort_->setToolTip(browser.recent() ? QStringLiteral("按最近修改排序") : QStringLiteral("按工程编号排序"));
    const auto actions = sort_->menu()->actions();
    if (actions.size() == 2) {
        actions[0]->setChecked(browser.recent());
        actions[1]->setChecked(!browser.recent());
    }
    aspect_->setSelection(qt(std::string(browser.aspect().rawValue())));
    // Writes the text only when it differs. Typing sets the query, whose signal leads back here,
    // and writing the same text again would disturb the cursor and selection.
    if (search_->text() != qt(browser.query())) search_->setText(qt(browser.query()));
}

// Shows one thing at a time: a running export wins over a notice, and with neither the band holds
// no widget and takes no height of its own.
void StudioLibrary::refreshBand() {
    // An export's progress moves the bar it shows rather than building another.
    if (model_.progress() && progress_) {
        progress_->setProgress(*model_.progress());
        return;
    }
    delete bandWidget_;
    bandWidget_ = nullptr;
    // The progress widget was a child of the band just deleted, so its pointer must go too;
    // otherwise the next export would update a dead widget.
    progress_ = nullptr;
    if (model_.progress()) {
        auto* box = new QWidget;
        auto* row = new QHBoxLayout(box);
        row->setContentsMargins(24, 8, 24, 8);
        progress_ = new StudioTaskProgress(QStringLiteral("导出"), *model_.progress(), [this] { model_.exportTask.cancel(); });
        row->addWidget(progress_);
        bandWidget_ = box;
    } else if (model_.notice()) {
        auto* dismiss = new StudioButton(QStringLiteral("关闭"), StudioButtonStyle(StudioButtonStyle::Variant::outline));
        connect(dismiss, &StudioButton::clicked, this, [this] { model_.notice.set(std::nullopt); });
        bandWidget_ = new StudioMessage(qt(*model_.notice()), false, {dismiss});
    }
    if (bandWidget_) band_->addWidget(bandWidget_);
}

// Shows one of three things: the loading pane, a message with its buttons, or the grid. The
// message is built anew each time because its text and buttons depend on the cause.
void StudioLibrary::refreshContent() {
    LibraryBrowser& browser = *model_.library;
    delete empty_;
    empty_ = nullptr;
    const bool loading = browser.loading();
    loadingPane_->setVisible(loading);
    std::optional<QString> message;
    bool failed = false;
    // A failure comes before the empty case, since a failed load may leave no matches either.
    // While loading, neither message is shown.
    if (!loading && browser.failure()) {
        message = qt(*browser.failure());
        failed = true;
    } else if (!loading && browser.matches().empty()) {
        message = browser.filtering() ? QStringLiteral("没有匹配的工程") : QStringLiteral("此目录没有 Ruzodi 工程");
    }
    // Set before layoutGrid() below, because placeCards() keeps no cards while the scroll area is
    // hidden.
    scroll_->setVisible(!loading && !message);
    if (message) {
        empty_ = new QWidget;
        auto* stack = new QVBoxLayout(empty_);
        stack->setSpacing(14);
        stack->addStretch(1);
        auto* icon = new StudioIcon(failed ? QStringLiteral("exclamationmark.triangle") : QStringLiteral("square.grid.2x2"), 28);
        icon->setColor(failed ? Theme::danger : Theme::tertiary);
        stack->addWidget(icon, 0, Qt::AlignHCenter);
        auto* text = new StudioLabel(*message);
        studioText(text, StudioTextStyle::body);
        text->setColor(Theme::secondary);
        text->setTextInteractionFlags(Qt::TextSelectableByMouse);
        text->setAlignment(Qt::AlignCenter);
        text->setWordWrap(true);
        stack->addWidget(text);
        auto button = [&](const QString& title, StudioButtonStyle style, std::function<void()> action) {
            auto* b = new StudioButton(title, style);
            connect(b, &StudioButton::clicked, this, std::move(action));
            stack->addWidget(b, 0, Qt::AlignHCenter);
        };
        const StudioButtonStyle primary(StudioButtonStyle::Variant::primary, StudioControlSize::lg);
        if (failed) {
            button(QStringLiteral("重试"), primary, [this] { model_.library->refresh.set(model_.library->refresh() + 1); });
            button(QStringLiteral("选择工程库…"), StudioButtonStyle(StudioButtonStyle::Variant::ghost, StudioControlSize::sm),
                   [this] { model_.chooseLibrary(); });
        } else if (browser.filtering()) {
            button(QStringLiteral("清除筛选"), primary, [this] { model_.library->resetFilters(); });
        } else {
            button(QStringLiteral("选择工程库…"), primary, [this] { model_.chooseLibrary(); });
        }
        stack->addStretch(1);
        contentColumn_->addWidget(empty_, 1);
    }
    layoutGrid();
    syncFocus();
}

// Keeps the focus on a record that is shown: when a filter removes the focused one, the first in
// order takes over. The focus is left alone while loading or when nothing matches, so it can come
// back with its record, and no focus is invented where there was none.
void StudioLibrary::syncFocus() {
    LibraryBrowser& browser = *model_.library;
    if (!browser.focus() || browser.loading()) return;
    auto shown = browser.ordered();
    if (shown.empty()) return;
    bool present = std::any_of(shown.begin(), shown.end(), [&](const auto& r) { return r->id == *browser.focus(); });
    if (!present) browser.focus.set(shown.front()->id);
}

// Rebuilds the titles, divider and slots from top to bottom. The variable y is the running top
// edge: each block is placed at y and then moves it down by its height and a gap. Cards themselves
// are left to placeCards() at the end.
void StudioLibrary::layoutGrid() {
    for (QWidget* decoration : decorations_) delete decoration;
    decorations_.clear();
    slots_.clear();
    LibraryBrowser& browser = *model_.library;
    // A viewport not yet laid out may have no width; at least one pixel keeps the sums below
    // defined.
    const int width = std::max(scroll_->viewport()->width(), 1);
    const int columns = columnsFor(width);
    // Written only on a real change, since this runs on every resize and refresh.
    if (browser.columns() != columns) browser.columns.set(columns);
    std::vector<std::shared_ptr<LibraryRecord>> top, inner;
    for (const auto& record : browser.matches()) (nested(*record) ? inner : top).push_back(record);
    const bool extras = browser.showExtras();
    // The cells share what is left after the margins and gaps. At a width of 840 with 3 columns,
    // (840 - 56 - 40) / 3 gives 248, and the last cell ends at 812, one margin short of the edge.
    // The floor of 10 keeps the frames from collapsing in a tiny view.
    const int cellWidth = std::max(10, (width - 2 * padX - columnGap * (columns - 1)) / columns);
    // A 16:9 picture with the card's text below it: a 248 wide cell has a picture 139.5 high, and
    // the sum is rounded up so nothing is cut off.
    const int cellHeight = static_cast<int>(std::ceil(cellWidth * 9.0 / 16.0 + LibraryCard::textHeight));
    int y = padY;
    auto grid = [&](const std::vector<std::shared_ptr<LibraryRecord>>& records) {
        for (std::size_t i = 0; i < records.size(); ++i) {
            // Records fill row by row: with 3 columns, index 4 lands in column 1 of row 1, both
            // counted from 0.
            int col = static_cast<int>(i) % columns;
            int row = static_cast<int>(i) / columns;
            slots_.push_back({records[i], QRect(padX + col * (cellWidth + columnGap), y + row * (cellHeight + rowGap), cellWidth, cellHeight)});
        }
        // Rounds up to whole rows: 7 records in 3 columns take 3 rows with 2 gaps between them. No
        // records give no rows and leave y where it was.
        int rows = (static_cast<int>(records.size()) + columns - 1) / columns;
        y += rows * cellHeight + std::max(rows - 1, 0) * rowGap;
    };
    // Puts a decoration on the canvas, centred vertically in a band of the given height that
    // starts at y. It does not move y, so several pieces can share a line; the caller steps past
    // the band. A negative width means the widget's own hint.
    auto place = [&](QWidget* widget, int x, int height, int w = -1) {
        widget->setParent(canvas_);
        widget->adjustSize();
        widget->setGeometry(x, y + (height - widget->height()) / 2, w < 0 ? widget->sizeHint().width() : w, widget->height());
        // A widget added to a parent that is already visible stays hidden until it is shown.
        widget->show();
        decorations_.push_back(widget);
        return widget;
    };
    if (!top.empty()) {
        auto* title = new StudioLabel(QStringLiteral("工程库"));
        studioText(title, StudioTextStyle::sectionTitle);
        place(title, padX, 24);
        auto* count = new StudioLabel(QString::number(top.size()));
        studioText(count, StudioTextStyle::body);
        count->setColor(Theme::secondary);
        place(count, padX + title->sizeHint().width() + 8, 24);
        auto* hint = new StudioLabel(QStringLiteral("横移浏览画面，点按从该处打开"));
        studioText(hint, StudioTextStyle::control);
        hint->setColor(Theme::secondary);
        place(hint, width - padX - hint->sizeHint().width(), 24);
        y += 24 + sectionGap;
        grid(top);
        y += sectionGap;
    }
    if (!inner.empty()) {
        // The divider separates two sections, so it is left out when the nested projects are all
        // there is.
        if (!top.empty()) {
            auto* line = new StudioHairline(Qt::Horizontal);
            y += 6;
            place(line, padX, 1, width - 2 * padX);
            y += 6 + sectionGap;
        }
        auto* disclosure = new StudioButton(QStringLiteral("子工程、示例与归档  ") + QString::number(inner.size()),
                                            StudioButtonStyle(StudioButtonStyle::Variant::ghost, StudioControlSize::sm));
        disclosure->setLeadingSymbol(StudioButton::Symbol{extras ? QStringLiteral("chevron.down") : QStringLiteral("chevron.right"), 12});
        // The section can be folded only when there are top-level projects above it and no filter
        // is active; otherwise the button serves as a plain heading.
        disclosure->setEnabled(!top.empty() && !browser.filtering());
        connect(disclosure, &StudioButton::clicked, this, [this] { model_.library->expanded.set(!model_.library->expanded()); });
        place(disclosure, padX - 8, 28);
        y += 28 + sectionGap;
        if (extras) {
            grid(inner);
            y += sectionGap;
        }
    }
    // Each section ends with a sectionGap. The last one is taken back here and replaced by the
    // bottom margin, so the canvas ends 22 below its final row.
    canvas_->resize(width, y - sectionGap + padY);
    placeCards();
}

// Keeps cards only for slots in or near the visible part, so a large library costs few widgets.
// Slots are in canvas coordinates, so the viewport is shifted by the scroll value: scrolled to
// 1000 with a height of 600, cards live from about 700 to 1900.
void StudioLibrary::placeCards() {
    const QRect viewport = scroll_->viewport()->rect().translated(0, scroll_->verticalScrollBar()->value());
    const QRect near = viewport.adjusted(0, -300, 0, 300);
    std::map<std::string, LibraryCard*> kept;
    for (const Slot& slot : slots_) {
        // With the scroll area hidden no slot passes, so all cards are deleted below.
        if (!slot.frame.intersects(near) || !scroll_->isVisible()) continue;
        LibraryCard* card = nullptr;
        // A card is reused only for the same record, not just the same id: a load that brings a
        // new record under an old id gets a new card.
        if (auto found = cards_.find(slot.record->id); found != cards_.end() && found->second->row() == slot.record) {
            card = found->second;
            // Taken out of the old map, so that what remains there after the loop is exactly what
            // must be deleted.
            cards_.erase(found);
        } else {
            card = new LibraryCard(model_, slot.record, canvas_);
        }
        // The focus watch reaches only cards that exist when the focus moves; a card made later
        // learns the state here.
        card->setToolbarFocused(model_.library->controlsFocused);
        card->setGeometry(slot.frame);
        card->show();
        kept[slot.record->id] = card;
    }
    for (auto& [id, card] : cards_) delete card;
    cards_ = std::move(kept);
}

// Brings a record's card into view. An id without a slot, such as one in the folded section, does
// nothing.
void StudioLibrary::scrollTo(const std::string& id) {
    for (const Slot& slot : slots_)
        if (slot.record->id == id) {
            // The margin around the centre is half the card plus 4, so the whole card shows: a
            // card 200 high asks for 104 above and below.
            scroll_->ensureVisible(slot.frame.center().x(), slot.frame.center().y(), 0, slot.frame.height() / 2 + 4);
            // If the view did not have to move, the scroll bar sends no signal, so the cards are
            // placed here in any case.
            placeCards();
            return;
        }
}

void StudioLibrary::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    refreshBar();
    layoutGrid();
}

bool StudioLibrary::eventFilter(QObject* watched, QEvent* event) {
    // When the grid takes the focus, the pointer's hover gives way to it, and the first project in
    // order is chosen if none was focused, so there is a starting point.
    if (watched == scroll_ && event->type() == QEvent::FocusIn) {
        LibraryBrowser& browser = *model_.library;
        browser.hovered.set(std::nullopt);
        if (!browser.focus()) {
            auto shown = browser.ordered();
            if (!shown.empty()) browser.focus.set(shown.front()->id);
        }
    }
    // The grid is laid out from the viewport's width, which can change apart from this widget's
    // own size.
    if (watched == scroll_->viewport() && event->type() == QEvent::Resize) layoutGrid();
    return QWidget::eventFilter(watched, event);
}

void StudioLibrary::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Theme::window.in(this));
    // The strip behind the control bar is painted over the window colour, so it has to come
    // second.
    painter.fillRect(QRect(0, 0, width(), barHeight), Theme::card.in(this));
}

} // namespace velbo
