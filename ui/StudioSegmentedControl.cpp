/*
 * Shows options as a row of segments, or as a button with a menu when the control is narrower than
 * the row's ideal width. relayout() makes that choice and moves the selection capsule, and
 * segmentFrames() gives the geometry shared by painting, hit testing and the accessibility
 * interfaces. Clicks, arrow keys, menu actions and assistive presses end in choose(), which brings
 * the state up to date before it emits selectionChanged. Frames are computed on demand from the
 * options and the current size, so after a change of either relayout() has to run to settle the
 * mode and the capsule.
 */
#include "StudioSegmentedControl.hpp"

#include "EqualSegments.hpp"
#include "StudioAccessibility.hpp"
#include "StudioButton.hpp"
#include "StudioFocusRing.hpp"
#include "StudioPopup.hpp"
#include "StudioRuzodi.hpp"
#include "StudioShape.hpp"
#include "StudioTextStyle.hpp"
#include "Theme.hpp"

#include <QAccessibleWidget>
#include <QActionGroup>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QPointer>

#include <cmath>

namespace velbo {

namespace {

// The first is the gap between the plate's edge and its segments, the second the space on each
// side of a label within its segment. Measuring and painting both use them, so they have to change
// together.
constexpr double rowPadding = 2;
constexpr double segmentPadding = 8;

// Ideal widths are measured with this font, and the constructor sets the same one on the control
// for painting.
QFont segmentFont() { return studioSystemFont(11); }

// One segment as assistive technologies see it: a radio button of the row.
class SegmentAccessible : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    // Holds an index rather than the option itself, so the name and state follow the control's
    // current options. The control is held weakly, because an assistive technology may keep the
    // interface longer than the control lives.
    SegmentAccessible(StudioSegmentedControl* control, int index) : control_(control), index_(index) {}

    bool isValid() const override { return control_ && index_ < control_->options().size(); }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return control_ ? control_->window()->windowHandle() : nullptr; }
    QAccessibleInterface* parent() const override { return QAccessible::queryAccessibleInterface(control_.data()); }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessible::Role role() const override { return QAccessible::RadioButton; }
    void setText(QAccessible::Text, const QString&) override {}

    QString option() const { return isValid() ? control_->options().at(index_) : QString(); }

    QString text(QAccessible::Text t) const override {
        return t == QAccessible::Name && isValid() ? control_->label(option()) : QString();
    }

    QRect rect() const override {
        if (!isValid()) return {};
        // Segment frames can be fractional; the aligned rectangle is the smallest whole one that
        // contains the frame.
        QRect local = control_->segmentFrames().value(index_).toAlignedRect();
        return QRect(control_->mapToGlobal(local.topLeft()), local.size());
    }

    QAccessible::State state() const override {
        QAccessible::State s;
        if (!isValid()) {
            s.invalid = true;
            return s;
        }
        s.checkable = true;
        s.checked = control_->selection() == option();
        s.disabled = !control_->isEnabled() || control_->disabledOptions().contains(option());
        // While the menu stands in, the segments are not drawn, so they are reported as invisible.
        s.invisible = control_->showsMenu() || !control_->isVisible();
        return s;
    }

    void* interface_cast(QAccessible::InterfaceType type) override {
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this) : nullptr;
    }
    QStringList actionNames() const override { return {pressAction()}; }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }
    void doAction(const QString& name) override {
        // choose() does not look at disabled options, so a press on one has to be refused here.
        if (name != pressAction() || state().disabled) return;
        control_->setSelection(option());
    }

private:
    QPointer<StudioSegmentedControl> control_;
    int index_;
};

// The row as a radio group titled by the control; the menu, when it stands in, is the
// control's one child.
class SegmentedAccessible : public QAccessibleWidget {
public:
    explicit SegmentedAccessible(StudioSegmentedControl* control) : QAccessibleWidget(control, QAccessible::Grouping) {}
    // The segments are registered with Qt separately from this interface, so they have to be
    // removed here.
    ~SegmentedAccessible() override { clear(); }

    // The cast holds because factory() creates this interface for a StudioSegmentedControl and
    // nothing else.
    StudioSegmentedControl* control() const { return static_cast<StudioSegmentedControl*>(widget()); }

    QString text(QAccessible::Text t) const override {
        return t == QAccessible::Name ? control()->title() : QAccessibleWidget::text(t);
    }

    int childCount() const override {
        // In row mode the count is that of the options, which keeps the hidden menu button out of
        // it.
        return control()->showsMenu() ? QAccessibleWidget::childCount() : static_cast<int>(control()->options().size());
    }

    QAccessibleInterface* child(int index) const override {
        if (control()->showsMenu()) return QAccessibleWidget::child(index);
        if (index < 0 || index >= control()->options().size()) return nullptr;
        // Segments are created on the first request and kept until the number of options changes.
        // Options replaced by as many others need no new interfaces, since each segment looks its
        // option up by index.
        if (segments_.size() != control()->options().size()) {
            clear();
            for (int i = 0; i < control()->options().size(); ++i) {
                auto* segment = new SegmentAccessible(control(), i);
                // The segment has no QObject through which Qt could find it, so it is registered
                // by hand.
                QAccessible::registerAccessibleInterface(segment);
                segments_.append(segment);
            }
        }
        return segments_.at(index);
    }

    int indexOfChild(const QAccessibleInterface* child) const override {
        if (control()->showsMenu()) return QAccessibleWidget::indexOfChild(child);
        // Compares pointers against the segments made so far, so before child() has created them
        // the answer is -1.
        for (int i = 0; i < segments_.size(); ++i)
            if (segments_.at(i) == child) return i;
        return -1;
    }

private:
    void clear() const {
        // Deleting by id also takes the entry out of Qt's registry; a plain delete would leave it
        // pointing at freed memory.
        for (QAccessibleInterface* segment : segments_)
            QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(segment));
        segments_.clear();
    }

    mutable QList<QAccessibleInterface*> segments_;
};

QAccessibleInterface* factory(const QString&, QObject* object) {
    if (auto* control = qobject_cast<StudioSegmentedControl*>(object)) return new SegmentedAccessible(control);
    return nullptr;
}

} // namespace

StudioSegmentedControl::StudioSegmentedControl(const QString& title, const QStringList& options,
                                               const QString& selection, const QSet<QString>& disabled,
                                               bool equalWidth, Label label, QWidget* parent)
    : QWidget(parent), title_(title), options_(options), disabled_(disabled), equalWidth_(equalWidth),
      label_(std::move(label)), selection_(selection), capsule_(this, QRectF()) {
    StudioAccessibility::installFactory(factory);
    setFont(segmentFont());
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);

    // The button has to exist before rebuildMenu() fills its menu. It stays hidden until
    // relayout(), first run by a resize event, finds the row too wide.
    menuButton_ = new StudioButton(StudioButtonStyle(StudioButtonStyle::Variant::secondary, StudioControlSize::sm), this);
    menuButton_->setTrailingSymbol(StudioButton::Symbol{QStringLiteral("chevron.down"), 9, StudioWeight::medium});
    menuButton_->setAccessibleName(title_);
    // setMenu() does not take ownership, so the button is made the menu's parent.
    auto* menu = new QMenu(menuButton_);
    StudioPopup::dress(menu, menuButton_);
    // A pop-up is a window of its own: let it take the control's appearance.
    menu->setAttribute(Qt::WA_WindowPropagation);
    menuButton_->setMenu(menu);
    menuButton_->hide();
    rebuildMenu();
    updateFocusPolicy();
}

// Takes the same path as a click, so a changed value emits selectionChanged here too. Neither
// membership in the options nor the disabled set is checked.
void StudioSegmentedControl::setSelection(const QString& selection) { choose(selection); }

void StudioSegmentedControl::setOptions(const QStringList& options) {
    if (options == options_) return;
    // The selection is kept even when the new options lack it: the capsule then disappears and the
    // menu button shows the title. relayout() comes before updateFocusPolicy() because it settles
    // whether the menu stands in, which the policy reads.
    options_ = options;
    rebuildMenu();
    updateGeometry();
    relayout(false);
    updateFocusPolicy();
}

void StudioSegmentedControl::setDisabledOptions(const QSet<QString>& disabled) {
    if (disabled == disabled_) return;
    // Disabling an option does not alter its width, so a repaint is enough and no new layout is
    // needed.
    disabled_ = disabled;
    rebuildMenu();
    updateFocusPolicy();
    update();
}

bool StudioSegmentedControl::choosable(const QString& option) const { return !disabled_.contains(option); }

// Disabled options are accepted; the mouse, arrow and accessibility paths filter them out
// beforehand, and a disabled menu action does not trigger. The signal comes last, so a listener
// that reads the control finds the new selection, menu and capsule target.
void StudioSegmentedControl::choose(const QString& option) {
    if (option == selection_) return;
    selection_ = option;
    rebuildMenu();
    relayout(true);
    if (QAccessible::isActive()) {
        QAccessibleEvent event(this, QAccessible::Selection);
        // An option that is not in the list gives -1, which makes the event refer to the control
        // itself.
        event.setChild(static_cast<int>(options_.indexOf(option)));
        QAccessible::updateAccessibility(&event);
    }
    emit selectionChanged(option);
}

// Starts again from an empty menu, so check marks, enabled states and labels cannot drift from the
// fields. It has to run after any change to the options, the disabled set or the selection.
void StudioSegmentedControl::rebuildMenu() {
    QMenu* menu = menuButton_->menu();
    menu->clear();
    auto* group = new QActionGroup(menu);
    group->setExclusive(true);
    for (const QString& option : options_) {
        QAction* action = menu->addAction(label(option));
        action->setCheckable(true);
        action->setChecked(option == selection_);
        action->setEnabled(choosable(option));
        group->addAction(action);
        // The option is captured by value, because the loop's reference would not outlive the loop
        // safely.
        connect(action, &QAction::triggered, this, [this, option] { choose(option); });
    }
    menuButton_->setText(options_.contains(selection_) ? label(selection_) : title_);
}

double StudioSegmentedControl::segmentIdealWidth(const QString& option) const {
    // Rounding up leaves room for the label's last fraction: 31.2 points become 32, and the
    // padding makes 48.
    return std::ceil(QFontMetricsF(segmentFont()).horizontalAdvance(label(option))) + 2 * segmentPadding;
}

// Natural segments are added up: widths of 48 and 40 give 88, and the row padding on both sides
// makes 92. For equal segments EqualSegments gives the width, with none proposed to it.
double StudioSegmentedControl::rowIdealWidth(const QList<double>& segmentWidths, bool equalWidth) {
    double natural = 0;
    if (equalWidth) natural = EqualSegments::sizeThatFits(segmentWidths, std::nullopt).width();
    else
        for (double w : segmentWidths) natural += w;
    return natural + 2 * rowPadding;
}

double StudioSegmentedControl::rowIdealWidth() const {
    QList<double> widths;
    for (const QString& option : options_) widths.append(segmentIdealWidth(option));
    return rowIdealWidth(widths, equalWidth_);
}

QSize StudioSegmentedControl::sizeHint() const {
    if (options_.isEmpty()) return {0, 0};
    return {static_cast<int>(std::ceil(rowIdealWidth())), static_cast<int>(EqualSegments::height + 2 * rowPadding)};
}

QSize StudioSegmentedControl::minimumSizeHint() const {
    if (options_.isEmpty()) return {0, 0};
    QSize row = sizeHint();
    // Allowing the button's width lets a layout squeeze the control below the row's ideal width.
    // With the row's own width as minimum, a layout would hold the control too wide for the menu
    // to take over.
    return {std::min(row.width(), menuButton_->sizeHint().width()), row.height()};
}

QRectF StudioSegmentedControl::rowRect() const {
    double h = EqualSegments::height + 2 * rowPadding;
    double top = std::floor((height() - h) / 2);
    // An equal-width row fills the control. A natural one keeps its own width and is centred on a
    // whole point: a 93-point row in 200 starts at 53, not 53.5.
    if (equalWidth_) return QRectF(0, top, width(), h);
    double w = std::ceil(rowIdealWidth());
    return QRectF(std::floor((width() - w) / 2), top, w, h);
}

QList<QRectF> StudioSegmentedControl::segmentFrames() const {
    QList<QRectF> frames;
    if (options_.isEmpty()) return frames;
    QRectF inner = rowRect().adjusted(rowPadding, rowPadding, -rowPadding, -rowPadding);
    if (equalWidth_) {
        // The device scale goes into the layout, so the frames depend on the screen as well as on
        // the width.
        EqualSegments layout{StudioShape::deviceScale(devicePixelRatioF())};
        for (auto [left, right] : layout.place(inner.left(), inner.width(), static_cast<int>(options_.size())))
            frames.append(QRectF(left, inner.top(), right - left, inner.height()));
    } else {
        double x = inner.left();
        for (const QString& option : options_) {
            double w = segmentIdealWidth(option);
            frames.append(QRectF(x, inner.top(), w, inner.height()));
            x += w;
        }
    }
    // Mirrors positions but keeps the list in option order, so an index means the same option in
    // both directions. With an inner row from 2 to 102, a frame from 2 to 42 moves to 62 to 102.
    if (layoutDirection() == Qt::RightToLeft)
        for (QRectF& frame : frames) frame.moveLeft(inner.left() + inner.right() - frame.right());
    return frames;
}

void StudioSegmentedControl::relayout(bool animate) {
    // At exactly the ideal width the row still shows. Without options there is neither a row nor a
    // menu.
    bool menu = !options_.isEmpty() && width() < rowIdealWidth();
    if (menu != showsMenu_) {
        showsMenu_ = menu;
        updateFocusPolicy();
    }
    menuButton_->setVisible(showsMenu_);
    if (showsMenu_) {
        QSize hint = menuButton_->sizeHint();
        // The button never grows past the control; a longer label has to make do with the space
        // there is. It sits at the leading edge, which is the right one in a right-to-left layout.
        int w = std::min(hint.width(), width());
        int x = layoutDirection() == Qt::RightToLeft ? width() - w : 0;
        menuButton_->setGeometry(x, (height() - hint.height()) / 2, w, hint.height());
    }
    qsizetype index = options_.indexOf(selection_);
    bool shown = index >= 0;
    if (shown) {
        QRectF frame = segmentFrames().at(index);
        // The capsule slides only from a segment it was already shown on. When it appears anew
        // there is no meaningful starting place, so it goes straight to its frame.
        bool slide = animate && capsuleShown_;
        capsule_.moveTo(frame, slide ? StudioRuzodi::change(StudioAccessibility::shared().reduceRuzodi()) : nullptr);
    }
    // Stored after the move, because the slide decision above needs the previous value.
    capsuleShown_ = shown;
    update();
}

void StudioSegmentedControl::updateFocusPolicy() {
    bool any = false;
    for (const QString& option : options_) any = any || choosable(option);
    // The control takes focus for its arrow keys, so it drops out when they could do nothing: when
    // it is disabled, has no choosable option or shows the menu.
    setFocusPolicy(isEnabled() && any && !showsMenu_ ? Qt::StrongFocus : Qt::NoFocus);
}

// Gives -1 for the padding around the segments. A rectangle contains its edges, so a point on the
// border between two segments goes to the one with the lower index.
int StudioSegmentedControl::segmentAt(const QPointF& point) const {
    QList<QRectF> frames = segmentFrames();
    for (int i = 0; i < frames.size(); ++i)
        if (frames.at(i).contains(point)) return i;
    return -1;
}

StudioSegmentedControl::Arrow StudioSegmentedControl::arrow(const QStringList& options, const QSet<QString>& disabled,
                                                            const QString& selection, bool rightArrow,
                                                            bool rightToLeft, bool enabled) {
    // A selection outside the options has no neighbour to move to, so the key is left unhandled.
    qsizetype index = options.indexOf(selection);
    if (!enabled || index < 0) return {false, selection};
    // Right moves forward in a left-to-right row and backward in a right-to-left one, and left
    // does the reverse.
    int step = rightArrow == !rightToLeft ? 1 : -1;
    // Disabled options are stepped over: with A, B and C, B disabled and A selected, forward gives
    // C. From C the loop ends without a find, and the key still counts as handled with the
    // selection unchanged, so it does not travel on to a parent.
    for (qsizetype i = index + step; i >= 0 && i < options.size(); i += step)
        if (!disabled.contains(options.at(i))) return {true, options.at(i)};
    return {true, selection};
}

void StudioSegmentedControl::paintEvent(QPaintEvent*) {
    // In menu mode the button is a child widget and paints itself.
    if (options_.isEmpty() || showsMenu_) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled()) painter.setOpacity(0.45);

    QRectF row = rowRect();
    painter.fillPath(StudioShape::capsule(row), Theme::raised.in(this));
    QList<QRectF> frames = segmentFrames();
    if (capsuleShown_) {
        // At rest the capsule sits on its segment as laid out now (also after a move to a
        // screen of another scale); while sliding it follows the animation.
        qsizetype index = options_.indexOf(selection_);
        QRectF capsule = capsule_.running() || index < 0 ? capsule_.value().toRectF() : frames.at(index);
        painter.fillPath(StudioShape::capsule(capsule), Theme::activeFill.in(this));
    }

    QFontMetricsF fm(font());
    for (int i = 0; i < options_.size(); ++i) {
        const QString& option = options_.at(i);
        QRectF text = frames.at(i).adjusted(segmentPadding, 0, -segmentPadding, 0);
        painter.save();
        // Opacities multiply, so a disabled option in a disabled control is drawn at 0.45 times
        // 0.45, about 0.2.
        if (!choosable(option)) painter.setOpacity(painter.opacity() * 0.45);
        else if (i == pressed_) painter.setOpacity(painter.opacity() * 0.7);
        painter.setPen((option == selection_ ? Theme::accentInk : Theme::secondary).in(this));
        painter.drawText(text, Qt::AlignCenter, fm.elidedText(label(option), Qt::ElideRight, text.width()));
        painter.restore();
    }
    // The path lies 1 point inside the row and the pen is 2 wide, so the line covers the row's
    // outer 2 points and is not cut off at the widget's edge.
    if (StudioFocusRing::keyboardFocus(this))
        painter.strokePath(StudioShape::capsule(row.adjusted(1, 1, -1, -1)), QPen(Theme::accentInk.in(this), 2));
}

void StudioSegmentedControl::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The capsule jumps with its segment here; a slide would lag behind the resizing.
    relayout(false);
}

void StudioSegmentedControl::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::EnabledChange) updateFocusPolicy();
    if (event->type() == QEvent::LayoutDirectionChange) relayout(false);
}

void StudioSegmentedControl::keyPressEvent(QKeyEvent* event) {
    if (event->key() != Qt::Key_Left && event->key() != Qt::Key_Right) return QWidget::keyPressEvent(event);
    // An ignored key event goes on to the parent widget.
    if (showsMenu_) return event->ignore();
    Arrow result = arrow(options_, disabled_, selection_, event->key() == Qt::Key_Right,
                         layoutDirection() == Qt::RightToLeft, isEnabled());
    if (!result.handled) return event->ignore();
    event->accept();
    // At the end of the row the selection comes back unchanged, and choose() returns without a
    // signal.
    choose(result.selection);
}

void StudioSegmentedControl::mousePressEvent(QMouseEvent* event) {
    int i = showsMenu_ ? -1 : segmentAt(event->position());
    // A press on a disabled segment, on the padding or with another button does not start a click.
    if (event->button() != Qt::LeftButton || i < 0 || !choosable(options_.at(i))) return QWidget::mousePressEvent(event);
    // Held until the release, and meanwhile the label is drawn dimmed as feedback.
    pressed_ = i;
    event->accept();
    update();
}

void StudioSegmentedControl::mouseReleaseEvent(QMouseEvent* event) {
    if (pressed_ < 0) return QWidget::mouseReleaseEvent(event);
    int i = pressed_;
    // Reset before choose(), so a listener of selectionChanged does not find the press still going
    // on.
    pressed_ = -1;
    event->accept();
    update();
    // Releasing elsewhere cancels the click. The match also shows that the index still lies within
    // the options, should they have been replaced by fewer during the press.
    if (segmentAt(event->position()) == i) choose(options_.at(i));
}

} // namespace velbo
