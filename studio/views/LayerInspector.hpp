#pragma once

#include <QRectF>
#include <QString>
#include <QWidget>

namespace velbo {

class LazyRows;
class StudioLabel;
struct ProjectInfo;
class StudioModel;

// The layers of the shown frame beside the stage: pick one, see its place and size in
// the project's own pixels. Shares the selection with the stage.
class LayerInspector final : public QWidget {
    Q_OBJECT

public:
    static constexpr int panelWidth = 208;
    explicit LayerInspector(StudioModel& model, QWidget* parent = nullptr);

    // Preview-frame bounds in the project's pixels.
    static QRectF nativeBounds(QRectF bounds, const ProjectInfo& info);
    // A coordinate as shown: whole numbers, halves to even.
    static QString number(double value);

    LazyRows* list() const { return list_; }
    StudioLabel* count() const { return count_; }
    // The details grid, shown with a valid selection.
    QWidget* details() const { return details_; }
    QString detailText() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void refresh(bool rows, bool scroll);
    QWidget* makeRow(int index);

    StudioModel& model_;
    StudioLabel* count_;
    LazyRows* list_;
    QWidget* hairline_;
    QWidget* details_;
    StudioLabel* values_[4];
};

} // namespace velbo
