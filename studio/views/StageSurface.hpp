#pragma once

class QWidget;

namespace velbo {

class StudioModel;

// The widget that shows the model's frame view on the stage.
QWidget* stageSurface(StudioModel& model, QWidget* parent);

} // namespace velbo
