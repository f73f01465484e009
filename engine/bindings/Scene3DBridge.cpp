/*
 * Connects a project's 2D painters to 3D mesh renderers. Installing registers one frame
 * participant and a factory; each factory call creates a mesh renderer, lists it with the
 * participant and wraps it in a bridge that owns it. Rendering then goes through the bridge to the
 * mesh renderer, which gets the painter's command batches and a callback for textures painted on
 * the canvas. The participant holds weak references, so it passes on the end of a frame without
 * prolonging a renderer's life.
 */
#include "Scene3DBridge.hpp"

#include "engine/base/FrameScope.hpp"
#include "engine/render2d/MetalCanvas.hpp"
#include "engine/render2d/RenderResources.hpp"
#include "engine/render2d/ShapeBatches.hpp"
#include "engine/render3d/MeshRenderer.hpp"

#include <algorithm>
#include <mutex>
#include <vector>

namespace velbo {

namespace {

class Bridge final : public Scene3DRenderer {
public:
    // The canvas and batches are held by reference and must outlive the bridge.
    Bridge(MetalCanvas& canvas, ShapeBatches& batches, std::shared_ptr<MeshRenderer> mesh)
        : canvas_(canvas), batches_(batches), mesh_(std::move(mesh)) {}

    std::shared_ptr<GPUImage> render(const World& world, std::int64_t width, std::int64_t height,
                                     const Paint& paint) override {
        // Canvas textures are drawn by the painter and encoded on the 3D frame's buffer.
        auto paintTexture = [&](const World::Texture& texture, GPUCommandBuffer& commands) {
            return canvas_.layer(paint(texture), commands);
        };
        return mesh_->render(world, width, height, batches_.commands(), paintTexture, canvas_.passes());
    }

private:
    MetalCanvas& canvas_;
    ShapeBatches& batches_;
    std::shared_ptr<MeshRenderer> mesh_;
};

// The 3D renderers of one project's painters as one participant of its frames: when a
// frame ends, it ends for each of them too.
class Scene3DFrames final : public FrameParticipant {
public:
    // Expired entries are dropped on each addition, so renderers of vanished painters do not pile
    // up.
    void add(const std::shared_ptr<MeshRenderer>& mesh) {
        std::lock_guard hold(lock_);
        std::erase_if(meshes_, [](const auto& weak) { return weak.expired(); });
        meshes_.push_back(mesh);
    }

private:
    void beginFrame(const FrameSettings&) override {}
    // The lock is held through the calls, so a renderer's endFrame must not lead back to add,
    // which would wait on the same mutex.
    void endFrame() noexcept override {
        std::lock_guard hold(lock_);
        for (const auto& weak : meshes_)
            if (auto mesh = weak.lock()) mesh->endFrame();
    }

    std::mutex lock_;
    std::vector<std::weak_ptr<MeshRenderer>> meshes_; // the painters own them
};

} // namespace

std::unique_ptr<Scene3DRenderer> Scene3DBridge::make(MetalCanvas& canvas, ShapeBatches& batches,
                                                     std::shared_ptr<MeshRenderer> mesh) {
    return std::make_unique<Bridge>(canvas, batches, std::move(mesh));
}

void Scene3DBridge::install(const RenderResources& resources) {
    auto frames = std::make_shared<Scene3DFrames>();
    resources.join(frames);
    // Capturing the shared pointer by value keeps the participant usable for as long as the
    // factory exists.
    resources.setScene3D([frames](MetalCanvas& canvas, ShapeBatches& batches) {
        auto mesh = std::make_shared<MeshRenderer>();
        frames->add(mesh);
        return make(canvas, batches, std::move(mesh));
    });
}

} // namespace velbo
