#pragma once

#include <QWidget>

class QLineEdit;

namespace velbo {

class StudioButton;
class StudioFocusRing;

// The Studio's one-line search box: a magnifier, a borderless text field and, while
// there is text, a clear button, on a raised rounded plate 28 points high, with an
// accent ring outside the plate while the field has keyboard focus. The caller reads
// the text as it changes and may focus the field (from a shortcut, say).
class StudioSearchField : public QWidget {
    Q_OBJECT
public:
    StudioSearchField(const QString& title, const QString& prompt, QWidget* parent = nullptr);

    QString text() const;
    void setText(const QString& text);

    // Whether the text field has keyboard focus; setting it true moves focus there.
    bool fieldFocus() const;
    void setFieldFocus(bool focus);

    QLineEdit* lineEdit() const { return edit_; }
    StudioButton* clearButton() const { return clear_; }
    StudioFocusRing* focusRing() const { return ring_; }

    static constexpr double plateHeight = 28;
    static constexpr double plateRadius = 6;

signals:
    void textChanged(const QString& text);
    void fieldFocusChanged(bool focus);

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void applyPalette();

    QLineEdit* edit_;
    StudioButton* clear_;
    StudioFocusRing* ring_ = nullptr;
};

} // namespace velbo
