#pragma once

#include <QList>
#include <QWidget>

namespace velbo {

class StudioButton;
class StudioClampedLabel;
class StudioIcon;

// A full-width banner: an icon, a selectable message of up to four lines (the whole
// text in its tooltip) and trailing action buttons. The information form sits on
// Theme::raised with "info.circle"; the failure form on a danger tint with
// "exclamationmark.triangle.fill".
class StudioMessage : public QWidget {
    Q_OBJECT
public:
    // The actions are restyled as outline buttons of size sm and taken over by the banner.
    StudioMessage(const QString& message, bool failure = false, const QList<StudioButton*>& actions = {},
                  QWidget* parent = nullptr);

    bool failure() const { return failure_; }
    StudioIcon* icon() const { return icon_; }
    StudioClampedLabel* text() const { return text_; }
    const QList<StudioButton*>& actions() const { return actions_; }

    static constexpr int maximumLines = 4;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool failure_;
    StudioIcon* icon_;
    StudioClampedLabel* text_;
    QList<StudioButton*> actions_;
};

} // namespace velbo
