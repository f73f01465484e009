/*
 * Fits the video frame into the stage and stacks two children of equal geometry: the surface with
 * the frame below, the overlay with guides, selection box and border above. The overlay forwards
 * left clicks to the stage, which divides by the fitted scale to get frame pixels, the unit of the
 * layer bounds; painting the selection multiplies by the same scale. New project info or a new
 * stage size refits both children, while changes of guides, selection, layers or inspector repaint
 * just the overlay.
 */
#include "PreviewStage.hpp"

#include "StageSurface.hpp"
#include "studio/model/StudioModel.hpp"
#include "ui/StudioHairline.hpp"
#include "ui/Theme.hpp"

#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

namespace velbo {

// The picture's overlay: guides, the selection box and the one-pixel border, and the
// picture's clicks. The frame itself is the surface beneath it.
class StagePicture final : public QWidget {
public:
    explicit StagePicture(PreviewStage* stage) : QWidget(stage), stage_(stage) {
        setAttribute(Qt::WA_TranslucentBackground);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        StudioModel& model = stage_->model_;
        double w = width(), h = height();
        if (model.guides()) {
            painter.setRenderHint(QPainter::Antialiasing);
            QPen dashed(QColor(255, 255, 255, 166), 0.75, Qt::CustomDashLine, Qt::FlatCap, Qt::MiterJoin);
            // Qt's dash lengths are in line widths.
            dashed.setDashPattern({5 / 0.75, 5 / 0.75});
            painter.setPen(dashed);
            for (double inset : {0.05, 0.1}) painter.drawRect(QRectF(0, 0, w, h).adjusted(inset * w, inset * h, -inset * w, -inset * h));
            QColor bar(255, 255, 255, 107);
            painter.fillRect(QRectF(w / 3, 0, 0.7, h), bar);
            painter.fillRect(QRectF(0, h / 3, w, 0.7), bar);
            painter.fillRect(QRectF(2 * w / 3, 0, 0.7, h), bar);
            painter.fillRect(QRectF(0, 2 * h / 3, w, 0.7), bar);
        }
        auto selected = model.selected();
        // Nothing here ties the stored selection to the current layer list, so it is range-checked
        // before indexing.
        if (model.inspector() && selected && *selected >= 0 && *selected < static_cast<std::int64_t>(model.layers().size())) {
            double s = stage_->fitted().scale;
            QRectF b = model.layers()[static_cast<std::size_t>(*selected)].bounds;
            QRectF box(s * b.x(), s * b.y(), s * b.width(), s * b.height());
            painter.setRenderHint(QPainter::Antialiasing);
            QColor fill = Theme::accent.in(this);
            fill.setAlphaF(0.08);
            painter.fillRect(box, fill);
            painter.setPen(QPen(Theme::accentInk.in(this), 1.5));
            painter.drawRect(box);
        }
        // One device pixel inside the edge.
        painter.setRenderHint(QPainter::Antialiasing, false);
        double line = StudioHairline::thickness(devicePixelRatioF());
        QPen border(Theme::hairline.in(this), line);
        border.setJoinStyle(Qt::MiterJoin);
        painter.setPen(border);
        // Half a line of inset keeps the whole stroke inside the widget, which would otherwise
        // clip its outer half.
        painter.drawRect(QRectF(line / 2, line / 2, w - line, h - line));
    }
    void mouseReleaseEvent(QMouseEvent* event) override {
        // A release outside the picture does nothing, so dragging off cancels the click.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
            stage_->click(event->position());
    }

private:
    PreviewStage* stage_;
};

PreviewStage::PreviewStage(StudioModel& model, EditorActions actions, QWidget* parent)
    : QWidget(parent), model_(model), actions_(std::move(actions)) {
    surface_ = stageSurface(model, this);
    // Created after the surface, so it stacks above it as the later sibling.
    picture_ = new StagePicture(this);
    connect(&model, &StudioModel::changed, this, [this](StudioModel::Property property) {
        using P = StudioModel::Property;
        if (property == P::info) relayout();
        if (property == P::guides || property == P::selected || property == P::layers || property == P::inspector)
            picture_->update();
    });
}

PreviewStage::Fit PreviewStage::fit(QSizeF stage, int width, int height) {
    // The margin counts both sides. A 1000 × 600 stage caps 30 at 22, leaving 956 × 556; a 1920 ×
    // 1080 frame is then limited by the width: scale 0.498, picture 956 × 537.75 at (22, 31.125).
    double margin = 2 * std::clamp(0.05 * stage.height(), 6.0, 22.0);
    // The lower limits of 1 avoid a division by zero and keep the scale positive in a tiny stage.
    double w = std::max(width, 1), h = std::max(height, 1);
    double scale = std::min(std::max(stage.width() - margin, 1.0) / w, std::max(stage.height() - margin, 1.0) / h);
    QSizeF size(scale * w, scale * h);
    QPointF origin((stage.width() - size.width()) / 2, (stage.height() - size.height()) / 2);
    return {scale, QRectF(origin, size)};
}

std::optional<std::int64_t> PreviewStage::pick(const std::vector<LayerInfo>& layers, QPointF q) {
    // Runs from the end, so of overlapping layers the later one wins. Half-open edges give the
    // point x = 100 to a layer spanning 100 to 200, not to a neighbour ending at 100.
    for (auto i = static_cast<std::int64_t>(layers.size()) - 1; i >= 0; --i) {
        const QRectF& b = layers[static_cast<std::size_t>(i)].bounds;
        if (b.left() <= q.x() && q.x() < b.right() && b.top() <= q.y() && q.y() < b.bottom()) return i;
    }
    return std::nullopt;
}

PreviewStage::Fit PreviewStage::fitted() const {
    // Without a project the picture is empty, and scale 1 keeps the division in click defined.
    if (!model_.info()) return {1, QRectF()};
    return fit(size(), model_.info()->width, model_.info()->height);
}

void PreviewStage::click(QPointF point) {
    if (model_.inspector()) {
        double s = fitted().scale;
        // Clicking where no layer lies stores an empty selection, which clears the old one.
        model_.selected.set(pick(model_.layers(), QPointF(point.x() / s, point.y() / s)));
    } else if (actions_.playRequested()) {
        actions_.seek(model_.index());
    } else {
        actions_.play(false);
    }
}

void PreviewStage::relayout() {
    // Whole device pixels, so the border lands on one.
    QRect r = fitted().picture.toRect();
    surface_->setGeometry(r);
    picture_->setGeometry(r);
    picture_->update();
}

void PreviewStage::resizeEvent(QResizeEvent*) { relayout(); }

void PreviewStage::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Theme::stage.in(this));
}

} // namespace velbo
