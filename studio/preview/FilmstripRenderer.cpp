/*
 * Renders the project at a given time and hands the result back as a QImage. The first thumbnail
 * opens the project and makes the miniature renderer; a wider renderer on the same project is
 * added once a scene cover needs more width than the miniature has. Both are used on the executor
 * alone, while their widths are mirrored in atomics that other threads can read.
 */
#include "FilmstripRenderer.hpp"

#include "engine/bindings/RuzodiProject.hpp"
#include "engine/gpu/GPUPixelBuffer.hpp"
#include "engine/output/RuzodiRenderer.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace velbo {

std::shared_ptr<FilmstripRenderer> FilmstripRenderer::make(std::filesystem::path directory, std::optional<std::string> entry,
                                                           int width) {
    // `std::make_shared` cannot reach the private constructor. `thumb` calls `shared_from_this`,
    // so an instance must be owned by a shared pointer.
    auto renderer = std::shared_ptr<FilmstripRenderer>(new FilmstripRenderer());
    renderer->executor_ = SerialExecutor::make("FilmstripRenderer");
    renderer->directory_ = std::move(directory);
    renderer->entry_ = std::move(entry);
    renderer->width_ = width;
    return renderer;
}

// Defined here because the unique pointers need the complete RuzodiRenderer to delete it.
FilmstripRenderer::~FilmstripRenderer() = default;

int FilmstripRenderer::coverWidth(int width, double aspect) {
    // A 16:9 project gives 348.4, capped to 348, and a 9:16 one 110.25, rounded to 110. A
    // not-a-number aspect passes through the minimum and becomes 1 below.
    double wide = std::round(std::min(aspect * 196, 348.0));
    if (!std::isfinite(wide) || wide < 1) wide = 1;
    return std::min(width, static_cast<int>(wide));
}

int FilmstripRenderer::miniatureWidth() const { return miniatureWidth_.load(); }
int FilmstripRenderer::coverRendererWidth() const { return coverWidth_.load(); }

Task<QImage> FilmstripRenderer::thumb(double time, bool sceneCover) {
    auto self = shared_from_this();
    co_await resumeOn(executor_);
    co_await checkCancellation();
    if (!miniature_) {
        // Members are assigned only once their object is built, so if opening throws, `miniature_`
        // stays empty and the next call tries again.
        auto project = std::make_shared<RuzodiProject>(directory_, entry_);
        miniature_ = std::make_unique<RuzodiRenderer>(project, std::min(width_, miniatureLimit));
        project_ = std::move(project);
        miniatureWidth_ = miniature_->width();
    }
    RuzodiRenderer* renderer = miniature_.get();
    if (sceneCover && miniature_->width() < width_) {
        int wide = coverWidth(width_, project_->width() / project_->height());
        // A tall project can need no second renderer: a 110-pixel cover is served by a 160-pixel
        // miniature.
        if (miniature_->width() < wide) {
            if (!cover_) {
                cover_ = std::make_unique<RuzodiRenderer>(project_, wide);
                coverWidth_ = cover_->width();
            }
            renderer = cover_.get();
        }
    }
    co_await checkCancellation();
    std::shared_ptr<GPUPixelBuffer> pixels = renderer->render(time);
    if (!pixels || pixels->width() == 0 || pixels->height() == 0) co_return QImage();
    // BGRA premultiplied is ARGB32 premultiplied on a little-endian machine; the copy
    // lets the GPU buffer go.
    QImage image(static_cast<int>(pixels->width()), static_cast<int>(pixels->height()), QImage::Format_ARGB32_Premultiplied);
    if (image.isNull()) co_return QImage();
    for (std::uint32_t y = 0; y < pixels->height(); ++y)
        std::memcpy(image.scanLine(static_cast<int>(y)), pixels->data() + y * pixels->bytesPerRow(), pixels->bytesPerRow());
    co_return image;
}

} // namespace velbo
