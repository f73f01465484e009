#pragma once

#include "LayerCache.hpp"
#include "ShaderEngine.hpp"
#include "ShapeBatches.hpp"
#include "TextLayout.hpp"

#include "engine/media/VideoLibrary.hpp"

#include <filesystem>
#include <memory>

namespace velbo {

// The per-project render resources shared by every painter of the project and by
// the host functions the script calls while it describes a frame. Copies share the
// same objects.
class RenderResources {
public:
    explicit RenderResources(std::filesystem::path directory)
        : directory_(std::move(directory)), text_(std::make_shared<TextLayout>()),
          videos_(std::make_shared<VideoLibrary>()), layers_(std::make_shared<LayerCache>()),
          batches_(std::make_shared<ShapeBatches>()), shaders_(std::make_shared<ShaderEngine>()) {}

    const std::filesystem::path& directory() const { return directory_; }
    TextLayout& text() const { return *text_; }
    const std::shared_ptr<TextLayout>& sharedText() const { return text_; }
    VideoLibrary& videos() const { return *videos_; }
    const std::shared_ptr<VideoLibrary>& sharedVideos() const { return videos_; }
    LayerCache& layers() const { return *layers_; }
    ShapeBatches& batches() const { return *batches_; }
    ShaderEngine& shaders() const { return *shaders_; }

private:
    std::filesystem::path directory_;
    std::shared_ptr<TextLayout> text_;
    std::shared_ptr<VideoLibrary> videos_;
    std::shared_ptr<LayerCache> layers_;
    std::shared_ptr<ShapeBatches> batches_;
    std::shared_ptr<ShaderEngine> shaders_;
};

} // namespace velbo
