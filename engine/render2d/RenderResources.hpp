#pragma once

#include "TextLayout.hpp"

#include "engine/media/VideoLibrary.hpp"

#include <filesystem>
#include <memory>

namespace velbo {

// The per-project render resources shared by every painter of the project: text
// layout and videos. The shader engine, the layer cache and the shape batches join
// it as they are built.
class RenderResources {
public:
    explicit RenderResources(std::filesystem::path directory)
        : directory_(std::move(directory)), text_(std::make_shared<TextLayout>()),
          videos_(std::make_shared<VideoLibrary>()) {}

    const std::filesystem::path& directory() const { return directory_; }
    TextLayout& text() const { return *text_; }
    const std::shared_ptr<TextLayout>& sharedText() const { return text_; }
    VideoLibrary& videos() const { return *videos_; }
    const std::shared_ptr<VideoLibrary>& sharedVideos() const { return videos_; }

private:
    std::filesystem::path directory_;
    std::shared_ptr<TextLayout> text_;
    std::shared_ptr<VideoLibrary> videos_;
};

} // namespace velbo
