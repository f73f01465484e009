#include "MeshRenderer.hpp"

#include "Environment.hpp"
#include "engine/base/RuzodiError.hpp"
#include "engine/gpu/GPUCommandBuffer.hpp"
#include "engine/gpu/GPUDevice.hpp"
#include "engine/gpu/GPUImage.hpp"

#include <algorithm>

namespace velbo {

// Uploads for the resolver, on this render's command buffer, remembering the textures
// it painted so a failed render can forget them.
class MeshRenderer::Store final : public FrameResolver::Store {
public:
    Store(std::unique_ptr<Resources3D>& resources, GPUCommandBuffer& commands, const PaintTexture& paint)
        : resources_(resources), commands_(commands), paint_(paint) {}

    std::int64_t liveBytes() const override { return resources_->liveBytes(); }
    // The old store's objects stay alive while submissions in flight use them.
    void clear() override { resources_ = std::make_unique<Resources3D>(); }
    std::int64_t addMesh(const GeometryData& mesh) override { return resources_->addMesh(mesh); }
    std::int64_t addTexture(const World::Texture& texture) override {
        std::shared_ptr<GPUImage> painted = paint_(texture, commands_);
        std::int64_t handle = resources_->addTexture(painted, commands_);
        painted_.push_back(handle);
        return handle;
    }
    std::int64_t addInstances(std::span<const float> matrices, std::span<const float> colors) override {
        std::optional<std::span<const float>> given;
        if (!colors.empty()) given = colors;
        return resources_->addInstances(matrices, given);
    }

    const std::vector<std::int64_t>& painted() const { return painted_; }

private:
    std::unique_ptr<Resources3D>& resources_;
    GPUCommandBuffer& commands_;
    const PaintTexture& paint_;
    std::vector<std::int64_t> painted_;
};

MeshRenderer::MeshRenderer() : resources_(std::make_unique<Resources3D>()) { Environment::install(); }

MeshRenderer::~MeshRenderer() = default;

std::shared_ptr<GPUImage> MeshRenderer::render(const World& world, std::int64_t width, std::int64_t height,
                                               std::span<const std::vector<double>> records, const PaintTexture& paint,
                                               std::vector<std::shared_ptr<GPUCommandBuffer>>& passes) {
    FrameResolver::checkViewport(world, width, height);
    std::shared_ptr<GPUCommandBuffer> commands;
    try {
        commands = GPUDevice::shared().makeCommandBuffer();
    } catch (const RuzodiError&) {
        throw RuzodiError("Invalid 3D viewport or camera");
    }

    Store store(resources_, *commands, paint);
    try {
        Frame3D frame = resolver_.resolve(world, width, height, records, store);
        if (!renderer_ || renderer_->width() != width || renderer_->height() != height) {
            renderer_.reset();
            spares_.clear();
            renderer_.emplace(width, height);
        }
        std::shared_ptr<GPUImage> target = this->target();
        renderer_->encodeDraw(frame, *resources_, target, *commands);
        passes.push_back(commands);
        commands->commit();
        // Without frame scopes (tools) the list would only grow: past a frame's worth of
        // scenes the oldest are simply let go.
        if (handedOut_.size() >= 64) handedOut_.erase(handedOut_.begin());
        handedOut_.push_back(target);
        return target;
    } catch (...) {
        // The buffer that carried their painting is dropped uncommitted: the textures
        // hold nothing, so they must not stay cached as if painted.
        resolver_.forget(store.painted());
        for (std::int64_t handle : store.painted()) resources_->textures.erase(handle);
        throw;
    }
}

std::shared_ptr<GPUImage> MeshRenderer::target() {
    auto width = static_cast<std::uint32_t>(renderer_->width());
    auto height = static_cast<std::uint32_t>(renderer_->height());
    // Held by nothing else: the frames that showed it and the GPU are done with it.
    auto free = std::find_if(spares_.begin(), spares_.end(), [&](const std::shared_ptr<GPUImage>& spare) {
        return spare.use_count() == 1 && spare->width() == width && spare->height() == height;
    });
    if (free != spares_.end()) {
        std::shared_ptr<GPUImage> spare = std::move(*free);
        spares_.erase(free);
        return spare;
    }
    GPUImageDescription description;
    description.width = width;
    description.height = height;
    description.format = VK_FORMAT_R8G8B8A8_UNORM;
    // Also a transfer source, so tools and tests can read a frame back.
    description.usage =
        VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
    try {
        std::shared_ptr<GPUImage> made = GPUImage::make(description);
        ++targetsMade_;
        return made;
    } catch (const RuzodiError& error) {
        throw RuzodiError("Cannot allocate 3D render targets: " + error.description());
    }
}

void MeshRenderer::endFrame() noexcept {
    // The newest first, so that the oldest go when there are too many.
    for (auto& texture : handedOut_) spares_.insert(spares_.begin(), std::move(texture));
    handedOut_.clear();
    if (spares_.size() > keptTargets) spares_.resize(keptTargets);
}

} // namespace velbo
