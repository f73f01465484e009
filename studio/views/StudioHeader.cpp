/*
 * Lays out the editor's title bar once, in the constructor, and from then on rewrites its state
 * from the model. A model change to the loading, failure, project, progress, work area or output
 * state leads to one refresh that reads the whole state again, so the signal needs to carry no
 * values. Clicks go the other way, through a window command when one has been handed over, else
 * through the editor actions. The painted title and status dot are held as plain QWidget pointers
 * and cast back to their local types where they are used.
 */
#include "StudioHeader.hpp"

#include "BusyIndicator.hpp"
#include "studio/model/StudioModel.hpp"
#include "ui/PlainToolTip.hpp"
#include "ui/StudioButton.hpp"
#include "ui/StudioPopup.hpp"
#include "ui/StudioTaskProgress.hpp"
#include "ui/StudioTextStyle.hpp"
#include "ui/Theme.hpp"
#include "ui/ToolButton.hpp"

#include <QHBoxLayout>
#include <QMenu>
#include <QPainter>

namespace velbo {

namespace {

// One line of title text, cut in the middle when it does not fit.
class MiddleElidedTitle final : public QWidget {
public:
    // Preferred lets the row squeeze the title below its full text width, which is when the
    // eliding in paintEvent shows; the height stays fixed at one line.
    MiddleElidedTitle() {
        studioText(this, StudioTextStyle::title);
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    }
    void setText(const QString& text) {
        text_ = text;
        // The size hint depends on the text, so the layout has to be told; a repaint alone would
        // draw the new title at the old width.
        updateGeometry();
        update();
    }
    const QString& text() const { return text_; }
    QSize sizeHint() const override {
        QFontMetrics metrics(font());
        // One pixel more than the measured advance, so a title given its full hint has slack
        // before eliding starts.
        return {metrics.horizontalAdvance(text_) + 1, metrics.height()};
    }
    // The layout can squeeze the title down to this width, well below what most of its text needs.
    QSize minimumSizeHint() const override { return {24, QFontMetrics(font()).height()}; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setPen(Theme::text.in(this));
        painter.drawText(rect(), Qt::AlignCenter, QFontMetrics(font()).elidedText(text_, Qt::ElideMiddle, width()));
    }

private:
    QString text_;
};

class StatusDot final : public QWidget {
public:
    StatusDot() { setFixedSize(6, 6); }
    // A plain field: whoever changes it must also call update(), as refresh() does, or the old
    // colour stays on screen.
    bool danger = false;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush((danger ? Theme::danger : Theme::ok).in(this));
        painter.drawEllipse(QRectF(rect()));
    }
};

} // namespace

// Keeps a reference to the model, which must therefore outlive the header. The first refresh()
// comes last because it touches nearly all of the widgets and menu items made before it.
StudioHeader::StudioHeader(StudioModel& model, EditorActions actions, QWidget* parent)
    : WindowDragArea({}, parent), model_(model), actions_(std::move(actions)) {
    setFixedHeight(barHeight);
    row_ = new QHBoxLayout(this);
    // The window manager draws the window's buttons in its own title bar: no inset for them.
    row_->setContentsMargins(16, 0, 16, 0);

    library_ = new StudioButton(QStringLiteral("工程库"), StudioButtonStyle(StudioButtonStyle::Variant::outline));
    library_->setLeadingSymbol(StudioButton::Symbol{QStringLiteral("square.grid.2x2"), 12});
    library_->setToolTip(QStringLiteral("浏览工程库  Ctrl+L"));
    library_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // commands_ is read at the click, not here, so useCommands() may be called after construction
    // and still take effect.
    connect(library_, &StudioButton::clicked, this, [this] { run(commands_.library, [this] { actions_.browse(std::nullopt); }); });

    busy_ = new BusyIndicator;
    dot_ = new StatusDot;
    auto* title = new MiddleElidedTitle;
    titleLabel_ = title;
    reload_ = new ToolButton(QStringLiteral("arrow.clockwise"), QStringLiteral("重新加载  Ctrl+R"), std::nullopt,
                             [this] { run(commands_.reload, [this] { actions_.reload(std::nullopt); }); });

    export_ = new StudioButton(QStringLiteral("导出"), StudioButtonStyle(StudioButtonStyle::Variant::primary));
    export_->setLeadingSymbol(StudioButton::Symbol{QStringLiteral("square.and.arrow.up"), 13, StudioWeight::medium});
    export_->setTrailingSymbol(StudioButton::Symbol{QStringLiteral("chevron.down"), 9, StudioWeight::bold});
    export_->setLabelGap(4);
    export_->setAccessibleName(QStringLiteral("导出"));
    export_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    menu_ = new QMenu(this);
    // The text after the tab is the key's name in the menu's shortcut column; the key
    // itself belongs to the window's command.
    whole_ = menu_->addAction(QStringLiteral("全片 MP4…\tCtrl+E"));
    connect(whole_, &QAction::triggered, this, [this] { run(commands_.exportMovie, [this] { actions_.save(false, false); }); });
    // Starts without text; refresh() writes the current frame range into it.
    workArea_ = menu_->addAction(QString());
    // Commands has no entry for the work area, so this item calls the action directly. The first
    // flag of save picks a still, the second the work area.
    connect(workArea_, &QAction::triggered, this, [this] { actions_.save(false, true); });
    still_ = menu_->addAction(QStringLiteral("当前帧 PNG…\tCtrl+Shift+S"));
    connect(still_, &QAction::triggered, this, [this] { run(commands_.exportFrame, [this] { actions_.save(true, false); }); });
    separator_ = menu_->addSeparator();
    reveal_ = menu_->addAction(QStringLiteral("在文件管理器中显示上次导出"));
    connect(reveal_, &QAction::triggered, this, [this] { model_.revealOutput(); });
    export_->setMenu(menu_);
    // A menu is a window of its own: it takes the header's appearance when it opens.
    StudioPopup::dress(menu_, export_);

    row_->addWidget(library_);
    // This stretch and its equal before the export button centre the status group in the space the
    // two ends leave over, not in the bar as a whole.
    row_->addStretch(1);
    row_->addWidget(busy_);
    row_->addWidget(dot_);
    row_->addWidget(title, 0);
    row_->addWidget(reload_);
    row_->addStretch(1);
    row_->addWidget(export_);

    connect(&model, &StudioModel::changed, this, [this](StudioModel::Property property) {
        using P = StudioModel::Property;
        switch (property) {
        case P::loading: case P::failure: case P::info: case P::directory: case P::progress: case P::area:
        case P::output: refresh(); break;
        default: break;
        }
    });
    refresh();
}

void StudioHeader::useCommands(Commands commands) { commands_ = std::move(commands); }

// The commands are held in QPointers, so an action that has been destroyed arrives here as null
// and the fallback runs, just as when no command was ever set.
void StudioHeader::run(QAction* command, const std::function<void()>& fallback) {
    if (command) command->trigger();
    else fallback();
}

int StudioHeader::spacing(double width) { return width < 1024 ? 4 : 8; }

// An area from 10 to 50 gives "工作区 MP4…   10 – 50 帧". There is no tab in it, so nothing lands in
// the menu's shortcut column.
QString StudioHeader::workAreaItem(ClosedRange area) {
    return QStringLiteral("工作区 MP4…   %1 – %2 帧").arg(area.lower).arg(area.upper);
}

QString StudioHeader::titleText() const {
    if (model_.info()) return QString::fromStdString(model_.info()->title);
    if (model_.directory()) return QString::fromStdString(model_.directory()->filename().string());
    return QStringLiteral("Velbo");
}

QString StudioHeader::title() const { return static_cast<MiddleElidedTitle*>(titleLabel_)->text(); }
QString StudioHeader::titleHelp() const {
    return model_.directory() ? QString::fromStdString(model_.directory()->string()) : QString();
}
bool StudioHeader::danger() const { return static_cast<StatusDot*>(dot_)->danger; }

void StudioHeader::refresh() {
    busy_->setVisible(model_.loading());
    // The spinner and the dot share one place in the row: exactly one of them is visible at a
    // time.
    dot_->setVisible(!model_.loading());
    static_cast<StatusDot*>(dot_)->danger = model_.failure().has_value();
    dot_->update();
    static_cast<MiddleElidedTitle*>(titleLabel_)->setText(titleText());
    titleLabel_->setToolTip(plainToolTip(titleHelp()));
    workArea_->setText(workAreaItem(model_.area()));
    separator_->setVisible(model_.output().has_value());
    reveal_->setVisible(model_.output().has_value());
    bool ready = model_.previewReady();
    export_->setEnabled(ready);
    for (QAction* action : {whole_, workArea_, still_}) action->setEnabled(ready);

    bool exporting = model_.progress().has_value();
    // The progress widget is made at the first export and then kept, hidden between exports. It is
    // appended after the export button, which is hidden meanwhile, so it appears at the same end
    // of the bar.
    if (exporting && !progress_) {
        progress_ = new StudioTaskProgress(QStringLiteral("导出"), *model_.progress(), [this] { actions_.cancelExport(); });
        row_->addWidget(progress_);
    }
    if (progress_) {
        // The optional is empty once the export has ended, so it is read only while exporting.
        if (exporting) progress_->setProgress(*model_.progress());
        progress_->setVisible(exporting);
    }
    export_->setVisible(!exporting);
}

void StudioHeader::resizeEvent(QResizeEvent* event) {
    // The gap depends on the bar's width and has to follow each resize: a width of 1023 gives 4,
    // 1024 gives 8.
    row_->setSpacing(spacing(width()));
    WindowDragArea::resizeEvent(event);
}

void StudioHeader::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Theme::raised.in(this));
}

} // namespace velbo
