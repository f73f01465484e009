#pragma once

#include "StudioTween.hpp"

#include <QSet>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <optional>

namespace velbo {

class StudioButton;

// Picks one value out of a short list: text segments on a raised capsule, with a
// smaller capsule behind the selected one that slides to a new selection. When the row
// does not fit its width the same choice is a pop-up menu. With keyboard focus the
// arrow keys move the selection in their direction on screen, skipping disabled
// options, without wrapping. The selection belongs to the caller: a value outside the
// options highlights nothing.
class StudioSegmentedControl : public QWidget {
    Q_OBJECT
public:
    using Label = std::function<QString(const QString&)>;

    StudioSegmentedControl(const QString& title, const QStringList& options, const QString& selection,
                           const QSet<QString>& disabled = {}, bool equalWidth = true, Label label = {},
                           QWidget* parent = nullptr);

    const QString& title() const { return title_; }
    const QStringList& options() const { return options_; }
    const QSet<QString>& disabledOptions() const { return disabled_; }
    bool equalWidth() const { return equalWidth_; }
    const QString& selection() const { return selection_; }
    QString label(const QString& option) const { return label_ ? label_(option) : option; }

    void setSelection(const QString& selection);
    void setOptions(const QStringList& options);
    void setDisabledOptions(const QSet<QString>& disabled);

    // Whether the menu stands in for the row at the current width.
    bool showsMenu() const { return showsMenu_; }
    StudioButton* menuButton() const { return menuButton_; }

    // The ideal width of the padded row: every segment at its ideal width (all at the
    // widest when equal), plus 2 points each side.
    static double rowIdealWidth(const QList<double>& segmentWidths, bool equalWidth);
    double rowIdealWidth() const;
    // The ideal width of one segment: its label plus 8 points each side.
    double segmentIdealWidth(const QString& option) const;

    // Segment frames in widget coordinates, in option order (mirrored right to left).
    QList<QRectF> segmentFrames() const;

    // An arrow key on the focused row: whether it is handled and the selection after it.
    struct Arrow {
        bool handled;
        QString selection;
    };
    static Arrow arrow(const QStringList& options, const QSet<QString>& disabled, const QString& selection,
                       bool rightArrow, bool rightToLeft, bool enabled);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    void selectionChanged(const QString& selection);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void choose(const QString& option);
    void rebuildMenu();
    void relayout(bool animate);
    void updateFocusPolicy();
    int segmentAt(const QPointF& point) const;
    bool choosable(const QString& option) const;
    QRectF rowRect() const;

    QString title_;
    QStringList options_;
    QSet<QString> disabled_;
    bool equalWidth_;
    Label label_;
    QString selection_;
    bool showsMenu_ = false;
    int pressed_ = -1;
    StudioButton* menuButton_;
    StudioTween capsule_;
    bool capsuleShown_ = false;
};

} // namespace velbo
