#include "Scene3DBridge.hpp"

#include "engine/render2d/MetalCanvas.hpp"
#include "engine/render2d/RenderResources.hpp"
#include "engine/render2d/ShapeBatches.hpp"
#include "engine/render3d/MeshRenderer.hpp"

namespace velbo {

namespace {

class Bridge final : public Scene3DRenderer {
public:
    Bridge(MetalCanvas& canvas, ShapeBatches& batches) : canvas_(canvas), batches_(batches) {}

    std::shared_ptr<GPUImage> render(const World& world, std::int64_t width, std::int64_t height,
                                     const Paint& paint) override {
        // Canvas textures are drawn by the painter and encoded on the 3D frame's buffer.
        auto paintTexture = [&](const World::Texture& texture, GPUCommandBuffer& commands) {
            return canvas_.layer(paint(texture), commands);
        };
        return mesh_.render(world, width, height, batches_.commands(), paintTexture, canvas_.passes());
    }

private:
    MetalCanvas& canvas_;
    ShapeBatches& batches_;
    MeshRenderer mesh_;
};

} // namespace

std::unique_ptr<Scene3DRenderer> Scene3DBridge::make(MetalCanvas& canvas, ShapeBatches& batches) {
    return std::make_unique<Bridge>(canvas, batches);
}

void Scene3DBridge::install(const RenderResources& resources) { resources.setScene3D(&Scene3DBridge::make); }

} // namespace velbo
