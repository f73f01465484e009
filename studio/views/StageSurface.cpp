#include "StageSurface.hpp"

#include "FrameHost.hpp"

#include "studio/model/StudioModel.hpp"

namespace velbo {

QWidget* stageSurface(StudioModel& model, QWidget* parent) {
    auto* host = new FrameHost(model.view, parent);
    // Clicks belong to the stage (inspector picks, play and pause), not to the picture.
    host->setAttribute(Qt::WA_TransparentForMouseEvents);
    return host;
}

} // namespace velbo
