/*
 * Builds the editor's side rail, which shows either a list of scene cards or the story structure
 * under a shared header. rebuild is the central step: it runs at construction, on new project info
 * and when the mode is switched, and sets the header, the visible pane, the width and the row
 * count together. Cards are made on request by the list and read the model at paint time; a click
 * goes from the card through clickCard to the seek action. Playhead changes come back through the
 * model's signal to showActive, which moves the highlight.
 */
#include "SceneRailView.hpp"

#include "LazyRows.hpp"
#include "StoryRail.hpp"
#include "engine/base/NumberText.hpp"
#include "studio/model/SceneRail.hpp"
#include "studio/model/StudioModel.hpp"
#include "studio/timeline/Timestamp.hpp"
#include "ui/PlainToolTip.hpp"
#include "ui/StudioHairline.hpp"
#include "ui/StudioIcon.hpp"
#include "ui/StudioLabel.hpp"
#include "ui/StudioRadius.hpp"
#include "ui/StudioSegmentedControl.hpp"
#include "ui/StudioTextStyle.hpp"
#include "ui/Theme.hpp"
#include "ui/ToolButton.hpp"
#include "ui/WindowDragArea.hpp"

#include <QHBoxLayout>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <algorithm>

namespace velbo {

namespace {

constexpr double listPadding = 8;
// Used by both the card's drawing and cardHeight, which have to agree on the layout.
constexpr double cardPadding = 8;

// One scene's card, drawn whole: the thumbnail box with its duration badge, then the
// ordinal and the name.
class SceneCard final : public QWidget {
public:
    // The index has to name a scene of the loaded project: the constructor and paintEvent use it
    // unchecked. The active scene is asked for at each paint, so a repaint is enough to move the
    // highlight.
    SceneCard(StudioModel& model, int index, std::function<int()> active, std::function<void()> action)
        : model_(model), index_(index), active_(std::move(active)), action_(std::move(action)) {
        setCursor(Qt::PointingHandCursor);
        const auto& scene = model.info()->scenes[static_cast<std::size_t>(index)];
        setToolTip(plainToolTip(SceneRailView::cardHelp(scene)));
        setAccessibleName(QString::fromStdString(scene.name));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const ProjectInfo& info = *model_.info();
        const auto& scene = info.scenes[static_cast<std::size_t>(index_)];
        bool active = index_ == this->active();
        QRectF card = QRectF(rect());
        if (active) {
            QPainterPath shape;
            shape.addRoundedRect(card.adjusted(0.5, 0.5, -0.5, -0.5), StudioRadius::panel, StudioRadius::panel);
            painter.fillPath(shape, Theme::activeFill.in(this));
            painter.setPen(QPen(Theme::activeBorder.in(this), 1));
            painter.drawPath(shape);
        }
        double w = card.width() - 2 * cardPadding;
        QRectF box(cardPadding, cardPadding, w, w * 9 / 16);
        QPainterPath clip;
        clip.addRoundedRect(box, StudioRadius::badge, StudioRadius::badge);
        painter.fillPath(clip, Theme::stage.in(this));
        if (auto image = thumbnail(info); !image.isNull()) {
            painter.save();
            painter.setClipPath(clip);
            painter.setRenderHint(QPainter::SmoothPixmapTransform);
            // The whole picture is kept, centred in the box; the stage colour filled before shows
            // in the bars beside a picture that is not 16:9.
            QSizeF fitted = QSizeF(image.size()).scaled(box.size(), Qt::KeepAspectRatio);
            painter.drawImage(QRectF(box.center() - QPointF(fitted.width() / 2, fitted.height() / 2), fitted), image);
            painter.restore();
        }
        // The duration badge, bottom-trailing, 5 points in.
        QFont caption = studioMonospacedFont(spec(StudioTextStyle::caption).size);
        painter.setFont(caption);
        QString duration = QString::fromStdString(NumberText::fixed(scene.duration, 2)) + QStringLiteral(" s");
        QFontMetricsF metrics(caption);
        QSizeF badgeSize(metrics.horizontalAdvance(duration) + 10, metrics.height() + 6);
        QRectF badge(box.right() - 5 - badgeSize.width(), box.bottom() - 5 - badgeSize.height(), badgeSize.width(),
                     badgeSize.height());
        QPainterPath badgeShape;
        badgeShape.addRoundedRect(badge, StudioRadius::badge, StudioRadius::badge);
        painter.fillPath(badgeShape, QColor(0, 0, 0, 184));
        painter.setPen(Qt::white);
        painter.drawText(badge, Qt::AlignCenter, duration);

        // Ordinal and name, 6 points below the box.
        QString ordinal = SceneRailView::ordinal(index_);
        QRectF row(cardPadding, box.bottom() + 6, w, card.height() - cardPadding - box.bottom() - 6);
        painter.setPen((active ? Theme::accentInk : Theme::tertiary).in(this));
        painter.drawText(row, Qt::AlignLeft | Qt::AlignVCenter, ordinal);
        // The metrics still belong to the caption font the ordinal was drawn in. The name starts 6
        // points after the ordinal and is cut with an ellipsis to the width left.
        double nameX = metrics.horizontalAdvance(ordinal) + 6;
        QFont control = velbo::font(StudioTextStyle::control);
        painter.setFont(control);
        painter.setPen((active ? Theme::accentInk : Theme::text).in(this));
        QString name = QString::fromStdString(SceneRail::displayName(scene.name, ordinal.toStdString()));
        QRectF nameRect = row.adjusted(nameX, 0, 0, 0);
        painter.drawText(nameRect, Qt::AlignLeft | Qt::AlignVCenter,
                         QFontMetricsF(control).elidedText(name, Qt::ElideRight, nameRect.width()));
    }
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) action_();
    }

private:
    int active() const { return active_(); }
    // The scene's lowest tile number picks its picture. A scene without tiles, or one whose tile
    // is not among the model's thumbnails, gives a null image and leaves the box plain; a repaint
    // after the thumbnails change looks again.
    QImage thumbnail(const ProjectInfo& info) const {
        if (static_cast<std::size_t>(index_) >= info.tilesByScene.size()) return {};
        const auto& tiles = info.tilesByScene[static_cast<std::size_t>(index_)];
        if (tiles.empty()) return {};
        auto found = model_.thumbs().find(*std::min_element(tiles.begin(), tiles.end()));
        return found == model_.thumbs().end() ? QImage() : found->second;
    }

    StudioModel& model_;
    int index_;
    std::function<int()> active_;
    std::function<void()> action_;
};

} // namespace

SceneRailView::SceneRailView(StudioModel& model, EditorActions actions, QWidget* parent)
    : QWidget(parent), model_(model), actions_(std::move(actions)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = new WindowDragArea;
    header->setFixedHeight(48);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(16, 0, 16, 0);
    row->setSpacing(6);
    // Holds the mode switch, which rebuild creates and replaces; the switch and the title share
    // this place, one shown at a time.
    choiceSlot_ = new QWidget;
    auto* slotLayout = new QHBoxLayout(choiceSlot_);
    slotLayout->setContentsMargins(0, 0, 0, 0);
    title_ = new StudioLabel(QStringLiteral("场景"));
    studioText(title_, StudioTextStyle::title);
    count_ = new StudioLabel;
    count_->setFont(studioMonospacedFont(spec(StudioTextStyle::control).size));
    count_->setColor(Theme::tertiary);
    warning_ = new StudioIcon(QStringLiteral("exclamationmark.triangle"), 12);
    warning_->setColor(Theme::warning);
    // The button only sets the model's sidebar flag; this view does not hide itself.
    hide_ = new ToolButton(QStringLiteral("sidebar.right"), QStringLiteral("收起场景侧栏"), std::nullopt,
                           [this] { model_.sidebar.set(false); });
    row->addWidget(choiceSlot_);
    row->addWidget(title_);
    row->addWidget(count_);
    row->addWidget(warning_);
    row->addStretch(1);
    row->addSpacing(4);
    row->addWidget(hide_);
    column->addWidget(header);

    story_ = new QWidget;
    auto* storyLayout = new QVBoxLayout(story_);
    storyLayout->setContentsMargins(0, 0, 0, 0);
    storyLayout->setSpacing(0);
    storyLayout->addWidget(new StudioHairline(Qt::Horizontal));
    // Both panes get the stretch, and rebuild shows one of them, which then fills the height under
    // the header.
    column->addWidget(story_, 1);

    listPane_ = new QWidget;
    auto* listLayout = new QVBoxLayout(listPane_);
    listLayout->setContentsMargins(0, 0, 0, 0);
    listLayout->setSpacing(0);
    // The list calls back for a card by row index, so no card is created here. The row height
    // passed has to be the one the card's drawing needs.
    list_ = new LazyRows({cardHeight(), 8, listPadding, 12}, [this](int index) { return makeCard(index); });
    listLayout->addWidget(list_, 1);
    listLayout->addWidget(new StudioHairline(Qt::Horizontal));
    auto* footer = new QWidget;
    footer->setFixedHeight(36);
    auto* footerRow = new QHBoxLayout(footer);
    footerRow->setContentsMargins(14, 0, 14, 0);
    auto* icon = new StudioIcon(QStringLiteral("rectangle.on.rectangle"), 11);
    icon->setColor(Theme::tertiary);
    size_ = new StudioLabel;
    fps_ = new StudioLabel;
    for (auto* label : {size_, fps_}) {
        label->setFont(studioMonospacedFont(spec(StudioTextStyle::caption).size));
        label->setColor(Theme::secondary);
    }
    footerRow->addWidget(icon);
    footerRow->addWidget(size_);
    footerRow->addStretch(1);
    footerRow->addWidget(fps_);
    listLayout->addWidget(footer);
    column->addWidget(listPane_, 1);

    connect(&model, &StudioModel::changed, this, [this](StudioModel::Property property) {
        using P = StudioModel::Property;
        // New info can bring other scenes and chapters, so it takes the full rebuild; a playhead
        // move concerns only the highlight, and a new thumbnail only needs a repaint.
        if (property == P::info) rebuild();
        else if (property == P::index) showActive();
        else if (property == P::thumbs) list_->viewport()->update();
    });
    // Comes last, since it uses the widgets and layouts made above.
    rebuild();
}

double SceneRailView::railWidth(bool structure, double available) {
    // Structure mode takes 23.5 % of the space: 1200 gives 282, 900 gives 211.5 and is raised to
    // 232, 1600 gives 376 and is cut to 332. The card list has a fixed width and ignores the
    // space.
    return structure ? std::clamp(available * 0.235, 232.0, 332.0) : 206;
}

std::int64_t SceneRailView::firstFrame(const RuzodiProject::Scene& scene, const FrameTimeline& timeline) {
    return timeline.frames(scene.start, scene.start + scene.duration).lower;
}

QString SceneRailView::cardHelp(const RuzodiProject::Scene& scene) {
    return QString::fromStdString(scene.name + "  ·  " + timestamp(scene.start));
}

// Counts from one: index 0 gives 01, index 99 gives 100.
QString SceneRailView::ordinal(int index) { return QString::asprintf("%02d", index + 1); }

bool SceneRailView::structure() const {
    // The chosen mode is kept apart from whether it can be shown: without chapters the card list
    // appears, and the choice takes effect again with a project that has them.
    return showStructure_ && model_.info() && !model_.info()->story.chapters.empty();
}

void SceneRailView::setShowStructure(bool show) {
    if (show == showStructure_) return;
    showStructure_ = show;
    rebuild();
}

void SceneRailView::setAvailableWidth(double width) {
    available_ = width;
    setFixedWidth(static_cast<int>(railWidth(structure(), available_)));
    if (storyRail_) storyRail_->setRailWidth(railWidth(true, available_));
}

// isHidden tells the explicit setting made by rebuild; isVisible would also be false while the
// window is not shown.
QString SceneRailView::title() const { return title_->isHidden() ? QString() : title_->text(); }
QString SceneRailView::countText() const { return count_->isHidden() ? QString() : count_->text(); }
QString SceneRailView::footerText() const { return size_->text() + QStringLiteral(" | ") + fps_->text(); }

// Has to follow SceneCard::paintEvent step by step, or the name row is squeezed or leaves a gap.
// 206 less 16 and 16 leaves 174; at 16:9 that is 97.875 high, so a card is 119.875 plus the text
// height. The space passed as 0 is unused in list mode.
double SceneRailView::cardHeight() const {
    double inner = railWidth(false, 0) - 2 * listPadding - 2 * cardPadding;
    double row = QFontMetricsF(velbo::font(StudioTextStyle::control)).height();
    return cardPadding + inner * 9 / 16 + 6 + row + cardPadding;
}

void SceneRailView::clickCard(int index) {
    if (!model_.info() || index < 0 || index >= static_cast<int>(model_.info()->scenes.size())) return;
    actions_.seek(firstFrame(model_.info()->scenes[static_cast<std::size_t>(index)], model_.info()->timeline));
}

QWidget* SceneRailView::makeCard(int index) { return new SceneCard(model_, index, [this] { return actions_.active(); }, [this, index] { clickCard(index); }); }

void SceneRailView::rebuild() {
    bool structureMode = structure();
    bool chapters = model_.info() && !model_.info()->story.chapters.empty();
    setAccessibleName(structureMode ? QStringLiteral("结构侧栏") : QStringLiteral("场景侧栏"));
    if (choice_) {
        // This may run inside the control's own selection signal: it goes once that returns.
        choice_->disconnect(this);
        choice_->hide();
        // Detaching takes the old switch out of the slot's layout at once, before its successor is
        // added; the delayed deletion alone would leave both there for a while.
        choice_->setParent(nullptr);
        choice_->deleteLater();
        choice_ = nullptr;
    }
    if (chapters) {
        choice_ = new StudioSegmentedControl(QStringLiteral("侧栏内容"), {QStringLiteral("true"), QStringLiteral("false")},
                                             structureMode ? QStringLiteral("true") : QStringLiteral("false"), {}, true,
                                             [](const QString& o) { return o == "true" ? QStringLiteral("结构") : QStringLiteral("场景"); });
        choice_->setFixedWidth(structureMode ? 118 : 92);
        choiceSlot_->layout()->addWidget(choice_);
        connect(choice_, &StudioSegmentedControl::selectionChanged, this, [this](const QString& s) {
            bool show = s == "true";
            // Replaces the switch whose signal is still running. It comes before the emit, so
            // listeners of structureChosen find the rail in its new mode.
            setShowStructure(show);
            emit structureChosen(show);
        });
    }
    choiceSlot_->setVisible(chapters);
    title_->setVisible(!chapters);
    const auto* info = model_.info() ? &*model_.info() : nullptr;
    std::size_t scenes = info ? info->scenes.size() : 0;
    bool warned = info && info->story.warning;
    warning_->setVisible(warned);
    if (warned) {
        warning_->setToolTip(plainToolTip(QString::fromStdString(*info->story.warning)));
        warning_->setAccessibleName(QString::fromStdString(*info->story.warning));
    }
    count_->setVisible(!warned);
    count_->setText(QString::number(scenes) + (structureMode ? QStringLiteral(" 章") : QString()));
    hide_->setTitle(structureMode ? QStringLiteral("收起结构侧栏") : QStringLiteral("收起场景侧栏"));
    showStory(structureMode);
    story_->setVisible(structureMode);
    listPane_->setVisible(!structureMode);
    if (info) {
        size_->setText(QStringLiteral("%1 × %2").arg(info->nativeWidth).arg(info->nativeHeight));
        fps_->setText(QLocale().toString(info->source.fps) + QStringLiteral(" fps"));
    }
    setFixedWidth(static_cast<int>(railWidth(structureMode, available_)));
    // Without a project there are zero rows, since a card needs the project info to be made and
    // painted.
    list_->reset(static_cast<int>(scenes));
    // Forgets the highlighted scene; otherwise showActive would return early when the new active
    // index equals the old one, without scrolling to it.
    active_ = -1;
    showActive();
}

void SceneRailView::showStory(bool structureMode) {
    // Directory and entry together identify a project. Reloaded info of the same project reaches
    // the existing story rail through setInfo, so the widget is kept; another project or list mode
    // deletes it.
    std::pair project{model_.directory(), model_.entry()};
    if (!structureMode || project != storyProject_) {
        delete storyRail_;
        storyRail_ = nullptr;
    }
    if (!structureMode) return;
    storyProject_ = project;
    if (storyRail_) {
        storyRail_->setInfo(*model_.info());
        return;
    }
    storyRail_ = new StoryRail(model_, *model_.info(), railWidth(true, available_), story_);
    storyRail_->seekTo = actions_.seek;
    static_cast<QVBoxLayout*>(story_->layout())->addWidget(storyRail_, 1);
}

void SceneRailView::showActive() {
    if (!model_.info()) return;
    int active = actions_.active();
    // Moving within one scene ends here, so the list scrolls only when the scene changes and the
    // user's own scrolling survives until then.
    if (active == active_) return;
    active_ = active;
    list_->ensureRowVisible(active);
    list_->viewport()->update();
    // The card losing the highlight changes as well as the one gaining it, so the loop goes over
    // all rows; a row without a card gives null and is skipped.
    for (int i = 0; i < list_->count(); ++i)
        if (QWidget* card = list_->row(i)) card->update();
}

void SceneRailView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Theme::window.in(this));
}

} // namespace velbo
