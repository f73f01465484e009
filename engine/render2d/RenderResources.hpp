#pragma once

#include <filesystem>

namespace velbo {

// The per-project render resources shared by every painter of the project. Text
// layout, the video library, the shader engine, the layer cache and the shape
// batches join it as they are built.
class RenderResources {
public:
    explicit RenderResources(std::filesystem::path directory) : directory_(std::move(directory)) {}

    const std::filesystem::path& directory() const { return directory_; }

private:
    std::filesystem::path directory_;
};

} // namespace velbo
