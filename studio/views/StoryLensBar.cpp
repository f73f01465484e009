/*
 * Shows which story nodes belong to the chosen lens and lets the user switch lens, step between
 * matches or click a spot in the film. The owner pushes a full state in; the bar copies what it
 * needs, refreshes menu, counter and buttons, and repaints the strip. User actions change nothing
 * here: they go out through the two callbacks, and the display follows with the next state. The
 * strip reads the bar's copies directly and relies on a revision number to know when its cached
 * ticks are stale.
 */
#include "StoryLensBar.hpp"

#include "ui/StudioSymbols.hpp"
#include "ui/StudioButton.hpp"
#include "ui/StudioButtonStyle.hpp"
#include "ui/StudioLabel.hpp"
#include "ui/StudioPopup.hpp"
#include "ui/StudioTextStyle.hpp"
#include "ui/Theme.hpp"
#include "ui/ToolButton.hpp"

#include <QBoxLayout>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace velbo {

namespace {

constexpr double stripPadding = 5;

// Keeps a mark wholly inside the canvas: on a canvas 200 wide, a mark 2 wide centred on the film's
// end would begin at 199 and is moved back to 198.
QRectF tick(double x, double y, double width, double height, double canvas) {
    return {std::min(std::max(x, 0.0), canvas - width), y, width, height};
}

} // namespace

// The film-wide strip of node ticks; a click jumps to the nearest node of the lens.
class StoryLensStrip : public QWidget {
public:
    explicit StoryLensStrip(StoryLensBar* bar) : QWidget(bar), bar_(bar) {
        setFixedHeight(20);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        double d = bar_->state_.duration;
        // Written as a negation so that a NaN duration is turned away along with zero and negative
        // ones, before the divisions below.
        if (!(d > 0)) return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.translate(stripPadding, 0);
        double w = width() - 2 * stripPadding, m = height() / 2.0;
        auto round = [&](QPainter& onto, QRectF r, double radius, const ThemeColor& color) {
            QPainterPath path;
            path.addRoundedRect(r, radius, radius);
            onto.fillPath(path, color.in(this));
        };
        // The ticks change with the lens, not with the playhead: drawn once into a layer.
        Key key{size(), devicePixelRatioF(), Theme::appearance(this), bar_->ticksRevision_};
        if (key != key_) {
            key_ = key;
            // The pixmap is sized in device pixels and told its ratio, so drawing stays in widget
            // units: a strip of 200 by 20 at scale 2 gets 400 by 40 pixels.
            ticks_ = QPixmap((QSizeF(size()) * key.scale).toSize());
            ticks_.setDevicePixelRatio(key.scale);
            ticks_.fill(Qt::transparent);
            QPainter layer(&ticks_);
            layer.setRenderHint(QPainter::Antialiasing);
            layer.translate(stripPadding, 0);
            layer.fillRect(QRectF(0, m, w, 1), Theme::hairline.in(this));
            // Subtracting half the mark's width centres it on its time. Matches are drawn
            // afterwards, taller and in another colour, so they cover the plain tick of the same
            // node.
            for (const auto& node : bar_->nodes_) round(layer, tick(w * node.at / d - 0.75, m - 2.5, 1.5, 5, w), 0.75, Theme::quaternary);
            for (const auto& node : bar_->matches_) round(layer, tick(w * node.at / d - 1, m - 5.5, 2, 11, w), 1, Theme::voice);
        }
        // The layer already contains the padding, so the painter's own shift is undone here;
        // otherwise the ticks would sit 5 too far right of the playhead.
        painter.drawPixmap(QPointF(-stripPadding, 0), ticks_);
        round(painter, tick(w * bar_->state_.current.time() / d - 1.5, m - 9, 3, 18, w), 1.5, Theme::accentInk);
    }
    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() != Qt::LeftButton) return;
        double w = width() - 2 * stripPadding;
        // The padding is taken off so that the click is measured in the same coordinates as the
        // ticks. The result is a copy, so it stays valid if the callback leads to a new state that
        // replaces matches_.
        auto best = StoryLensBar::nearest(bar_->matches_, event->position().x() - stripPadding, w, bar_->state_.duration);
        if (best) bar_->jump_(*best);
    }

private:
    struct Key {
        QSize size;
        qreal scale = 1;
        Appearance appearance = Appearance::dark;
        // The bar's revision starts at 0 and counts up, so -1 makes the first paint draw the
        // layer.
        int revision = -1;
        bool operator==(const Key&) const = default;
    };
    StoryLensBar* bar_;
    Key key_;
    QPixmap ticks_;
};

StoryLensBar::StoryLensBar(std::function<void(std::optional<Lens>)> choose,
                           std::function<void(const StoryGraph::Node&)> jump, QWidget* parent)
    : QWidget(parent), choose_(std::move(choose)), jump_(std::move(jump)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(9, 5, 9, 6);
    column->setSpacing(3);
    auto* top = new QHBoxLayout;
    top->setSpacing(2);
    column->addLayout(top);

    lensButton_ = new StudioButton(StudioButtonStyle(StudioButtonStyle::Variant::ghost, StudioControlSize::sm), this);
    lensButton_->setLeadingSymbol(StudioButton::Symbol{QStringLiteral("line.3.horizontal.decrease"), 12});
    lensButton_->setTrailingSymbol(StudioButton::Symbol{QStringLiteral("chevron.down"), 9});
    lensButton_->setLabelGap(6);
    studioText(lensButton_, StudioTextStyle::control);
    lensButton_->setToolTip(QStringLiteral("切换分析维度，保留当前播放位置"));
    lensButton_->setAccessibleName(QStringLiteral("分析维度"));
    menu_ = new QMenu(lensButton_);
    StudioPopup::dress(menu_, lensButton_);
    lensButton_->setMenu(menu_);
    top->addWidget(lensButton_);
    top->addStretch(1);

    // The counter and the menu start out empty; setState() fills them.
    counter_ = new StudioLabel({}, this);
    counter_->setFont(studioMonospacedFont(spec(StudioTextStyle::caption).size));
    counter_->setColor(Theme::secondary);
    counter_->setTextFormat(Qt::PlainText);
    top->addWidget(counter_);
    previous_ = new ToolButton(QStringLiteral("chevron.up"), {}, std::nullopt, [this] { step(false); }, this);
    next_ = new ToolButton(QStringLiteral("chevron.down"), {}, std::nullopt, [this] { step(true); }, this);
    top->addWidget(previous_);
    top->addWidget(next_);

    strip_ = new StoryLensStrip(this);
    column->addWidget(strip_);
}

QString StoryLensBar::label(std::optional<Lens> lens) {
    if (!lens) return QStringLiteral("全部节点");
    switch (*lens) {
    case Lens::cognition: return QStringLiteral("认知变化");
    case Lens::thesis: return QStringLiteral("命题观点");
    case Lens::cause: return QStringLiteral("问题因果");
    case Lens::expectation: return QStringLiteral("预期悬念");
    case Lens::emotion: return QStringLiteral("情绪立场");
    case Lens::object: return QStringLiteral("对象状态");
    case Lens::expression: return QStringLiteral("视听表达");
    case Lens::rhythm: return QStringLiteral("节奏密度");
    }
    return {};
}

std::optional<StoryGraph::Node> StoryLensBar::nearest(const std::vector<StoryGraph::Node>& matches, double x,
                                                      double width, double duration) {
    if (matches.empty()) return std::nullopt;
    // Turns the position into seconds, with a width of at least 1 to avoid dividing by zero. A
    // click at 50 of 200 in a film of 120 seconds gives 30; matches at 20 and 40 are then equally
    // far, and the strict comparison below keeps the one listed first.
    double t = x * duration / std::max(width, 1.0);
    const StoryGraph::Node* best = &matches.front();
    for (const auto& match : matches)
        if (std::abs(match.at - t) < std::abs(best->at - t)) best = &match;
    return *best;
}

// The path must not be null, while a missing graph counts as having no nodes. Both are needed only
// during this call.
void StoryLensBar::setState(const State& state) {
    std::vector<StoryGraph::Node> nodes = state.graph ? state.graph->nodes : std::vector<StoryGraph::Node>{};
    // Compared before the members are overwritten, since afterwards there would be no difference
    // to see. A mere move of the playhead leaves the revision alone, and the strip reuses its
    // layer.
    if (nodes != nodes_ || state.path->matches != matches_ || state.duration != state_.duration) ++ticksRevision_;
    state_ = state;
    nodes_ = std::move(nodes);
    path_ = *state.path;
    matches_ = path_->matches;
    // Nodes and path have been copied, so the borrowed pointers are dropped and cannot be followed
    // after the caller's objects are gone.
    state_.graph = nullptr;
    state_.path = nullptr;

    QString current = label(state.lens);
    lensButton_->setText(current);
    lensButton_->setAccessibleDescription(current);
    lensButton_->updateGeometry();

    menu_->clear();
    auto option = [&](std::optional<Lens> lens) {
        // A node may carry several lenses and is counted under each, so the counts can add up to
        // more than the total shown for no lens.
        auto count = std::ranges::count_if(nodes_, [&](const StoryGraph::Node& n) {
            return !lens || std::ranges::find(n.lenses, *lens) != n.lenses.end();
        });
        QString text = label(lens) + QStringLiteral("   ") + QString::number(count);
        // Menus read a single ampersand as a shortcut marker; doubled, it appears as a character.
        text.replace(QLatin1Char('&'), QStringLiteral("&&"));
        // One check mark on the chosen item: a checkable item would draw a box on every one.
        QAction* action = lens == state.lens ? menu_->addAction(StudioSymbols::menuIcon("checkmark", this), text)
                                             : menu_->addAction(text);
        action->setEnabled(count > 0);
        connect(action, &QAction::triggered, this, [this, lens] { choose_(lens); });
    };
    // QMenu::addSection draws no title under several styles: a disabled item says it.
    auto section = [&](const QString& title, std::initializer_list<Lens> lenses) {
        menu_->addAction(title)->setEnabled(false);
        for (Lens lens : lenses) option(lens);
    };
    option(std::nullopt);
    menu_->addSeparator();
    section(QStringLiteral("观众"), {Lens::cognition, Lens::expectation, Lens::emotion});
    section(QStringLiteral("创作"), {Lens::thesis, Lens::cause});
    section(QStringLiteral("作品"), {Lens::object, Lens::expression, Lens::rhythm});

    if (path_->position) {
        // The position counts from zero: position 2 among 7 matches reads "3 / 7". Without a
        // position only the number of matches is shown.
        counter_->setText(QStringLiteral("%1 / %2").arg(*path_->position + 1).arg(matches_.size()));
        counter_->setToolTip(QStringLiteral("该维度中的位置"));
    } else {
        counter_->setText(QStringLiteral("%1 处").arg(matches_.size()));
        counter_->setToolTip(QStringLiteral("当前镜头在所选维度之外"));
    }
    previous_->setTitle(QStringLiteral("上一处") + current);
    next_->setTitle(QStringLiteral("下一处") + current);
    // These stay usable when the current row is outside the lens, as long as it has matches.
    previous_->setEnabled(!matches_.empty());
    next_->setEnabled(!matches_.empty());
    strip_->setToolTip(QStringLiteral("全片节点分布 · 点击跳到最近的一处") + current);
    strip_->update();
}

void StoryLensBar::step(bool forward) {
    // There is no path until the first setState(), so stepping before that does nothing.
    if (!path_) return;
    if (auto node = path_->adjacent(state_.current, forward)) jump_(*node);
}

void StoryLensBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Theme::card.in(this));
}

} // namespace velbo
