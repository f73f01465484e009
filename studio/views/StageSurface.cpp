#include "StageSurface.hpp"

#include "ui/Theme.hpp"

#include <QPalette>
#include <QWidget>

namespace velbo {

// SEAM: the frame host comes with playback; until then the stage shows a plain surface
// where the frame goes.
QWidget* stageSurface(StudioModel&, QWidget* parent) {
    auto* surface = new QWidget(parent);
    surface->setAutoFillBackground(true);
    QPalette palette = surface->palette();
    palette.setColor(QPalette::Window, Qt::black);
    surface->setPalette(palette);
    surface->setAttribute(Qt::WA_TransparentForMouseEvents);
    return surface;
}

} // namespace velbo
