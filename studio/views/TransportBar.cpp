/*
 * Builds the widgets once and afterwards only updates them. makeClock and makeTools create each
 * form of a control group and push closures into refreshers_ that copy model state into the
 * widgets; refresh() runs them all, then lets the two FirstThatFits choose a form again. A click
 * only calls the model, whose changed signal, filtered by property, leads back to refresh(), so
 * buttons, menu and shortcuts cannot disagree for long. Width acts separately: resizeEvent hides
 * the scene-boundary buttons, and fillSettings puts whatever a narrow or compact bar lacks into
 * the settings menu.
 */
#include "TransportBar.hpp"

#include "AccessibleValue.hpp"
#include "FirstThatFits.hpp"
#include "ProgressRing.hpp"

#include "studio/model/StudioModel.hpp"
#include "studio/timeline/Timestamp.hpp"
#include "ui/StudioButton.hpp"
#include "ui/StudioLabel.hpp"
#include "ui/StudioPopup.hpp"
#include "ui/StudioSymbols.hpp"
#include "ui/StudioTaskProgress.hpp"
#include "ui/StudioTextStyle.hpp"
#include "ui/Theme.hpp"
#include "ui/ToolButton.hpp"

#include <QHBoxLayout>
#include <QMenu>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>
#include <array>
#include <cmath>

namespace velbo {

namespace {

QString text(const std::string& s) { return QString::fromStdString(s); }

// Plain text keeps characters such as "<" from being read as markup. The caption's monospaced font
// is set after studioText so that it is the one that stays, and the frame number does not jitter
// as its digits change.
StudioLabel* label(const QString& content, StudioTextStyle style, const ThemeColor& color, QWidget* parent) {
    auto* l = new StudioLabel(content, parent);
    l->setTextFormat(Qt::PlainText);
    studioText(l, style);
    if (style == StudioTextStyle::caption) l->setFont(studioMonospacedFont(spec(style).size));
    l->setColor(color);
    return l;
}

// Constructing the layout with `owner` installs it there, and a widget takes only one layout, so
// call this once per widget.
QHBoxLayout* hbox(QWidget* owner, int spacing) {
    auto* layout = new QHBoxLayout(owner);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

// In menu order. 0 stands for the project's original size and has its own wording in widthItem.
constexpr std::array<std::int64_t, 5> previewWidths = {3840, 1920, 960, 480, 0};

// 3840 and 0 are caught first; the others keep their number, so 1920 gives "宽度 1920 px".
QString widthItem(std::int64_t width) {
    if (width == 3840) return QStringLiteral("4K UHD");
    if (width == 0) return QStringLiteral("原始尺寸");
    return QStringLiteral("宽度 %1 px").arg(width);
}

} // namespace

// The model is held by reference and must outlive the bar; `info` is the bar's own copy. The
// closures collected here use clock_ and refresh() uses controls_ as well, so nothing is refreshed
// until both exist.
TransportBar::TransportBar(StudioModel& model, ProjectInfo info, QWidget* parent)
    : QWidget(parent), model_(model), info_(std::move(info)) {
    setFixedHeight(static_cast<int>(barHeight));
    setAccessibleName(QStringLiteral("播放器"));
    row_ = hbox(this, 6);

    clock_ = new FirstThatFits(Qt::AlignLeft, this);
    // Widest form first: with the frame number, without it, then time above total.
    for (int form = 0; form < 3; ++form) clock_->addChoice(makeClock(form));
    clock_->setAccessibleName(QStringLiteral("播放位置"));
    // The clock and the tools both stretch by 1 and the playback buttons by 0, so spare width goes
    // to the two sides and the buttons stay near the middle.
    row_->addWidget(clock_, 1);

    auto* playback = new QWidget(this);
    auto* buttons = hbox(playback, 4);
    // Captures locals by reference, so it may only be called inside this constructor. The nullopt
    // marks a plain action; buttons with an on/off state pass false instead and get setActiveState
    // later.
    auto tool = [&](const char* symbol, const char* title, std::function<void()> action) {
        auto* b = new ToolButton(QString::fromLatin1(symbol), QString::fromUtf8(title), std::nullopt, std::move(action), playback);
        buttons->addWidget(b);
        return b;
    };
    // Kept in boundaryButtons_ because resizeEvent hides both ends of the group in a narrow bar.
    boundaryButtons_.push_back(tool("backward.end", "上一个场景边界  ↑", [this] { model_.jump(false); }));
    tool("backward.frame", "上一帧  ←", [this] { model_.seek(model_.index() - 1); });
    auto* play = new StudioButton(StudioButtonStyle(StudioButtonStyle::Variant::primary, StudioControlSize::md, true), playback);
    play->setToolTip(QStringLiteral("播放或暂停  空格"));
    play->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(play, &QPushButton::clicked, this, [this] { playOrPause(); });
    buttons->addWidget(play);
    buttons->setContentsMargins(0, 0, 0, 0);
    // The symbol follows playRequested(), the same question playOrPause() asks, so what the button
    // shows is what a click will undo or start.
    refreshers_.push_back([this, play] {
        bool requested = model_.playRequested();
        play->setLeadingSymbol(StudioButton::Symbol{requested ? QStringLiteral("pause.fill") : QStringLiteral("play.fill"),
                                                    14, StudioWeight::medium});
        play->setAccessibleName(requested ? QStringLiteral("暂停") : QStringLiteral("播放"));
    });
    tool("forward.frame", "下一帧  →", [this] { model_.seek(model_.index() + 1); });
    boundaryButtons_.push_back(tool("forward.end", "下一个场景边界  ↓", [this] { model_.jump(true); }));
    playback->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    row_->addWidget(playback, 0);

    // From roomiest to tightest: title and rate, rate alone, symbols alone, then the compact form
    // that leaves most tools to the menu. Each form has its own set of buttons.
    controls_ = new FirstThatFits(Qt::AlignRight, this);
    controls_->addChoice(makeTools(true, true, false));
    controls_->addChoice(makeTools(false, true, false));
    controls_->addChoice(makeTools(false, false, false));
    controls_->addChoice(makeTools(false, false, true));
    row_->addWidget(controls_, 1);

    // Only the properties the bar shows: playback writes others on every frame.
    connect(&model_, &StudioModel::changed, this, [this](StudioModel::Property property) {
        using P = StudioModel::Property;
        // A control that starts to read another property needs its case here, or it keeps its old
        // look until something else causes a refresh.
        switch (property) {
        case P::index: case P::playing: case P::waitingForCache: case P::waitingForSound: case P::previewProgress:
        case P::prepared: case P::loop: case P::muted: case P::guides: case P::progress: case P::previewWidth:
        case P::actualFPS: case P::inspector: case P::sidebar: refresh(); break;
        default: break;
        }
    });
    // Fills the labels first, since the forms are chosen by their size.
    refresh();
    // Applies the margins and the boundary buttons' visibility before any real resize. The handler
    // ignores its argument, so null will do.
    resizeEvent(nullptr);
}

// Form 0 is "time / total" with the frame number, form 1 drops the number, form 2 stacks the two
// times. Each form registers its own closure and is kept up to date even while another one shows.
QWidget* TransportBar::makeClock(int form) {
    auto* clock = new QWidget;
    auto* time = label({}, StudioTextStyle::timecode, Theme::accentInk, clock);
    auto* total = label({}, StudioTextStyle::timecode, Theme::secondary, clock);
    // Stays null in forms 1 and 2, which the closure below checks.
    StudioLabel* frame = nullptr;
    if (form == 2) {
        auto* column = new QVBoxLayout(clock);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(1);
        column->addWidget(time);
        column->addWidget(total);
    } else {
        auto* row = hbox(clock, 12);
        auto* times = new QWidget(clock);
        auto* inner = hbox(times, 5);
        inner->addWidget(time);
        inner->addWidget(label(QStringLiteral("/"), StudioTextStyle::timecode, Theme::tertiary, times));
        inner->addWidget(total);
        row->addWidget(times);
        if (form == 0) row->addWidget(frame = label({}, StudioTextStyle::caption, Theme::tertiary, clock));
    }
    clock->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    refreshers_.push_back([this, clock, time, total, frame] {
        QString index = QString::number(model_.index());
        time->setText(text(timestamp(model_.time())));
        // Frames over rate gives seconds: 300 frames at 30 fps are 10 s. The floor of 1e-9 avoids
        // a division by zero when the rate is 0.
        total->setText(text(timestamp(static_cast<double>(info_.timeline.count) / std::max(info_.timeline.fps, 1e-9))));
        if (frame) frame->setText(QStringLiteral("F ") + index);
        clock->setToolTip(QStringLiteral("第 ") + index + QStringLiteral(" 帧"));
        // Set on the container, not on the form. All three closures write the same sentence, so it
        // holds whichever form is visible.
        clock_->setAccessibleDescription(time->text() + QStringLiteral("，总时长 ") + total->text() + QStringLiteral("，第 ") +
                                         index + QStringLiteral(" 帧"));
    });
    return clock;
}

// `showTitle` and `showRate` decide between text and bare symbols. `compact` leaves only the still
// and settings buttons, and the same flag makes fillSettings offer the tools left out here.
QWidget* TransportBar::makeTools(bool showTitle, bool showRate, bool compact) {
    auto* tools = new QWidget;
    auto* row = hbox(tools, 2);
    const StudioButtonStyle ghost(StudioButtonStyle::Variant::ghost, StudioControlSize::sm, !showTitle);

    if (!compact) {
        // Smooth play: idle, or the pre-render's ring that cancels it.
        auto* smooth = new StudioButton(ghost, tools);
        smooth->setLeadingSymbol(StudioButton::Symbol{QStringLiteral("play.rectangle"), 14, StudioWeight::medium});
        if (showTitle) smooth->setText(QStringLiteral("流畅播放"));
        smooth->setLabelGap(4);
        auto* ring = new ProgressRing(tools);
        connect(smooth, &QPushButton::clicked, this, [this] {
            // Asks the model at the moment of the click instead of trusting the look last set,
            // which may lag behind.
            if (model_.previewProgress())
                model_.cancelPreview();
            else
                model_.playPrepared();
        });
        row->addWidget(smooth);
        // Tests whether a progress is present, not whether it is above zero, so the ring already
        // shows at 0 %.
        refreshers_.push_back([this, smooth, ring, showTitle] {
            auto progress = model_.previewProgress();
            ring->setVisible(progress.has_value());
            ring->setProgress(progress.value_or(0));
            if (progress) {
                // The ring stands where the symbol stood, the percentage after it.
                smooth->setLeadingSymbol(std::nullopt);
                smooth->setLeadingSpace(ProgressRing::side);
                smooth->setText(showTitle ? StudioTaskProgress::percentText(*progress) : QString());
                // Reserves the width of the 100 % text, so the row does not shift as the
                // percentage gains digits.
                smooth->setWidestText(showTitle ? StudioTaskProgress::percentText(1) : QString());
                // The button now cancels, so it must work even where the idle branch would have
                // disabled it.
                smooth->setEnabled(true);
                smooth->setToolTip(QStringLiteral("取消预渲染  Alt+R"));
                smooth->setAccessibleName(QStringLiteral("取消预渲染"));
                // The ring is created beside the button and moves into it here, which makes the
                // position below relative to the button. Qt hides a widget when its parent
                // changes, hence the show() at the end.
                ring->setParent(smooth);
                smooth->resize(smooth->sizeHint()); // as the row will lay it out
                const QRectF slot = smooth->leadingFrame();
                // Centres the ring on the slot: a slot centred at x = 17 and a ring 16 wide put
                // its left edge at 9.
                ring->move(static_cast<int>(std::lround(slot.center().x() - ring->width() / 2.0)),
                           (smooth->height() - ring->height()) / 2);
                ring->show();
            } else {
                // Every property the progress branch sets is set back here; a leftover space or
                // widest text would keep the idle button too wide.
                smooth->setLeadingSpace(std::nullopt);
                smooth->setWidestText(QString());
                smooth->setLeadingSymbol(StudioButton::Symbol{QStringLiteral("play.rectangle"), 14, StudioWeight::medium});
                smooth->setText(showTitle ? QStringLiteral("流畅播放") : QString());
                // No smooth play can be started while playback is already requested.
                smooth->setEnabled(!model_.playRequested());
                smooth->setToolTip(QStringLiteral("预渲染并从工作区起点播放  Alt+Shift+空格 或 Alt+空格"));
                smooth->setAccessibleName(QStringLiteral("流畅播放工作区"));
            }
        });

        auto* loop = new ToolButton(QStringLiteral("repeat"), QStringLiteral("循环播放  L"), false,
                                    [this] { model_.changeLoop(!model_.loop(), std::nullopt); }, tools);
        row->addWidget(loop);
        // The lit state comes from the model, so it also follows a change made from the menu.
        refreshers_.push_back([this, loop] { loop->setActiveState(model_.loop()); });
        {
            // Only a project with sound offers muting it.
            auto* mute = new ToolButton(QStringLiteral("speaker.wave.2"), QStringLiteral("仅静音预览"), false,
                                        [this] { model_.muted.set(!model_.muted()); }, tools);
            row->addWidget(mute);
            refreshers_.push_back([this, mute] {
                // Checked on every refresh, because setInfo can bring a project that gains or
                // loses its sounds.
                mute->setVisible(!info_.sounds.empty());
                bool muted = model_.muted();
                mute->setSymbol(muted ? QStringLiteral("speaker.slash") : QStringLiteral("speaker.wave.2"));
                mute->setTitle(muted ? QStringLiteral("恢复预览声音") : QStringLiteral("仅静音预览"));
                mute->setActiveState(muted);
            });
        }
        auto* guides = new ToolButton(QStringLiteral("viewfinder"), QStringLiteral("安全框与三分线"), false,
                                      [this] { model_.guides.set(!model_.guides()); }, tools);
        row->addWidget(guides);
        refreshers_.push_back([this, guides] { guides->setActiveState(model_.guides()); });
    }

    auto* still = new ToolButton(QStringLiteral("camera"), QStringLiteral("保存当前帧 PNG  Ctrl+Shift+S"), std::nullopt,
                                 [this] { model_.save(true, false); }, tools);
    row->addWidget(still);
    refreshers_.push_back([this, still] { still->setEnabled(!model_.progress()); });

    // The settings menu.
    auto* settings = new StudioButton(StudioButtonStyle(StudioButtonStyle::Variant::ghost, StudioControlSize::sm, !showRate), tools);
    auto* menu = new QMenu(settings);
    StudioPopup::dress(menu, settings);
    // Filled anew at each opening, so check marks, the rate and the available actions are those of
    // that moment. An open menu is not updated.
    connect(menu, &QMenu::aboutToShow, this, [this, menu, compact] { fillSettings(*menu, compact); });
    settings->setMenu(menu);
    AccessibleValue::set(settings, {}); // before the name: the value is the width and the rate
    settings->setAccessibleName(QStringLiteral("播放与预览设置"));
    row->addWidget(settings);
    refreshers_.push_back([this, settings, showRate] {
        if (showRate) {
            settings->setText(settingsText(model_, info_));
            // The rate changes width as it is measured ("60", "9.5", "59.3"): room for the widest.
            settings->setWidestText(settingsText(model_, info_, false).replace(QStringLiteral("60.0"), QStringLiteral("00.0")));
            settings->setMonospacedDigits(true);
            settings->setTrailingSymbol(StudioButton::Symbol{QStringLiteral("chevron.down"), 9, StudioWeight::medium});
            settings->setLabelGap(5);
        } else {
            settings->setLeadingSymbol(StudioButton::Symbol{QStringLiteral("slider.horizontal.3"), 14, StudioWeight::medium});
        }
        // Set in both cases, so the warning colour goes away once the rate recovers.
        settings->setForeground(settingsWarning(model_) ? std::optional(Theme::warning) : std::nullopt);
        // Takes the part before the first " · ": "4K · 59.3 fps" is read out as "4K，59.3 fps". It
        // is set in the symbol-only forms too, where no text shows.
        AccessibleValue::set(settings, settingsText(model_, info_).section(QStringLiteral(" · "), 0, 0) +
                                           QStringLiteral("，") + rateText(model_) + QStringLiteral(" fps"));
        settings->setToolTip(QStringLiteral("播放与预览设置  %1 × %2 · %3 fps，导出使用源帧率")
                                 .arg(info_.width)
                                 .arg(info_.height)
                                 .arg(rateText(model_)));
    });
    tools->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return tools;
}

// Without a measurement there is no warning. 56.9 warns, 57.0 does not.
bool TransportBar::settingsWarning(const StudioModel& model) { return model.actualFPS() && *model.actualFPS() < 57; }

QString TransportBar::rateText(const StudioModel& model) {
    if (auto fps = model.actualFPS()) return QString::asprintf("%.1f", *fps);
    return QStringLiteral("60");
}

// Only the 3840 setting is named "4K"; any other shows the project's actual width, so setting 0
// with a width of 1280 reads "1280 px". `measured` false gives a fixed rate for sizing the button.
QString TransportBar::settingsText(const StudioModel& model, const ProjectInfo& info, bool measured) {
    QString width = model.previewWidth() == 3840 ? QStringLiteral("4K") : QString::number(info.width) + QStringLiteral(" px");
    return width + QStringLiteral(" · ") + (measured ? rateText(model) : QStringLiteral("60.0")) + QStringLiteral(" fps");
}

void TransportBar::fillSettings(QMenu& menu, bool compact) {
    // Also deletes the actions the menu owns, so repeated openings do not pile up items or
    // connections.
    menu.clear();
    auto icon = [this](const char* symbol) { return StudioSymbols::menuIcon(symbol, this); };
    // The action is connected to triggered, which setChecked does not emit, so setting the initial
    // check mark does not flip the model.
    auto toggle = [&](const QString& title, bool on, std::function<void()> flip) {
        QAction* action = menu.addAction(title, this, std::move(flip));
        action->setCheckable(true);
        action->setChecked(on);
    };
    // Stands in for the two boundary buttons that resizeEvent hides at the same width.
    if (narrow()) {
        menu.addAction(icon("backward.end"), QStringLiteral("上一个场景边界   ↑"), this, [this] { model_.jump(false); });
        menu.addAction(icon("forward.end"), QStringLiteral("下一个场景边界   ↓"), this, [this] { model_.jump(true); });
        menu.addSeparator();
    }
    // Stands in for the buttons makeTools skips in its compact form, under the same conditions:
    // smooth play disabled during playback, mute only with sounds.
    if (compact) {
        menu.addAction(QStringLiteral("流畅播放工作区   Alt+Shift+空格"), this, [this] { model_.playPrepared(); })
            ->setEnabled(!model_.playRequested());
        toggle(QStringLiteral("循环播放"), model_.loop(), [this] { model_.changeLoop(!model_.loop(), std::nullopt); });
        if (!info_.sounds.empty())
            menu.addAction(model_.muted() ? QStringLiteral("恢复预览声音") : QStringLiteral("仅静音预览"), this,
                           [this] { model_.muted.set(!model_.muted()); });
        toggle(QStringLiteral("安全框与三分线"), model_.guides(), [this] { model_.guides.set(!model_.guides()); });
        menu.addSeparator();
    }
    toggle(QStringLiteral("图层检查器"), model_.inspector(), [this] { model_.setInspector(!model_.inspector()); });
    toggle(QStringLiteral("结构与场景侧栏"), model_.sidebar(), [this] { model_.sidebar.set(!model_.sidebar()); });
    menu.addSeparator();
    // The section header as a disabled item: addSection shows its text only in some styles.
    menu.addAction(QStringLiteral("预览分辨率 · ") + rateText(model_) + QStringLiteral(" fps"))->setEnabled(false);
    for (std::int64_t width : previewWidths) {
        bool current = model_.previewWidth() == width;
        QAction* action = current ? menu.addAction(icon("checkmark"), widthItem(width)) : menu.addAction(widthItem(width));
        connect(action, &QAction::triggered, this, [this, width] {
            // Choosing the current width again would otherwise cost a reload that changes nothing.
            if (model_.previewWidth() == width) return;
            // Stored before the reload is requested, so that the reload starts from the new width.
            model_.previewWidth.set(width);
            model_.reload(std::nullopt);
        });
    }
    menu.addSeparator();
    // Cancelling and starting exclude each other, so just one of them is listed.
    if (model_.previewProgress())
        menu.addAction(icon("xmark"), QStringLiteral("取消预渲染   Alt+R"), this, [this] { model_.cancelPreview(); });
    else
        menu.addAction(icon("film.stack"), QStringLiteral("预渲染工作区   Alt+R"), this, [this] { model_.preparePreview(false); });
    if (model_.prepared())
        menu.addAction(icon("trash"), QStringLiteral("清除预览缓存"), this, [this] { model_.discardPreview(); });
}

void TransportBar::setInfo(ProjectInfo info) {
    // The closures read info_ through `this`, so replacing it and refreshing is enough; no widget
    // is rebuilt.
    info_ = std::move(info);
    refresh();
}

// A pause is requested as a seek to the frame already shown.
void TransportBar::playOrPause() {
    if (model_.playRequested())
        model_.seek(model_.index());
    else
        model_.play(false);
}

std::vector<QAbstractButton*> TransportBar::buttons() const {
    // The search is recursive, so it finds the buttons of every tools form, and one accessible
    // name can occur several times.
    auto found = findChildren<QAbstractButton*>();
    return {found.begin(), found.end()};
}

void TransportBar::refresh() {
    for (auto& refresher : refreshers_) refresher();
    // Refitting comes after the closures because new texts change how wide each form is.
    clock_->refit();
    controls_->refit();
}

void TransportBar::resizeEvent(QResizeEvent*) {
    // At a width of 619 the padding is 10 and the boundary buttons go; at 620 it is 16 and they
    // are back.
    int pad = narrow() ? 10 : 16;
    row_->setContentsMargins(pad, 0, pad, 0);
    for (QWidget* button : boundaryButtons_) button->setVisible(!narrow());
    // The playback group has a fixed size policy and must shrink or grow with its visible buttons.
    // front() relies on the constructor having added both before the first call.
    boundaryButtons_.front()->parentWidget()->adjustSize();
    // Drops the size hints the row has cached, which still count the buttons as they were.
    row_->invalidate();
}

void TransportBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Theme::raised.in(this));
}

} // namespace velbo
