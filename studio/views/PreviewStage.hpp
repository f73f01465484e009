#pragma once

#include "studio/model/EditorActions.hpp"
#include "studio/preview/LayerInfo.hpp"

#include <QRectF>
#include <QWidget>

#include <cstdint>
#include <optional>
#include <vector>

namespace velbo {

class StudioModel;

// The centre of the editor: the frame view fitted into the stage with its aspect and a
// margin that grows with the height, the guides and the selected layer's box over it,
// and clicks that pick a layer (inspector open) or play and pause.
class PreviewStage final : public QWidget {
    Q_OBJECT

public:
    PreviewStage(StudioModel& model, EditorActions actions, QWidget* parent = nullptr);

    struct Fit {
        double scale;   // points per frame pixel
        QRectF picture; // in the stage, centred
    };
    // The picture of `width` × `height` frame pixels in a stage of `stage` points.
    static Fit fit(QSizeF stage, int width, int height);
    // The last layer whose bounds hold the frame pixel, right and bottom edges excluded.
    static std::optional<std::int64_t> pick(const std::vector<LayerInfo>& layers, QPointF pixel);

    // A click at a point of the picture (its own coordinates).
    void click(QPointF point);
    Fit fitted() const;
    QWidget* picture() const { return picture_; }
    QWidget* surface() const { return surface_; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    friend class StagePicture;
    void relayout();

    StudioModel& model_;
    EditorActions actions_;
    QWidget* surface_;
    QWidget* picture_;
};

} // namespace velbo
