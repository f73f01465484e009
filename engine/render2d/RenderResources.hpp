#pragma once

#include "TextLayout.hpp"

#include <filesystem>
#include <memory>

namespace velbo {

// The per-project render resources shared by every painter of the project. The
// video library, the shader engine, the layer cache and the shape batches join it
// as they are built.
class RenderResources {
public:
    explicit RenderResources(std::filesystem::path directory)
        : directory_(std::move(directory)), text_(std::make_shared<TextLayout>()) {}

    const std::filesystem::path& directory() const { return directory_; }
    TextLayout& text() const { return *text_; }
    const std::shared_ptr<TextLayout>& sharedText() const { return text_; }

private:
    std::filesystem::path directory_;
    std::shared_ptr<TextLayout> text_;
};

} // namespace velbo
