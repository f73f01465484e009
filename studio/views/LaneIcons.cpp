/*
 * Builds the icon column beside the timeline's lanes: painted symbols for the fixed and optional
 * lanes, and a menu button for each sound. The model holds the solo and mute state; menu items
 * change it there, and its change signal brings the buttons up to date. Menus are filled on
 * opening, so their wording reflects the state at that moment. Buttons and sounds share the same
 * index order, which the refresh relies on.
 */
#include "LaneIcons.hpp"

#include "AccessibleValue.hpp"

#include "LanePresentation.hpp"

#include "studio/model/StudioModel.hpp"
#include "ui/PlainToolTip.hpp"
#include "ui/StudioButton.hpp"
#include "ui/StudioPopup.hpp"
#include "ui/StudioSymbols.hpp"
#include "ui/Theme.hpp"

#include <QMenu>
#include <QPainter>

#include <cmath>

namespace velbo {

namespace {

LanePresentation presentation(AudioLane lane) { return LanePresentation::of(lane); }

// Passes the length explicitly because a string view need not end in a null character.
QString text(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

struct LaneIcon {
    const char* symbol;
    QString name;
    double y;
};

// Both the constructor and the paint code take their positions from this list, so the help areas
// stay on the painted symbols. Event and subtitle icons appear only when the layout gives those
// lanes a position.
std::vector<LaneIcon> laneIcons(const ProjectInfo& info, const LaneLayout& layout) {
    std::vector<LaneIcon> icons = {{"film", QStringLiteral("画面"), 37}, {"movieclapper", QStringLiteral("场景"), 70}};
    if (layout.events) icons.push_back({"flag", QStringLiteral("事件"), *layout.events});
    if (layout.subtitles) icons.push_back({"captions.bubble", text(LaneLayout::textLabel(info.textTiming)), *layout.subtitles});
    return icons;
}

} // namespace

LaneIcons::LaneIcons(StudioModel& model, const ProjectInfo& info, const LaneLayout& layout, QWidget* parent)
    : QWidget(parent), model_(model), info_(info), layout_(layout) {
    // The icons are painted here; a bare child over each carries its name as help text
    // and as one accessible element.
    for (const LaneIcon& icon : laneIcons(info_, layout_)) {
        auto* spot = new QWidget(this);
        spot->setObjectName(QStringLiteral("laneIcon"));
        spot->setGeometry(0, static_cast<int>(icon.y), static_cast<int>(LaneLayout::iconWidth), 18);
        spot->setToolTip(icon.name);
        spot->setAccessibleName(icon.name);
        laneLabels_.push_back(spot);
    }
    for (std::size_t i = 0; i < info_.sounds.size(); ++i) {
        const StudioSound& sound = *info_.sounds[i];
        auto* button = new StudioButton(StudioButtonStyle(StudioButtonStyle::Variant::ghost, StudioControlSize::sm, true), this);
        auto* menu = new QMenu(button);
        StudioPopup::dress(menu, button);
        // The menu callbacks hold a reference to the sound, so the sounds listed in the project
        // info must outlive these menus.
        connect(menu, &QMenu::aboutToShow, this, [this, menu, &sound] { fillMenu(*menu, sound); });
        button->setMenu(menu);
        QSize hint = button->sizeHint();
        // Centres the button across the column and within the first 30 units of its lane: a button
        // 24 high starts 3 below the lane's top.
        button->setGeometry((static_cast<int>(LaneLayout::iconWidth) - hint.width()) / 2,
                            static_cast<int>(layout_.sounds + LaneLayout::soundLaneHeight * static_cast<double>(i) +
                                             (30 - hint.height()) / 2.0),
                            hint.width(), hint.height());
        buttons_.push_back(button);
    }
    // Only solo and mute changes affect the buttons; other model changes are ignored to spare the
    // work.
    connect(&model_, &StudioModel::changed, this, [this](StudioModel::Property property) {
        if (property == StudioModel::Property::solo || property == StudioModel::Property::mutedLanes ||
            property == StudioModel::Property::muted)
            refresh();
    });
    refresh();
}

QString LaneIcons::name(const StudioSound& sound) {
    return (sound.reference() ? QStringLiteral("参考") : QString()) + text(StudioSound::label(sound.lane()));
}

// The order of the tests sets the priority. A lane that is both soloed and muted reads as soloed,
// and a reference sound that is neither keeps its solo-only wording even while another lane is
// soloed.
QString LaneIcons::state(const StudioModel& model, const StudioSound& sound) {
    if (model.solo() == sound.lane()) return QStringLiteral("独听");
    if (model.mutedLanes().contains(sound.lane())) return QStringLiteral("静音");
    if (sound.reference()) return QStringLiteral("仅可独听");
    if (!model.solo()) return QStringLiteral("正常");
    return QStringLiteral("其他轨道独听");
}

QString LaneIcons::help(const StudioModel& model, const StudioSound& sound) {
    // The sound's name is the project's text: shown as written, never as markup.
    return plainToolTip(name(sound) + QStringLiteral(" · ") + state(model, sound) + QStringLiteral(" · ") +
                        QString::fromStdString(sound.name()));
}

void LaneIcons::fillMenu(QMenu& menu, const StudioSound& sound) {
    // The menu is refilled at each opening, so the previous items have to go or they would pile
    // up.
    menu.clear();
    // The section header as a plain disabled item: addSection's text shows only in some
    // styles. Project texts are never mnemonics.
    menu.addAction(name(sound))->setEnabled(false);
    bool solo = model_.solo() == sound.lane();
    bool muted = model_.mutedLanes().contains(sound.lane());
    auto icon = [this](const char* symbol) { return StudioSymbols::menuIcon(symbol, this); };
    // Reference sounds get no mute item; soloing is the one action offered for them.
    if (!sound.reference()) {
        menu.addAction(icon(muted ? "speaker.wave.2" : "speaker.slash"),
                       muted ? QStringLiteral("取消静音") : QStringLiteral("静音"),
                       this, [this, &sound] { model_.toggleMute(sound); });
    }
    menu.addAction(icon("headphones"), solo ? QStringLiteral("退出独听") : QStringLiteral("独听"), this,
                   [this, &sound] { model_.toggleSolo(sound.lane()); });
}

// Brings each button in line with the model. It runs once at construction and again after each
// relevant change, and it sets every property anew, so no earlier look has to be undone.
void LaneIcons::refresh() {
    for (std::size_t i = 0; i < buttons_.size(); ++i) {
        const StudioSound& sound = *info_.sounds[i];
        bool solo = model_.solo() == sound.lane();
        bool muted = model_.mutedLanes().contains(sound.lane());
        auto look = presentation(sound.lane());
        StudioButton* button = buttons_[i];
        // The crossed-out speaker gives way to the lane's own symbol while the lane is soloed,
        // matching the priority used for the state word.
        button->setLeadingSymbol(
            StudioButton::Symbol{QString::fromLatin1(muted && !solo ? "speaker.slash" : look.symbol), 13, StudioWeight::medium});
        button->setActive(solo);
        button->setForeground(look.color);
        button->setToolTip(help(model_, sound));
        // The state word is the menu's value, set before the name builds its interface.
        AccessibleValue::set(button, state(model_, sound));
        button->setAccessibleName(name(sound) + QStringLiteral("轨道菜单"));
    }
}

QSize LaneIcons::sizeHint() const {
    // Rounding up keeps a fractional last unit inside the widget: a height of 210.4 asks for 211.
    return {static_cast<int>(LaneLayout::iconWidth), static_cast<int>(std::ceil(layout_.height))};
}

void LaneIcons::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // The colour is looked up at each paint, so a repaint after a theme change picks up the new
    // one.
    QColor color = Theme::secondary.in(this);
    for (const LaneIcon& icon : laneIcons(info_, layout_))
        StudioSymbols::paint(painter, QRectF(0, icon.y, LaneLayout::iconWidth, 18), QString::fromLatin1(icon.symbol), 12,
                             StudioWeight::regular, color, devicePixelRatioF());
}

} // namespace velbo
