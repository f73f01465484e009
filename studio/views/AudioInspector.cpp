/*
 * Builds a mixer card with one row per sound and swaps it for a sound check panel on demand. The
 * constructor creates the widgets from info_, and refresh() then fills in their state without
 * adding or dropping rows. Lane buttons and sliders report to the model, whose changed signal
 * leads back to refresh(); that blocks signals where its own writes would pass for user input. The
 * open clip list is not model state but lives in expanded_, so toggleClips() calls refresh()
 * itself.
 */
#include "AudioInspector.hpp"

#include "AccessibleValue.hpp"
#include "CardSurface.hpp"
#include "ElidedLabel.hpp"
#include "LanePresentation.hpp"
#include "LazyRows.hpp"
#include "PlainLabel.hpp"
#include "SoundReviewPanel.hpp"
#include "studio/model/StudioModel.hpp"
#include "studio/timeline/Timestamp.hpp"
#include "ui/PlainToolTip.hpp"
#include "ui/StudioButton.hpp"
#include "ui/StudioHairline.hpp"
#include "ui/StudioIcon.hpp"
#include "ui/StudioLabel.hpp"
#include "ui/StudioRadius.hpp"
#include "ui/StudioShape.hpp"
#include "ui/StudioAccessibility.hpp"
#include "ui/StudioControlSize.hpp"
#include "ui/StudioTextStyle.hpp"

#include "engine/base/NumberText.hpp"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QPainter>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace velbo {

namespace {

using Variant = StudioButtonStyle::Variant;

// The small "参考" tag: caption text in the lane colour on a faint wash of it.
class Badge final : public StudioLabel {
public:
    Badge(const QString& text, ThemeColor color) : StudioLabel(text), color_(color) {
        studioText(this, StudioTextStyle::caption);
        setColor(color);
        setContentsMargins(5, 2, 5, 2);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }

protected:
    // The wash is painted first so that the text lands on top of it. The painter has to end before
    // the base class paints, because a widget takes one active painter at a time.
    void paintEvent(QPaintEvent* event) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor wash = color_.in(this);
        // Scales the colour's own alpha instead of replacing it: an opaque colour ends at 0.12, a
        // half transparent one at 0.06.
        wash.setAlphaF(wash.alphaF() * 0.12);
        painter.fillPath(StudioShape::roundedRect(QRectF(rect()), StudioRadius::badge), wash);
        painter.end();
        StudioLabel::paintEvent(event);
    }

private:
    ThemeColor color_;
};

// A label inside a button: the button takes the clicks.
template <class W>
W* passive(W* widget) {
    widget->setAttribute(Qt::WA_TransparentForMouseEvents);
    // Inside a button a label would take the button's text role and lose its colour.
    widget->setForegroundRole(QPalette::WindowText);
    return widget;
}

// A lane without an entry in the model counts as full level, 1.0, which reads as 0 dB.
double levelOf(const StudioModel& model, AudioLane lane) {
    auto found = model.levels().find(lane);
    return found == model.levels().end() ? 1.0 : found->second;
}

} // namespace

// Converts a linear level to decibels: 1.0 gives 0 and 0.5 gives about -6.0. The negated test
// sends zero, negative and NaN levels to the mute text, so the logarithm gets positive input only.
QString AudioInspector::levelText(double level) {
    if (!(level > 0)) return QStringLiteral("静音");
    return qtext(NumberText::fixed(20 * std::log10(level), 1)) + QStringLiteral(" dB");
}

// The dismiss callback must leave this object alive until it returns and the calling handler is
// done, since some handlers still use model_ after it.
AudioInspector::AudioInspector(StudioModel& model, ProjectInfo info, std::function<void()> dismiss, QWidget* parent)
    : QWidget(parent), model_(model), info_(std::move(info)), dismiss_(std::move(dismiss)) {
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    // Ties the widget's size to the layout's size hint, so the panel grows and shrinks when a clip
    // list opens or the check panel replaces the mixer.
    stack->setSizeConstraint(QLayout::SetFixedSize);

    auto* card = new CardSurface;
    card->setRadius(StudioRadius::panel);
    mixer_ = card;
    mixer_->setFixedWidth(panelWidth);
    studioText(mixer_, StudioTextStyle::control);
    stack->addWidget(mixer_);
    auto* column = new QVBoxLayout(mixer_);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(12);

    auto* header = new QHBoxLayout;
    header->addWidget(plainLabel(QStringLiteral("音轨"), StudioTextStyle::title));
    header->addStretch(1);
    check_ = new StudioButton(QStringLiteral("检查工作区声音"), StudioButtonStyle(Variant::secondary, StudioControlSize::sm));
    connect(check_, &QAbstractButton::clicked, this, [this] {
        // setChecking() does not stop playback itself, so it is paused here before the panel
        // opens.
        model_.pause();
        setChecking(true);
    });
    reset_ = new StudioButton(QStringLiteral("重置试听"), StudioButtonStyle(Variant::ghost, StudioControlSize::sm));
    connect(reset_, &QAbstractButton::clicked, this, [this] { model_.resetMonitor(); });
    header->addWidget(check_);
    header->addWidget(reset_);
    column->addLayout(header);
    column->addWidget(new StudioHairline);
    if (info_.pendingReferences) {
        auto* pending = plainLabel(QStringLiteral("正在准备参考音轨，母带可正常播放"), StudioTextStyle::control, Theme::secondary);
        pending->setWordWrap(true);
        column->addWidget(pending);
    }
    // Handlers capture the sound or its lane, not a LaneRow, so they do not depend on where lanes_
    // keeps its elements.
    lanes_.reserve(info_.sounds.size());
    for (const auto& sound : info_.sounds) buildLane(mixer_, *sound);
    column->addWidget(new StudioHairline);

    // Without reference scores the checkbox is not created; refresh() tests the pointer before
    // using it.
    if (!info_.referenceScores.empty()) {
        synthesis_ = new QCheckBox(QStringLiteral("从工程源码合成参考轨"));
        studioText(synthesis_, StudioTextStyle::control);
        // Set before the connection below, so that showing the initial state does not dismiss the
        // panel and reload the project.
        synthesis_->setChecked(model_.synthesize());
        connect(synthesis_, &QCheckBox::toggled, this, [this](bool on) {
            // The choice is stored before the reload, so that the reload runs with the new value.
            model_.synthesize.set(on);
            dismiss_();
            model_.reload(std::nullopt);
        });
        column->addWidget(synthesis_);
    }

    auto* library = new QHBoxLayout;
    library->setSpacing(8);
    library_ = new StudioButton(QStringLiteral("选择参考音轨库…"), StudioButtonStyle(Variant::outline, StudioControlSize::sm));
    library_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(library_, &QAbstractButton::clicked, this, [this] {
        dismiss_();
        model_.chooseReferences();
    });
    folder_ = new ElidedLabel(QString(), Qt::ElideMiddle);
    // Its own width when there is room, less when not; the spacer takes the rest.
    folder_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    disconnect_ = new StudioButton(QStringLiteral("断开"), StudioButtonStyle(Variant::ghost, StudioControlSize::sm));
    disconnect_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(disconnect_, &QAbstractButton::clicked, this, [this] {
        // Cleared before the reload, which would otherwise start with the old folder still set.
        model_.referenceRoot.set(std::nullopt);
        dismiss_();
        model_.reload(std::nullopt);
    });
    library->addWidget(library_);
    library->addWidget(folder_);
    library->addStretch(1);
    library->addWidget(disconnect_);
    column->addLayout(library);

    auto* caption = plainLabel(QStringLiteral("参考轨只用于独听。试听音量、静音和独听均不影响导出。"), StudioTextStyle::caption,
                          Theme::secondary);
    caption->setWordWrap(true);
    column->addWidget(caption);

    // refresh() rereads everything it shows, so one handler serves all these properties. When
    // refresh() starts to show another model property, add it to this list, or the panel will keep
    // the old value until something else changes.
    connect(&model_, &StudioModel::changed, this, [this](StudioModel::Property p) {
        using P = StudioModel::Property;
        if (p == P::levels || p == P::solo || p == P::mutedLanes || p == P::referenceRoot || p == P::synthesize ||
            p == P::preparingSound || p == P::loading || p == P::failure || p == P::info)
            refresh();
    });
    // The rows are built without their state: mute symbols, readouts and slider positions first
    // appear through this call.
    refresh();
}

// Builds one lane's widgets and records those that refresh() updates in lanes_. The handlers hold
// a reference to the sound, so it must outlive the row. The parent must already have a
// QVBoxLayout, because the cast at the end is unchecked.
void AudioInspector::buildLane(QWidget* parent, const StudioSound& sound) {
    const LanePresentation look = LanePresentation::of(sound.lane());
    auto* row = new QWidget(parent);
    auto* column = new QVBoxLayout(row);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);

    auto* title = new QHBoxLayout;
    title->setSpacing(8);
    auto* icon = new StudioIcon(QString::fromLatin1(look.symbol), 12);
    icon->setColor(look.color);
    icon->setFixedWidth(16);
    title->addWidget(icon);
    auto* name = plainLabel(look.label, StudioTextStyle::control);
    name->setFont(studioSystemFont(12, StudioWeight::semibold));
    name->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    title->addWidget(name);
    if (sound.reference()) title->addWidget(new Badge(QStringLiteral("参考"), look.color));
    auto* file = new ElidedLabel(qtext(sound.name()), Qt::ElideMiddle);
    file->setColor(Theme::secondary);
    title->addWidget(file, 1);

    // Pointers left null mark controls the lane does not have: mute for a reference sound, the
    // clip widgets for a sound with fewer than two clips. refresh() checks mute and clipsToggle;
    // solo, slider and readout are set for every lane.
    LaneRow lane{&sound, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    if (!sound.reference()) {
        lane.mute = new StudioButton(StudioButtonStyle(Variant::ghost, StudioControlSize::xs, true));
        // The empty value only marks the button ahead of its accessible name; refresh() replaces
        // it with the on or off state. The other controls of the row follow the same order.
        AccessibleValue::set(lane.mute, {});
        lane.mute->setAccessibleName(look.label + QStringLiteral("静音"));
        connect(lane.mute, &QAbstractButton::clicked, this, [this, &sound] { model_.toggleMute(sound); });
        title->addWidget(lane.mute);
    }
    lane.solo = new StudioButton(QStringLiteral("独听"), StudioButtonStyle(Variant::ghost, StudioControlSize::xs));
    AccessibleValue::set(lane.solo, {});
    lane.solo->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    lane.solo->setAccessibleName(look.label + QStringLiteral("独听"));
    const AudioLane which = sound.lane();
    connect(lane.solo, &QAbstractButton::clicked, this, [this, which] { model_.toggleSolo(which); });
    title->addWidget(lane.solo);
    column->addLayout(title);

    auto* levelLine = new QHBoxLayout;
    levelLine->setSpacing(10);
    lane.slider = new QSlider(Qt::Horizontal);
    AccessibleValue::set(lane.slider, {});
    lane.slider->setRange(0, sliderSteps);
    lane.slider->setAccessibleName(look.label + QStringLiteral("试听音量"));
    QPalette tint = lane.slider->palette();
    tint.setColor(QPalette::Highlight, look.color.resolve(Theme::appearance(parent)));
    lane.slider->setPalette(tint);
    // Maps the slider's 0 ... sliderSteps to a level of 0 ... 1; the cast keeps the division from
    // truncating. refresh() does the reverse with lround, so both must use the same number of
    // steps.
    connect(lane.slider, &QSlider::valueChanged, this,
            [this, &sound](int value) { model_.setLevel(static_cast<double>(value) / sliderSteps, sound); });
    levelLine->addWidget(lane.slider, 1);
    lane.readout = plainLabel(QString(), StudioTextStyle::caption, Theme::secondary);
    lane.readout->setFont(studioMonospacedFont(11));
    lane.readout->setFixedWidth(64);
    lane.readout->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // The slider already carries this text as its accessible value, so the label would only have
    // it read twice.
    StudioAccessibility::hide(lane.readout);
    levelLine->addWidget(lane.readout);
    column->addLayout(levelLine);

    // A single clip gets no list.
    if (sound.clips().size() >= 2) {
        // Leading-aligned across the whole row: the label is laid out inside the button.
        lane.clipsToggle = new StudioButton(StudioButtonStyle(Variant::ghost, StudioControlSize::xs));
        AccessibleValue::set(lane.clipsToggle, {});
        lane.clipsToggle->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        lane.clipsToggle->setAccessibleName(QStringLiteral("片段时间"));
        auto* toggleRow = new QHBoxLayout(lane.clipsToggle);
        const int pad = static_cast<int>(metrics(StudioControlSize::xs).paddingX);
        toggleRow->setContentsMargins(pad, 0, pad, 0);
        toggleRow->setSpacing(static_cast<int>(metrics(StudioControlSize::xs).gap));
        lane.clipsChevron = passive(new StudioIcon(QStringLiteral("chevron.right"), 10));
        lane.clipsChevron->setColor(Theme::secondary);
        toggleRow->addWidget(lane.clipsChevron);
        toggleRow->addWidget(passive(plainLabel(QStringLiteral("片段时间"), StudioTextStyle::control, Theme::secondary)));
        toggleRow->addStretch(1);
        connect(lane.clipsToggle, &QAbstractButton::clicked, this, [this, which] { toggleClips(which); });
        column->addWidget(lane.clipsToggle);
        const double rowHeight = metrics(StudioControlSize::xs).height;
        // The first two numbers add up to 26 whatever the control height is, matching the 26
        // points per clip used for the list's height below.
        lane.clips = new LazyRows({rowHeight, 26 - rowHeight, 0, 0}, [this, &sound](int index) { return clipRow(sound, index); });
        const int count = static_cast<int>(sound.clips().size());
        // Three clips take 78 points; five would need 130 and are held at 120.
        lane.clips->setFixedHeight(std::min(26 * count, 120));
        lane.clips->reset(count);
        // Starts closed; from here on refresh() decides the visibility by comparing expanded_ with
        // the lane.
        lane.clips->hide();
        column->addWidget(lane.clips);
    }
    // Stored by value, so this has to come after the last pointer is filled in; a later change to
    // the local would not reach refresh().
    lanes_.push_back(lane);
    static_cast<QVBoxLayout*>(parent->layout())->addWidget(row);
}

// Makes the row for one clip when the list asks for it. The index is not checked and must lie
// within the sound's clips.
QWidget* AudioInspector::clipRow(const StudioSound& sound, int index) {
    const AudioPlan::Clip& clip = sound.clips()[static_cast<size_t>(index)];
    const LanePresentation look = LanePresentation::of(sound.lane());
    auto* button = new StudioButton(StudioButtonStyle(Variant::ghost, StudioControlSize::xs));
    auto* row = new QHBoxLayout(button);
    row->setContentsMargins(static_cast<int>(metrics(StudioControlSize::xs).paddingX), 0,
                            static_cast<int>(metrics(StudioControlSize::xs).paddingX), 0);
    row->setSpacing(8);
    auto* start = passive(plainLabel(qtext(timestamp(clip.start)), StudioTextStyle::caption, look.color));
    start->setFont(studioMonospacedFont(11));
    row->addWidget(start);
    // A clip with a peak() is titled as synthesized, with the lane's label; the others show their
    // file name without the folder.
    QString name = clip.peak() ? QStringLiteral("合成") + look.label : QString::fromStdString(clip.url.filename().string());
    auto* title = passive(new ElidedLabel(name, Qt::ElideMiddle));
    studioText(title, StudioTextStyle::caption);
    row->addWidget(title, 1);
    auto* length = passive(plainLabel(qtext(NumberText::fixed(clip.duration, 2)) + QStringLiteral(" s"), StudioTextStyle::caption));
    length->setFont(studioMonospacedFont(11));
    row->addWidget(length);
    // The visible text sits in child labels and the button has none of its own, so it needs the
    // name set explicitly.
    button->setAccessibleName(name);
    // The start time is copied, so the click handler does not hold on to the clip.
    const double at = clip.start;
    connect(button, &QAbstractButton::clicked, this, [this, at] {
        // The clip start is in seconds while seek() is given a frame, hence the conversion through
        // the project's timeline.
        model_.seek(info_.timeline.frame(at));
        dismiss_();
    });
    return button;
}

void AudioInspector::toggleClips(AudioLane lane) {
    // One optional holds the open lane, so at most one list is open: with lane A open, a click on
    // B closes A and opens B, and a second click on B leaves none.
    expanded_ = expanded_ == lane ? std::nullopt : std::optional<AudioLane>(lane);
    refresh();
}

// Switches between the mixer and the check panel; asking for the current state does nothing. The
// mixer is only hidden, so its widgets stay valid for refresh() meanwhile, while the check panel
// is made anew each time.
void AudioInspector::setChecking(bool on) {
    if (on == checking()) return;
    if (on) {
        review_ = new SoundReviewPanel(model_, info_, [this] { setChecking(false); }, dismiss_);
        mixer_->hide();
        layout()->addWidget(review_);
        review_->start();
    } else {
        // The back button's own click may be running: the panel goes after it.
        review_->hide();
        review_->deleteLater();
        // Cleared at once although the deletion is deferred, so that a later opening makes a new
        // panel and does not reuse the one about to go.
        review_ = nullptr;
        mixer_->show();
    }
}

// Copies the model's state into the widgets. It runs on every listed model change, also while the
// user drags a slider, so it must not itself cause model changes.
void AudioInspector::refresh() {
    // Checking needs both a ready model and a plan with something in it.
    check_->setEnabled(model_.ready() && !info_.plan.empty());
    for (const LaneRow& lane : lanes_) {
        const AudioLane which = lane.sound->lane();
        const QString name = LanePresentation::of(which).label;
        const bool muted = model_.mutedLanes().contains(which);
        const bool solo = model_.solo() == which;
        if (lane.mute) {
            lane.mute->setLeadingSymbol(StudioButton::Symbol{muted ? QStringLiteral("speaker.slash") : QStringLiteral("speaker.wave.2"), 12});
            lane.mute->setActive(muted);
            lane.mute->setToolTip((muted ? QStringLiteral("取消静音") : QStringLiteral("静音")) + name);
            AccessibleValue::set(lane.mute, muted ? QStringLiteral("已开启") : QStringLiteral("已关闭"));
        }
        lane.solo->setText(solo ? QStringLiteral("退出独听") : QStringLiteral("独听"));
        lane.solo->setActive(solo);
        AccessibleValue::set(lane.solo, solo ? QStringLiteral("已开启") : QStringLiteral("已关闭"));
        const double level = levelOf(model_, which);
        {
            // Unblocked, setValue() would emit valueChanged and write the level back rounded to a
            // slider step.
            QSignalBlocker quiet(lane.slider);
            lane.slider->setValue(static_cast<int>(std::lround(level * sliderSteps)));
        }
        // The text comes from the model's exact level, not from the slider's rounded position; the
        // accessible value uses the same text.
        lane.readout->setText(levelText(level));
        AccessibleValue::set(lane.slider, levelText(level));
        // The toggle, chevron and list are created together, so this one test covers all three.
        if (lane.clipsToggle) {
            const bool open = expanded_ == which;
            lane.clipsChevron->setSymbol(open ? QStringLiteral("chevron.down") : QStringLiteral("chevron.right"));
            AccessibleValue::set(lane.clipsToggle, open ? QStringLiteral("已展开") : QStringLiteral("已收起"));
            lane.clips->setVisible(open);
        }
    }
    const auto& root = model_.referenceRoot();
    // Without a reference folder both widgets are hidden, and the label's old text can stay as it
    // is.
    folder_->setVisible(root.has_value());
    disconnect_->setVisible(root.has_value());
    if (root) {
        QString path = QString::fromStdString(root->string());
        // The label shows just the last path component; the tooltip has the full path.
        folder_->setFullText(QString::fromStdString(root->filename().string()));
        folder_->setToolTip(plainToolTip(path));
    }
    if (synthesis_) {
        // The toggled handler dismisses the panel and reloads the project, which must not happen
        // when the box merely follows the model.
        QSignalBlocker quiet(synthesis_);
        synthesis_->setChecked(model_.synthesize());
    }
}

} // namespace velbo
