#include "BackgroundWork.hpp"

#include "engine/gpu/GPUDevice.hpp"
#include "studio/runtime/ThreadPool.hpp"

#include <QThreadPool>

namespace velbo {

void BackgroundWork::settle() {
    ThreadPool::drainAll(10);
    if (GPUDevice* device = GPUDevice::started()) device->waitIdle();
    // Qt's own pool (the raster engine fills on it) is deleted with the application
    // without joining its idle threads, which may still read it: join them first.
    QThreadPool::globalInstance()->waitForDone();
}

} // namespace velbo
