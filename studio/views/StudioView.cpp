/*
 * Builds the main studio screen, which shows either the project library or an editor made of
 * header, banners, preview stage, transport, toolbar, timeline, inspector and scene rail. The
 * constructor lays out the fixed frame once; from then on the model's changed signal drives three
 * updaters: rebuildBanners for messages, placePanes for the parts that need a project description,
 * and refresh for what is visible and enabled. Button clicks travel the other way, through
 * actions_ or straight into the model. Opening waits for the first show event, and remove, called
 * at the latest by the destructor, closes what that event started.
 */
#include "StudioView.hpp"

#include "BusyIndicator.hpp"
#include "KeyMonitor.hpp"
#include "LayerInspector.hpp"
#include "PreviewStage.hpp"
#include "SceneRailView.hpp"
#include "StudioHeader.hpp"
#include "StudioTimeline.hpp"
#include "TimelineToolbar.hpp"
#include "TransportBar.hpp"
#include "StudioLibrary.hpp"
#include "SystemDesktop.hpp"
#include "engine/library/LibraryItem.hpp"
#include "studio/model/StudioModel.hpp"
#include "ui/StudioButton.hpp"
#include "ui/StudioHairline.hpp"
#include "ui/StudioIcon.hpp"
#include "ui/StudioLabel.hpp"
#include "ui/StudioMessage.hpp"
#include "ui/StudioTextStyle.hpp"
#include "ui/Theme.hpp"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include <cmath>

namespace velbo {

namespace {

// A pane filled with one palette colour.
class Filled final : public QWidget {
public:
    // Keeps the ThemeColor rather than a finished colour and resolves it against this widget at
    // paint time, so a repaint is enough to pick up a different appearance.
    explicit Filled(ThemeColor color) : color_(color) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), color_.in(this));
    }

private:
    ThemeColor color_;
};

// Installs a vertical layout without the margins the style would add, so nested panes meet edge to
// edge. The widget owns the layout and must not have one yet; callers can reach it later through
// widget->layout().
QVBoxLayout* column(QWidget* widget, int spacing = 0) {
    auto* layout = new QVBoxLayout(widget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

} // namespace

// The starting time is cleaned up before it is stored: NaN, infinity or a negative value such as
// -3 becomes 0, while 12.5 is kept. Since start() treats 0 as "no time given", a bad value cannot
// by itself force a project open.
StudioView::StudioView(StudioModel& model, EditorActions actions, std::optional<Path> directory,
                       std::optional<std::string> entry, double seconds, QWidget* parent)
    : QWidget(parent), model_(model), actions_(std::move(actions)), directory_(std::move(directory)),
      entry_(std::move(entry)), seconds_(std::isfinite(seconds) && seconds >= 0 ? seconds : 0) {
    setMinimumSize(minimum);
    auto* top = column(this);

    library_ = new QWidget; // holds the library screen once a folder is shown
    column(library_);
    top->addWidget(library_);
    // A desktop already set on the model before construction is kept; SystemDesktop just fills the
    // gap.
    if (!model_.desktop) model_.desktop = std::make_shared<SystemDesktop>();

    editor_ = new QWidget;
    auto* row = new QHBoxLayout(editor_);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    auto* workspace = new QWidget;
    auto* work = column(workspace);
    header_ = new StudioHeader(model, actions_);
    work->addWidget(header_);
    work->addWidget(new StudioHairline(Qt::Horizontal));
    auto* bannerBox = new QWidget;
    banners_ = column(bannerBox);
    work->addWidget(bannerBox);

    placeholder_ = new Filled(Theme::window);
    auto* place = column(placeholder_);
    loadingPane_ = new QWidget;
    auto* loading = column(loadingPane_, 14);
    auto* busy = new BusyIndicator;
    loading->addWidget(busy, 0, Qt::AlignHCenter);
    loading->addWidget(new StudioLabel(QStringLiteral("正在打开工程…")), 0, Qt::AlignHCenter);
    welcomePane_ = new QWidget;
    auto* welcome = column(welcomePane_, 14);
    auto* icon = new StudioIcon(QStringLiteral("film.stack"), 34);
    icon->setColor(Theme::accentInk);
    auto* name = new StudioLabel(QStringLiteral("Velbo"));
    studioText(name, StudioTextStyle::sectionTitle);
    auto* openButton = new StudioButton(QStringLiteral("打开工程…"),
                                        StudioButtonStyle(StudioButtonStyle::Variant::primary, StudioControlSize::lg));
    connect(openButton, &StudioButton::clicked, this, [this] { actions_.choose(); });
    auto* example = new StudioButton(QStringLiteral("查看 Pulse 音轨示例"), StudioButtonStyle(StudioButtonStyle::Variant::ghost));
    connect(example, &StudioButton::clicked, this, [this] { actions_.open(std::nullopt, std::nullopt, 0); });
    // The casts give the braced list a single element type, which the range-based loop needs to
    // deduce it.
    for (QWidget* w : {static_cast<QWidget*>(icon), static_cast<QWidget*>(name), static_cast<QWidget*>(openButton),
                       static_cast<QWidget*>(example)})
        welcome->addWidget(w, 0, Qt::AlignHCenter);
    // The loading and welcome panes share the space between two stretches. Refresh shows one and
    // hides the other, so the visible one sits in the vertical middle.
    place->addStretch(1);
    place->addWidget(loadingPane_, 0, Qt::AlignCenter);
    place->addWidget(welcomePane_, 0, Qt::AlignCenter);
    place->addStretch(1);
    work->addWidget(placeholder_, 1);

    panes_ = new QWidget;
    auto* panes = column(panes_);
    auto* upper = new QWidget;
    auto* upperRow = new QHBoxLayout(upper);
    upperRow->setContentsMargins(0, 0, 0, 0);
    upperRow->setSpacing(0);
    auto* preview = new QWidget;
    auto* previewColumn = column(preview);
    stage_ = new PreviewStage(model, actions_);
    transport_ = new QWidget;
    previewColumn->addWidget(stage_, 1);
    previewColumn->addWidget(transport_);
    inspectorLine_ = new StudioHairline(Qt::Vertical);
    inspector_ = new LayerInspector(model);
    upperRow->addWidget(preview, 1);
    upperRow->addWidget(inspectorLine_);
    upperRow->addWidget(inspector_);
    panes->addWidget(upper, 1);
    panes->addWidget(new StudioHairline(Qt::Horizontal));
    toolbar_ = new QWidget;
    timeline_ = new QWidget;
    // The transport, the toolbar and the timeline come with the first description of a
    // project and follow every later one.
    for (QWidget* slot : {transport_, toolbar_, timeline_}) column(slot);
    panes->addWidget(toolbar_);
    panes->addWidget(timeline_);
    work->addWidget(panes_, 1);

    railLine_ = new StudioHairline(Qt::Vertical);
    rail_ = new SceneRailView(model, actions_);
    // The choice is stored here and not applied; refresh hands it back to the rail on its next
    // run, or drops it when the project has changed.
    connect(rail_, &SceneRailView::structureChosen, this, [this](bool show) { showStructure_ = show; });
    row->addWidget(workspace, 1);
    row->addWidget(railLine_);
    row->addWidget(rail_);
    top->addWidget(editor_);

    // For a new description, placePanes runs ahead of refresh, so the slots are filled before
    // refresh makes them visible. A failure both rebuilds the banners and refreshes the panes.
    connect(&model, &StudioModel::changed, this, [this](StudioModel::Property property) {
        using P = StudioModel::Property;
        if (property == P::failure || property == P::notice) rebuildBanners();
        if (property == P::info) placePanes();
        // Only the properties the window's panes depend on; playback writes others on every frame.
        switch (property) {
        case P::info: case P::loading: case P::failure: case P::directory: case P::entry: case P::showLibrary:
        case P::libraryDirectory: case P::inspector: case P::sidebar: refresh(); break;
        default: break;
        }
    });
    // The signal reports later changes only, so state the model already holds is applied once by
    // hand, in the same order as in the handler.
    rebuildBanners();
    placePanes();
    refresh();
}

StudioView::~StudioView() { remove(); }

// Decides between opening a project and browsing a folder. Automation, a missing directory, an
// entry or a nonzero time each settle on open without examining the folder. A plain folder with
// time 0 opens if LibraryItem::projectFile finds something in it, and otherwise goes to the
// library.
StudioView::Start StudioView::start(bool automated, const std::optional<Path>& directory,
                                    const std::optional<std::string>& entry, double seconds) {
    if (automated || !directory || entry || seconds != 0) return Start::open;
    return LibraryItem::projectFile(*directory) ? Start::open : Start::library;
}

double StudioView::railAvailable(double width, bool inspector) { return inspector ? width - LayerInspector::panelWidth : width; }

// True once the description has a story summary or at least one node. It is also false without a
// description, a case refresh keeps apart by storing nullopt instead.
bool StudioView::storyFlag() const {
    return model_.info() && (model_.info()->story.summary || !model_.info()->story.nodes.empty());
}

void StudioView::refresh() {
    // A new folder or entry, or a story file come or gone, forgets the sidebar choice.
    std::optional<std::pair<std::string, std::optional<std::string>>> project;
    if (model_.directory()) project = std::pair{model_.directory()->string(), model_.entry()};
    else project = std::pair{std::string(), model_.entry()};
    std::optional<bool> story = model_.info() ? std::optional<bool>(storyFlag()) : std::nullopt;
    // Story has three states: no description, no story, story. Going from nullopt to false
    // therefore counts as a change too, and a user's choice does not survive the description
    // disappearing and coming back.
    if (project != lastProject_ || story != lastStory_) showStructure_.reset();
    lastProject_ = project;
    lastStory_ = story;
    // The user's choice wins; without one, the structure is shown exactly when the project has a
    // story.
    rail_->setShowStructure(showStructure_.value_or(story.value_or(false)));

    bool showLibrary = model_.showLibrary() && model_.libraryDirectory();
    if (showLibrary) {
        // The library screen is created the first time it is needed and then kept while hidden, so
        // returning to it just points the same widget at the current directory.
        if (!libraryScreen_) {
            libraryScreen_ = new StudioLibrary(model_, *model_.libraryDirectory(), false);
            library_->layout()->addWidget(libraryScreen_);
        } else {
            libraryScreen_->setDirectory(*model_.libraryDirectory());
        }
    }
    library_->setVisible(showLibrary);
    editor_->setVisible(!showLibrary);
    bool loaded = model_.info().has_value();
    // Visibility follows the description, not the loading flag: while a project is reloading with
    // its description still present, the panes stay up and the loading pane remains hidden inside
    // the placeholder.
    placeholder_->setVisible(!loaded);
    loadingPane_->setVisible(model_.loading());
    welcomePane_->setVisible(!model_.loading());
    panes_->setVisible(loaded);
    inspectorLine_->setVisible(model_.inspector());
    inspector_->setVisible(model_.inspector());
    bool sidebar = model_.sidebar() && loaded;
    railLine_->setVisible(sidebar);
    rail_->setVisible(sidebar);
    bool ready = model_.previewReady();
    // Disabling the slots also disables the bars inside them, because Qt passes the disabled state
    // down to children. This works before placePanes has created any.
    for (QWidget* pane : {transport_, toolbar_, timeline_}) pane->setEnabled(ready);
    relayoutRail();
}

void StudioView::placePanes() {
    const auto& info = model_.info();
    // Without a description the panes stay as they are, hidden with the editor's panes.
    if (!info) return;
    // The three panes are created together, so the transport bar stands for all of them. Updating
    // in place keeps the widgets and their connections across later descriptions.
    if (transportBar_) {
        transportBar_->setInfo(*info);
        timelineToolbar_->setInfo(*info);
        timelinePane_->setInfo(*info);
        return;
    }
    transportBar_ = new TransportBar(model_, *info);
    timelineToolbar_ = new TimelineToolbar(model_, *info);
    timelinePane_ = new StudioTimeline(model_, *info);
    transport_->layout()->addWidget(transportBar_);
    toolbar_->layout()->addWidget(timelineToolbar_);
    timeline_->layout()->addWidget(timelinePane_);
}

// Discards both banners and builds them again from the model, which keeps a failure above a notice
// whichever arrived first. The pointers are cleared after deletion because a message that is now
// absent leaves its pointer unset, and the next call deletes through it again.
void StudioView::rebuildBanners() {
    delete failure_;
    delete notice_;
    failure_ = notice_ = nullptr;
    if (model_.failure()) {
        QString text = QString::fromStdString(*model_.failure());
        auto* copy = new StudioButton(QStringLiteral("复制"), StudioButtonStyle(StudioButtonStyle::Variant::outline));
        // The text is captured by value, so the button copies the message it was shown with, even
        // if the model's failure has changed since.
        connect(copy, &StudioButton::clicked, this, [text] {
            QClipboard* clipboard = QGuiApplication::clipboard();
            clipboard->clear();
            clipboard->setText(text);
        });
        auto* retry = new StudioButton(QStringLiteral("重试"), StudioButtonStyle(StudioButtonStyle::Variant::outline));
        connect(retry, &StudioButton::clicked, this, [this] { actions_.reload(std::nullopt); });
        failure_ = new StudioMessage(text, true, {copy, retry});
        banners_->addWidget(failure_);
    }
    if (model_.notice()) {
        auto* dismiss = new StudioButton(QStringLiteral("关闭"), StudioButtonStyle(StudioButtonStyle::Variant::outline));
        connect(dismiss, &StudioButton::clicked, this, [this] { model_.notice.set(std::nullopt); });
        notice_ = new StudioMessage(QString::fromStdString(*model_.notice()), false, {dismiss});
        banners_->addWidget(notice_);
    }
}

// The available width depends on both the window and the inspector, hence the calls from
// resizeEvent and from refresh: toggling the inspector changes the result without any resize.
void StudioView::relayoutRail() { rail_->setAvailableWidth(railAvailable(width(), model_.inspector())); }

void StudioView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Show events come again after each hide, for example when a window is restored; the flag
    // keeps them from reopening the project or adding a second key monitor.
    if (started_) return;
    started_ = true;
    // The browse branch is reached only with a directory present, as start() answers library in no
    // other case.
    if (start(model_.automated, directory_, entry_, seconds_) == Start::open) actions_.open(directory_, entry_, seconds_);
    else actions_.browse(directory_);
    if (!model_.measuring)
        keyboard_ = new KeyMonitor(stage_, [this](const KeyPress& press) { return model_.key(press); }, this);
}

// May be called early and again by the destructor; the flag prevents a second deletion of the
// monitor and a second close. The monitor goes first, since its callback uses this view's model,
// and close is skipped if the view was never shown and so never opened anything.
void StudioView::remove() {
    if (removed_) return;
    removed_ = true;
    delete keyboard_;
    if (started_) actions_.close();
}

void StudioView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    relayoutRail();
}

void StudioView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Theme::card.in(this));
}

} // namespace velbo
