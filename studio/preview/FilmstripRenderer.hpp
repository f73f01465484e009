#pragma once

#include "studio/runtime/SerialExecutor.hpp"
#include "studio/runtime/Task.hpp"

#include <QImage>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace velbo {

class RuzodiProject;
class RuzodiRenderer;

// Renders filmstrip thumbnails, an actor on its own serial executor with a project of its
// own (never the preview session's): miniatures at most 160 pixels wide and scene covers
// as wide as a 196-pixel-high picture, at most 348 pixels and the preview width. Nothing
// is opened until the first thumbnail; its renderers are kept and never replaced.
class FilmstripRenderer : public std::enable_shared_from_this<FilmstripRenderer> {
public:
    static constexpr int miniatureLimit = 160;

    static std::shared_ptr<FilmstripRenderer> make(std::filesystem::path directory, std::optional<std::string> entry, int width);
    ~FilmstripRenderer();

    // The picture at `time` seconds; a null image when the pixels cannot be converted.
    // Throws the project's and renderer's errors and CancellationError (before opening
    // anything and again before rendering).
    Task<QImage> thumb(double time, bool sceneCover);

    // A scene cover's width for a preview `width` and a project of `aspect` (width ÷ height).
    static int coverWidth(int width, double aspect);

    // The renderers made so far (0 when none), for tests and measurements.
    int miniatureWidth() const;
    int coverRendererWidth() const;

private:
    FilmstripRenderer() = default;

    std::shared_ptr<SerialExecutor> executor_;
    std::filesystem::path directory_;
    std::optional<std::string> entry_;
    int width_ = 0;
    std::shared_ptr<RuzodiProject> project_;
    std::unique_ptr<RuzodiRenderer> miniature_;
    std::unique_ptr<RuzodiRenderer> cover_;
    std::atomic<int> miniatureWidth_{0};
    std::atomic<int> coverWidth_{0};
};

} // namespace velbo
