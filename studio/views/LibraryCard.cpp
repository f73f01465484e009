/*
 * Draws one project of the library as a card, a picture above three lines of text, and turns
 * pointer, menu and assistive actions into calls on the model. Signals from the record, the
 * browser and the model lead to changed, which renews the accessible texts and repaints from the
 * current state. Moving over the picture feeds scrub_, whose fraction picks the frame shown, the
 * time on the badge and the time handed over on opening. shown_ keeps the display calls to the
 * browser in pairs. The model's library must exist while the card is in use, since browser()
 * dereferences it.
 */
#include "LibraryCard.hpp"

#include "studio/model/LibraryBrowser.hpp"
#include "studio/model/LibraryDesktop.hpp"
#include "studio/model/StudioModel.hpp"
#include "studio/timeline/Timestamp.hpp"
#include "ui/PlainToolTip.hpp"
#include "ui/StudioAccessibility.hpp"
#include "ui/StudioPopup.hpp"
#include "ui/StudioRadius.hpp"
#include "ui/StudioSymbols.hpp"
#include "ui/StudioTextStyle.hpp"
#include "ui/Theme.hpp"

#include <QAccessibleWidget>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDateTime>
#include <QEnterEvent>
#include <QGuiApplication>
#include <QHelpEvent>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QToolTip>

#include <algorithm>
#include <cmath>

namespace velbo {

namespace {

constexpr double aspect16x9 = 16.0 / 9.0;
const QString separator = QStringLiteral("  ·  ");
const QString comma = QStringLiteral("，");

QString qt(const std::string& text) { return QString::fromStdString(text); }

// A rounded rectangle with continuous-looking corners.
QPainterPath rounded(const QRectF& rect, double radius) {
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    return path;
}

// The card as one button for assistive technologies, with its two named actions.
class LibraryCardAccessible final : public QAccessibleWidget {
public:
    explicit LibraryCardAccessible(LibraryCard* card) : QAccessibleWidget(card, QAccessible::Button) {}

    // Asks the card at each query, so the answer follows the record's present state rather than
    // the strings last stored by changed.
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name) return card()->accessibilityLabel();
        if (t == QAccessible::Value || t == QAccessible::Description) return card()->accessibilityValue();
        return QAccessibleWidget::text(t);
    }
    QStringList actionNames() const override { return card()->accessibilityActions(); }
    void doAction(const QString& name) override { card()->accessibilityAction(name); }

private:
    LibraryCard* card() const { return static_cast<LibraryCard*>(widget()); }
};

QAccessibleInterface* cardInterface(const QString& className, QObject* object) {
    // The meta-object reports the class name with its namespace, so the comparison needs both. Any
    // other object gets null, which leaves it to the other factories.
    if (className == QLatin1String("velbo::LibraryCard") && object && object->isWidgetType())
        return new LibraryCardAccessible(static_cast<LibraryCard*>(object));
    return nullptr;
}

} // namespace

std::optional<int> LibraryScrub::index(int count) const {
    if (count <= 0 || !fraction) return std::nullopt;
    return std::min(count - 1, static_cast<int>(count * *fraction));
}

// The first position only sets the origin. Scrubbing begins once the pointer is more than 0.015 of
// the width away from it, so merely entering the picture keeps the poster: from 0.40, a move to
// 0.41 does nothing and one to 0.42 starts. From then on every position counts, even the origin
// itself. The result tells whether the fraction changed.
bool LibraryScrub::move(double p) {
    p = std::clamp(p, 0.0, 1.0);
    if (!origin) {
        origin = p;
        return false;
    }
    if (!fraction && std::abs(p - *origin) <= 0.015) return false;
    bool changed = fraction != p;
    fraction = p;
    return changed;
}

LibraryCard::LibraryCard(StudioModel& model, std::shared_ptr<LibraryRecord> row, QWidget* parent)
    : QWidget(parent), model_(model), row_(std::move(row)) {
    StudioAccessibility::installFactory(cardInterface);
    setMouseTracking(true);
    setAttribute(Qt::WA_Hover);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // Layouts ask heightForWidth only when the policy carries this flag.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    // This and the two connections below name the card as context, so they end with it even if the
    // senders live on.
    connect(row_.get(), &LibraryRecord::changed, this, [this] { changed(); });
    connect(&browser(), &LibraryBrowser::changed, this, [this](LibraryBrowser::Property property) {
        // Focus and hover are single values for the whole browser, so each card hears every change
        // and repaints to gain or lose its look.
        if (property == LibraryBrowser::Property::focus || property == LibraryBrowser::Property::hovered) changed();
    });
    connect(&model_, &StudioModel::changed, this, [this](StudioModel::Property property) {
        using P = StudioModel::Property;
        if (property == P::directory || property == P::entry || property == P::progress) changed();
    });
    changed();
}

// By the time the base class hides a dying widget, this class's hideEvent is no longer called, so
// a card still shown withdraws its display here. The library is tested first, as it may be unset
// by then.
LibraryCard::~LibraryCard() {
    if (shown_ && model_.library) model_.library->display(*row_, false);
}

LibraryBrowser& LibraryCard::browser() const { return *model_.library; }

void LibraryCard::setToolbarFocused(bool focused) {
    if (toolbarFocused_ == focused) return;
    toolbarFocused_ = focused;
    update();
}

bool LibraryCard::current() const { return row_->item().matches(model_.directory(), model_.entry()); }
bool LibraryCard::hover() const { return browser().hovered() == row_->id; }
// The focus ring gives way to the pointer: a hover on any card hides it, and so does
// setToolbarFocused(true).
bool LibraryCard::focused() const { return !toolbarFocused_ && browser().focus() == row_->id && !browser().hovered(); }

// The first match wins, so an error hides a running build. A missing preview is reported only once
// the record has been checked; before that there is no status.
std::optional<std::string> LibraryCard::status() const {
    if (row_->error()) return "生成失败";
    if (row_->building()) return "正在生成";
    if (!row_->checked()) return std::nullopt;
    if (!row_->preview()) return "待更新";
    return std::nullopt;
}

// Takes the first useful text: the description, a title that is neither of the two fixed ones nor
// the item's name again, the path if it has a folder in it, then the date modified. An item at
// films/intro with no description or title shows that path. A date of distantPast leaves the line
// empty.
std::string LibraryCard::subtitle() const {
    if (!row_->meta().description.empty()) return row_->meta().description;
    const std::string& title = row_->title();
    if (!title.empty() && title != "Nurvo Film" && title != "Untitled Ruzodi" && title != row_->item().name()) return title;
    if (row_->item().path.find('/') != std::string::npos) return row_->item().path;
    if (row_->meta().modified == LibraryMetadata::distantPast) return std::string();
    QDateTime modified = QDateTime::fromSecsSinceEpoch(
        std::chrono::duration_cast<std::chrono::seconds>(row_->meta().modified.time_since_epoch()).count());
    return QLocale().toString(modified, QLocale::ShortFormat).toStdString();
}

std::string LibraryCard::details() const {
    QStringList parts;
    if (row_->aspect()) parts << qt(*row_->aspect());
    // Four significant digits at most: 23.976 shows as 23.98, and 25 as plain 25.
    if (row_->fps()) parts << QString::asprintf("%.4g fps", *row_->fps());
    if (row_->outputDetails()) parts << qt(*row_->outputDetails());
    return parts.join(separator).toStdString();
}

// Empty until a scrub has begun, and also when the preview has no times. paintEvent picks its
// frame by the same index rule, so time and image agree when both lists are equally long.
std::optional<double> LibraryCard::scrubTime() const {
    if (!row_->preview()) return std::nullopt;
    const auto& times = row_->preview()->times;
    auto at = scrub_.index(static_cast<int>(times.size()));
    if (!at) return std::nullopt;
    return times[static_cast<std::size_t>(*at)];
}

std::optional<std::string> LibraryCard::badge() const {
    if (!row_->preview()) return std::nullopt;
    if (auto time = scrubTime()) return timestamp(*time);
    std::string whole = timestamp(row_->preview()->duration);
    // At rest the last three characters are dropped; the size test keeps the unsigned subtraction
    // from wrapping round on a shorter text.
    return whole.substr(0, whole.size() >= 3 ? whole.size() - 3 : 0);
}

QString LibraryCard::accessibilityLabel() const {
    QString duration = row_->duration() ? qt(timestamp(*row_->duration())) : QString();
    return qt(row_->item().path) + comma + qt(subtitle()) + comma + duration + comma + qt(details());
}

QString LibraryCard::accessibilityValue() const {
    QStringList parts;
    if (current()) parts << QStringLiteral("当前工程");
    if (auto text = status()) parts << qt(*text);
    if (row_->error()) parts << qt(*row_->error());
    return parts.join(comma);
}

// The names offered follow the state: a quick look needs an output, and regenerating needs no
// build under way. accessibilityAction compares against the same strings, so the two must change
// together.
QStringList LibraryCard::accessibilityActions() const {
    QStringList names{QAccessibleActionInterface::pressAction()};
    if (row_->output()) names << QStringLiteral("快速查看上次导出");
    if (!row_->building()) names << QStringLiteral("重新生成预览");
    return names;
}

// The conditions are tested again because the state may have changed since the names were listed.
// An unknown name does nothing.
void LibraryCard::accessibilityAction(const QString& name) {
    if (name == QAccessibleActionInterface::pressAction()) open();
    else if (name == QStringLiteral("快速查看上次导出") && row_->output()) model_.quickLook(*row_->output());
    else if (name == QStringLiteral("重新生成预览") && !row_->building()) regenerate();
}

// Each pair is a text and whether it is enabled; an empty text stands for a separator.
// contextMenuEvent matches these to its handlers by position, so both lists need the same order
// and length.
std::vector<std::pair<QString, bool>> LibraryCard::menuEntries() const {
    const bool idle = !model_.progress();
    return {{QStringLiteral("打开工程"), idle},
            {QStringLiteral("导出全片…"), idle},
            {QStringLiteral("快速查看上次导出"), row_->output().has_value()},
            {QString(), false},
            {QStringLiteral("在文件管理器中显示"), true},
            {QStringLiteral("复制工程路径"), true},
            {QString(), false},
            {QStringLiteral("重新生成预览"), !row_->building()}};
}

// With an entry this is the folder that holds it, which can lie deeper than the item's directory:
// /films with entry a/b.txt gives /films/a.
std::filesystem::path LibraryCard::folder() const {
    const LibraryItem& item = row_->item();
    if (!item.entry) return item.directory;
    return (item.directory / *item.entry).parent_path();
}

// Painting, scrubbing and tooltips all measure from this rectangle, and heightForWidth uses the
// same ratio: a card 320 wide has a picture 180 high.
QRectF LibraryCard::picture() const { return QRectF(0, 0, width(), width() / aspect16x9); }

// Rounds up so that the text keeps its full height: 260 wide needs 146.25 for the picture, plus
// textHeight.
int LibraryCard::heightForWidth(int w) const { return static_cast<int>(std::ceil(w / aspect16x9 + textHeight)); }

QSize LibraryCard::sizeHint() const { return {260, heightForWidth(260)}; }

void LibraryCard::changed() {
    // The scrub time goes to the record for the keyboard's Return; not for the first value.
    std::optional<double> time = scrubTime();
    if (time != lastTime_) {
        lastTime_ = time;
        row_->hoveredTime = time;
    }
    // Setting these lets Qt announce a change to assistive tools, which then read the text through
    // LibraryCardAccessible.
    setAccessibleName(accessibilityLabel());
    setAccessibleDescription(accessibilityValue());
    update();
}

// Takes x in the card's own pixels, and move clamps the fraction. Without a value the scrub is
// forgotten and the poster returns.
void LibraryCard::hoverPicture(std::optional<double> x) {
    if (!x) {
        scrub_ = {};
        changed();
        return;
    }
    double w = picture().width();
    // A card without width has no fraction to compute, and the division below would be by zero.
    if (w <= 0) return;
    // Entering the card already claimed the hover, but it is shared and may have changed since; a
    // real scrub step takes it back.
    if (scrub_.move(*x / w) && !hover()) browser().hovered.set(row_->id);
    changed();
}

void LibraryCard::open() {
    LibraryItem item = row_->item();
    // A click on a scrubbed picture passes on the time shown there; otherwise the time is nullopt.
    model_.pick(item, scrubTime());
}

void LibraryCard::regenerate() { browser().regenerate(*row_); }

void LibraryCard::copyPath() {
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(qt(folder().string()));
}

void LibraryCard::enterEvent(QEnterEvent* event) {
    QWidget::enterEvent(event);
    browser().hovered.set(row_->id);
}

void LibraryCard::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    hoverPicture(std::nullopt);
    // Clears the hover only while it is still this card's, so that an id set by another card in
    // the meantime survives.
    if (browser().hovered() == row_->id) browser().hovered.set(std::nullopt);
}

// Over the text a scrub is ended only if one had begun, so further moves there cause no repaint.
void LibraryCard::mouseMoveEvent(QMouseEvent* event) {
    QPointF at = event->position();
    if (picture().contains(at)) hoverPicture(at.x());
    else if (scrub_.origin) hoverPicture(std::nullopt);
}

// Opens on release and only inside the card, so a press can be called off by dragging away.
void LibraryCard::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) open();
}

void LibraryCard::contextMenuEvent(QContextMenuEvent* event) {
    QMenu menu(this);
    StudioPopup::dress(&menu);
    auto entries = menuEntries();
    // Handlers by position, with empty ones where the separators are; the loop skips those before
    // using them. Opening from here passes no scrub time, unlike a click. The output is tested
    // again because the menu runs its own event loop, during which the record may change.
    std::vector<std::function<void()>> actions = {
        [this] { model_.pick(row_->item(), std::nullopt); },
        [this] { model_.exportFromLibrary(row_->item()); },
        [this] { if (row_->output()) model_.quickLook(*row_->output()); },
        {},
        [this] { if (model_.desktop) model_.desktop->reveal(folder()); },
        [this] { copyPath(); },
        {},
        [this] { regenerate(); },
    };
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].first.isEmpty()) {
            menu.addSeparator();
            continue;
        }
        QAction* action = menu.addAction(entries[i].first);
        action->setEnabled(entries[i].second);
        connect(action, &QAction::triggered, this, actions[i]);
    }
    menu.exec(event->globalPos());
}

bool LibraryCard::event(QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        double below = picture().bottom();
        QString tip;
        double y = help->pos().y();
        // The tip depends on the pointer's height: the error on a picture without preview, then 30
        // for the name and status line, 20 for the subtitle, and the details below. On a card 320
        // wide the picture ends at 180, so 215 gives the subtitle.
        if (y < below && row_->error() && !row_->preview()) tip = qt(*row_->error());
        else if (y >= below && y < below + 30 && status()) tip = qt(row_->error() ? *row_->error() : *status());
        else if (y >= below + 30 && y < below + 50) tip = qt(subtitle());
        else if (y >= below + 50) tip = qt(details());
        if (tip.isEmpty()) QToolTip::hideText();
        else QToolTip::showText(help->globalPos(), plainToolTip(tip), this); // subtitles and errors are data
        // Handled here in every case, so Qt's default tooltip handling does not run.
        return true;
    }
    return QWidget::event(event);
}

void LibraryCard::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Qt can send another show event without a hide this class acted on; the flag keeps display
    // from being reported twice.
    if (shown_) return;
    shown_ = true;
    browser().display(*row_, true);
}

void LibraryCard::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    if (!shown_) return;
    shown_ = false;
    // The card comes back with its poster, not with the frame it was last scrubbed to.
    scrub_ = {};
    browser().display(*row_, false);
}

// Paints from back to front: the picture or its placeholder, then the pill, badge and scrub bar,
// all clipped to the rounded corners; after that the border and focus ring, and last the text.
void LibraryCard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const double scale = devicePixelRatioF();
    const QRectF frame = picture();
    const QPainterPath clip = rounded(frame, StudioRadius::panel);
    const bool opaque = false; // the platform has no Reduce Transparency setting to read
    const QColor badgeFill = opaque ? QColor(0, 0, 0) : QColor(0, 0, 0, 204);

    painter.save();
    painter.setClipPath(clip);
    // Stays visible beside images that are not 16:9.
    painter.fillRect(frame, Qt::black);
    if (const auto& preview = row_->preview()) {
        const QImage* image = &preview->poster;
        // Without a scrub, or with no frames, the poster stays chosen.
        if (auto at = scrub_.index(static_cast<int>(preview->frames.size()))) image = &preview->frames[static_cast<std::size_t>(*at)];
        if (!image->isNull()) {
            // Fits the whole image without cropping: a square one in a picture of 320 by 180
            // becomes 180 by 180, with 70 of black on each side.
            QSizeF fitted = QSizeF(image->size()).scaled(frame.size(), Qt::KeepAspectRatio);
            QRectF target(frame.center() - QPointF(fitted.width() / 2, fitted.height() / 2), fitted);
            painter.drawImage(target, *image);
        }
    } else {
        painter.fillRect(frame, Theme::raised.in(this));
        if (const auto& error = row_->error()) {
            QColor secondary = Theme::secondary.in(this);
            QRectF icon(frame.center().x() - 10, frame.center().y() - 26, 20, 20);
            StudioSymbols::paint(painter, icon, QStringLiteral("exclamationmark.triangle"), 16, StudioWeight::regular,
                                 Theme::danger.in(this), scale);
            painter.setFont(velbo::font(StudioTextStyle::caption));
            painter.setPen(secondary);
            // Leaves 16 at each side, starts 6 below the icon and ends 6 above the picture's lower
            // edge.
            QRectF text(frame.left() + 16, icon.bottom() + 6, frame.width() - 32, frame.bottom() - icon.bottom() - 12);
            painter.drawText(text, Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, qt(*error));
        } else {
            // A still spinner: the picture never animates.
            QPen pen(Theme::secondary.in(this), 2);
            pen.setCapStyle(Qt::RoundCap);
            painter.setPen(pen);
            QRectF ring(frame.center() - QPointF(8, 8), QSizeF(16, 16));
            // Qt counts arcs in sixteenths of a degree, and a negative span runs clockwise: from
            // the top through 270 degrees, leaving the upper left quarter open.
            painter.drawArc(ring, 90 * 16, -270 * 16);
        }
    }
    if (current()) {
        QFont caption = velbo::font(StudioTextStyle::caption);
        QFontMetricsF metrics(caption);
        QString label = QStringLiteral("当前工程");
        // From the left: 8 of margin, a dot of 6, a gap of 5, the label and 8 of margin. The label
        // below therefore starts at 19.
        QRectF pill(frame.left() + 8, frame.top() + 8, 8 + 6 + 5 + metrics.horizontalAdvance(label) + 8, metrics.height() + 8);
        painter.setPen(Qt::NoPen);
        painter.setBrush(badgeFill);
        painter.drawRoundedRect(pill, pill.height() / 2, pill.height() / 2);
        painter.setBrush(Theme::accent.in(this));
        painter.drawEllipse(QRectF(pill.left() + 8, pill.center().y() - 3, 6, 6));
        painter.setPen(Qt::white);
        painter.setFont(caption);
        painter.drawText(QRectF(pill.left() + 19, pill.top(), pill.width() - 19, pill.height()), Qt::AlignVCenter, label);
    }
    if (auto text = badge()) {
        QFont caption = studioMonospacedFont(spec(StudioTextStyle::caption).size);
        QFontMetricsF metrics(caption);
        QSizeF size(metrics.horizontalAdvance(qt(*text)) + 12, metrics.height() + 6);
        // The scrub time sits at the left and the whole duration at the right, so the place tells
        // them apart.
        bool leading = scrubTime().has_value();
        QRectF box(leading ? frame.left() + 8 : frame.right() - 8 - size.width(), frame.bottom() - 8 - size.height(),
                   size.width(), size.height());
        painter.setPen(Qt::NoPen);
        painter.setBrush(badgeFill);
        painter.drawRoundedRect(box, StudioRadius::badge, StudioRadius::badge);
        painter.setPen(Qt::white);
        painter.setFont(caption);
        painter.drawText(box, Qt::AlignCenter, qt(*text));
    }
    if (scrubTime() && scrub_.fraction) {
        // At least 2 wide, so that a scrub at the very left still shows a mark.
        painter.fillRect(QRectF(frame.left(), frame.bottom() - 3, std::max(frame.width() * *scrub_.fraction, 2.0), 3),
                         Theme::accent.in(this));
    }
    // Lifts the clip, since the text lies below the picture and would otherwise be cut away.
    painter.restore();

    // The border inside the edge: one device pixel at rest, one point while hovered.
    painter.setBrush(Qt::NoBrush);
    // At a scale of 2 the resting line is 0.5 wide, which makes one device pixel.
    const double line = hover() ? 1 : 1 / std::max(scale, 1.0);
    painter.setPen(QPen(hover() ? Theme::secondary.in(this) : Theme::hairline.in(this), line));
    // A pen straddles its path, so moving the path in by half the line keeps the stroke inside the
    // picture. The radius shrinks by as much to keep the corners parallel.
    painter.drawPath(rounded(frame.adjusted(line / 2, line / 2, -line / 2, -line / 2), StudioRadius::panel - line / 2));
    if (focused()) {
        painter.setPen(QPen(Theme::accentInk.in(this), 2));
        painter.drawPath(rounded(frame.adjusted(-3, -3, 3, 3), StudioRadius::panel + 3));
    }

    // The three lines.
    double y = frame.bottom() + 6 + 3;
    QFont titleFont = velbo::font(StudioTextStyle::title);
    QFontMetricsF titleMetrics(titleFont);
    // The status is measured and drawn first because the name gets what is left: on a card 260
    // wide, a status of 60 and a gap of 6 leave 194, and a longer name is elided.
    double statusWidth = 0;
    if (auto text = status()) {
        QFont caption = velbo::font(StudioTextStyle::caption);
        statusWidth = QFontMetricsF(caption).horizontalAdvance(qt(*text));
        painter.setFont(caption);
        painter.setPen(row_->error() ? Theme::danger.in(this) : row_->building() ? Theme::accentInk.in(this) : Theme::secondary.in(this));
        painter.drawText(QRectF(width() - statusWidth, y, statusWidth, titleMetrics.height()), Qt::AlignVCenter | Qt::AlignRight, qt(*text));
        statusWidth += 6;
    }
    painter.setFont(titleFont);
    painter.setPen(Theme::text.in(this));
    QString name = titleMetrics.elidedText(qt(row_->item().name()), Qt::ElideRight, width() - statusWidth);
    painter.drawText(QRectF(0, y, width() - statusWidth, titleMetrics.height()), Qt::AlignVCenter | Qt::AlignLeft, name);
    y += titleMetrics.height() + 6;
    // One elided line across the card, moving y past it.
    auto textLine = [&](StudioTextStyle style, const QColor& colour, const std::string& text) {
        QFont font = velbo::font(style);
        QFontMetricsF metrics(font);
        painter.setFont(font);
        painter.setPen(colour);
        painter.drawText(QRectF(0, y, width(), metrics.height()), Qt::AlignVCenter | Qt::AlignLeft,
                         metrics.elidedText(qt(text), Qt::ElideRight, width()));
        y += metrics.height() + 6;
    };
    textLine(StudioTextStyle::control, Theme::secondary.in(this), subtitle());
    textLine(StudioTextStyle::caption, Theme::tertiary.in(this), details());
}

} // namespace velbo
