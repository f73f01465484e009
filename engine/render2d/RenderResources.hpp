#pragma once

#include "LayerCache.hpp"
#include "Scene3DRenderer.hpp"
#include "ShaderEngine.hpp"
#include "ShapeBatches.hpp"
#include "TextLayout.hpp"

#include "engine/base/FrameScope.hpp"
#include "engine/media/VideoLibrary.hpp"

#include <filesystem>
#include <memory>
#include <vector>

namespace velbo {

// The per-project render resources shared by every painter of the project and by
// the host functions the script calls while it describes a frame. Copies share the
// same objects.
//
// Per-frame state lives behind one frame scope: whoever produces a frame (the renderer
// for a drawn frame, the project for one only described) opens it, and it ends the
// frame on every way out. The caches expose no per-frame field to set from outside.
class RenderResources {
public:
    explicit RenderResources(std::filesystem::path directory)
        : directory_(std::move(directory)), text_(std::make_shared<TextLayout>()),
          videos_(std::make_shared<VideoLibrary>()), layers_(std::make_shared<LayerCache>()),
          batches_(std::make_shared<ShapeBatches>()), shaders_(std::make_shared<ShaderEngine>()),
          scene3D_(std::make_shared<Scene3DRenderer::Factory>()),
          participants_(std::make_shared<std::vector<std::shared_ptr<FrameParticipant>>>(
              std::vector<std::shared_ptr<FrameParticipant>>{shaders_, layers_, batches_})) {}

    // Opens one frame: the participants begin in order (shader engine, layer cache, shape
    // batches, then those joined later) and end in the same order when the scope goes.
    [[nodiscard]] FrameScope frame(const FrameSettings& settings) const { return FrameScope(*participants_, settings); }
    // Per-frame state of another engine (3D caches, sound hooks) joins every later frame.
    void join(std::shared_ptr<FrameParticipant> participant) const { participants_->push_back(std::move(participant)); }

    const std::filesystem::path& directory() const { return directory_; }
    TextLayout& text() const { return *text_; }
    const std::shared_ptr<TextLayout>& sharedText() const { return text_; }
    VideoLibrary& videos() const { return *videos_; }
    const std::shared_ptr<VideoLibrary>& sharedVideos() const { return videos_; }
    LayerCache& layers() const { return *layers_; }
    const std::shared_ptr<LayerCache>& sharedLayers() const { return layers_; }
    ShapeBatches& batches() const { return *batches_; }
    const std::shared_ptr<ShapeBatches>& sharedBatches() const { return batches_; }
    ShaderEngine& shaders() const { return *shaders_; }
    const std::shared_ptr<ShaderEngine>& sharedShaders() const { return shaders_; }
    // How painters make their 3D renderer; empty where no 3D renderer is linked.
    const Scene3DRenderer::Factory& scene3D() const { return *scene3D_; }
    void setScene3D(Scene3DRenderer::Factory factory) const { *scene3D_ = std::move(factory); }

private:
    std::filesystem::path directory_;
    std::shared_ptr<TextLayout> text_;
    std::shared_ptr<VideoLibrary> videos_;
    std::shared_ptr<LayerCache> layers_;
    std::shared_ptr<ShapeBatches> batches_;
    std::shared_ptr<ShaderEngine> shaders_;
    std::shared_ptr<Scene3DRenderer::Factory> scene3D_;
    std::shared_ptr<std::vector<std::shared_ptr<FrameParticipant>>> participants_;
};

} // namespace velbo
