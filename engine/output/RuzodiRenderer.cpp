#include "RuzodiRenderer.hpp"

#include "engine/base/NumberText.hpp"
#include "engine/base/OutputFile.hpp"
#include "engine/base/RuzodiError.hpp"
#include "engine/base/ScopeExit.hpp"
#include "engine/media/MovieWriter.hpp"
#include "engine/output/MovieAudio.hpp"
#include "engine/media/PNGWriter.hpp"
#include "engine/model/Frame.hpp"
#include "engine/bindings/RuzodiProject.hpp"
#include "engine/gpu/GPUDevice.hpp"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

namespace velbo {

namespace {

double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

std::int64_t roundedSide(double value) {
    double r = std::round(value);
    if (!(r >= 1 && r <= 16384)) throw RuzodiError("Output dimensions must be between 1 and 16384 pixels");
    return static_cast<std::int64_t>(r);
}

} // namespace

RuzodiRenderer::RuzodiRenderer(std::shared_ptr<RuzodiProject> project, std::optional<std::int64_t> width)
    : project_(std::move(project)) {
    double stageWidth = project_->width();
    double w = width ? static_cast<double>(*width) : std::round(stageWidth);
    width_ = static_cast<int>(roundedSide(w));
    height_ = static_cast<int>(roundedSide(project_->height() * static_cast<double>(width_) / stageWidth));
    gpu_ = std::make_unique<MetalCanvas>(width_, height_);
    painter_ = std::make_unique<ScenePainter>(project_->resources(), *gpu_, Rect{0, 0, double(width_), double(height_)});
    if (GPUDevice::shared().drawsOnCPU()) cpu_ = std::make_unique<RasterFrames>(width_, height_);
}

RuzodiRenderer::~RuzodiRenderer() = default;

void RuzodiRenderer::keepOnGPU() {
    cpu_.reset();
    drawn_ = 0;
}

void RuzodiRenderer::useRasterCanvas(RasterFrames::Canvas canvas) {
    cpu_ = std::make_unique<RasterFrames>(width_, height_, std::move(canvas));
    drawn_ = 0; // both counts start again with the new canvas
}

std::shared_ptr<FrameSubmission> RuzodiRenderer::encode(double t) {
    double scale = width_ / project_->width();
    // The one owner of a drawn frame's life: on every way out the canvas ends its
    // encoding first, then the frame's state in the resources starts afresh.
    FrameScope scope = project_->resources().frame(FrameSettings{scale});
    ScopeExit endEncoding([this] { gpu_->endEncoding(); });
    std::string time = NumberText::format(t);
    try {
        double t0 = now();
        std::string json = project_->drawing(t, scale);
        double t1 = now();
        Frame frame;
        try {
            frame = Frame::decodeText(json);
        } catch (const std::exception& error) {
            throw RuzodiError("Frame at " + time + "s: " + error.what());
        }
        double t2 = now();
        const DisplayList& list = painter_->build(frame, project_->width(), project_->height());
        double t3 = now();
        // Offscreen passes committed for this frame draw into GPU images the CPU cannot read.
        bool onCPU = cpu_ && gpu_->passes().empty() && cpu_->draws(list);
        auto submission = onCPU ? cpu_->submit(painter_->built()) : gpu_->encodeFrame(list);
        ++drawn_;
        double t4 = now();
        stages = {(t1 - t0) * 1000, (t2 - t1) * 1000, (t3 - t2) * 1000, (t4 - t3) * 1000};
        return submission;
    } catch (const std::exception& error) {
        std::string message = error.what();
        if (message.starts_with("frame " + time + "s:") || message.starts_with("Frame at " + time + "s: ")) throw;
        throw RuzodiError("Frame at " + time + "s: " + message);
    }
}

namespace {

// Commits and waits, counting the wait into the last stage.
std::shared_ptr<GPUPixelBuffer> finished(FrameSubmission& submission, std::array<double, 4>& stages) {
    double start = now();
    submission.finish();
    stages[3] += (now() - start) * 1000;
    return submission.pixels;
}

} // namespace

std::shared_ptr<GPUPixelBuffer> RuzodiRenderer::render(double t) { return finished(*encode(t), stages); }

std::shared_ptr<GPUPixelBuffer> RuzodiRenderer::preview(double t, ScenePainter::Inspect inspect) {
    return finished(*encodePreview(t, std::move(inspect)), stages);
}

std::shared_ptr<FrameSubmission> RuzodiRenderer::encodePreview(double t, ScenePainter::Inspect inspect) {
    // Two frames in flight, as in the movie writer: the GPU draws one while the next is
    // described and encoded. Uncommitted ones are the caller's and never waited for here.
    std::vector<std::shared_ptr<FrameSubmission>> committed;
    std::deque<std::weak_ptr<FrameSubmission>> kept;
    for (auto& weak : previews_) {
        auto submission = weak.lock();
        if (!submission) continue;
        auto status = submission->status();
        if (status == FrameSubmission::Status::committed) committed.push_back(submission);
        if (status != FrameSubmission::Status::completed) kept.push_back(weak);
    }
    previews_ = std::move(kept);
    for (size_t k = 0; k + 2 <= committed.size(); ++k) committed[k]->waitUntilCompleted();

    painter_->inspect = std::move(inspect);
    ScopeExit clear([this] { painter_->inspect = nullptr; });
    auto submission = encode(t);
    previews_.push_back(submission);
    return submission;
}

void RuzodiRenderer::writePNG(double t, const std::filesystem::path& target) {
    OutputFile::write(target, "png", [&](const std::filesystem::path& file) {
        auto pixels = render(t);
        PNGWriter::write(file, pixels->data(), width_, height_, pixels->bytesPerRow());
    });
}

} // namespace velbo

namespace velbo {

void RuzodiRenderer::exportVideo(const std::filesystem::path& target,
                                 std::optional<std::pair<std::int64_t, std::int64_t>> range, bool includeAudio,
                                 const std::function<void(std::int64_t, std::int64_t)>& progress,
                                 const std::atomic<bool>* cancel) {
    auto [lower, upper] = range.value_or(std::pair<std::int64_t, std::int64_t>{0, project_->frameCount()});
    MovieWriter::checkRange(lower, upper, project_->frameCount());
    MovieWriter::checkDimensions(width_, height_);
    double fps = project_->fps();
    MovieWriter::Settings settings;
    settings.width = width_;
    settings.height = height_;
    settings.fps = fps;
    settings.frameCount = upper - lower;
    settings.keyFrameInterval = 120;
    settings.firstFrame = lower;

    auto render = frames(fps, upper);
    OutputFile::write(target, "mp4", [&](const std::filesystem::path& file) {
        // A plan that fails leaves nothing behind: the working folder goes with it.
        if (includeAudio) {
            AudioPlan plan = project_->audioPlan(false, std::nullopt, std::nullopt, false, cancel);
            if (!plan.empty())
                settings.audio = std::make_shared<MovieAudio>(plan, static_cast<double>(lower) / fps,
                                                              static_cast<double>(upper - lower) / fps, cancel);
        }
        MovieWriter::record(file, settings, render, progress, cancel);
    });
}

std::shared_ptr<PreviewClip> RuzodiRenderer::cachePreview(std::pair<std::int64_t, std::int64_t> range, double fps,
                                                          const std::function<void(std::int64_t, std::int64_t)>& progress,
                                                          const std::atomic<bool>* cancel) {
    return PreviewClip::record(PreviewClip::FrameRange{range.first, range.second}, fps, project_->duration(), width_,
                               height_, frames(fps, range.second), progress, cancel);
}

std::function<PixelFrame(std::int64_t)> RuzodiRenderer::frames(double fps, std::int64_t upper) {
    // The submissions of the next frames, committed while the current one is waited
    // for; shared so that a copy of the function keeps them. GPU frames are waited for
    // when dropped; CPU frames nobody holds are skipped by their thread.
    struct Ahead {
        std::deque<std::shared_ptr<FrameSubmission>> next;
        ~Ahead() {
            for (auto& submission : next)
                if (!submission->drawnOnCPU()) submission->waitUntilCompleted();
        }
    };
    auto ahead = std::make_shared<Ahead>();
    // The CPU canvas draws a frame while the script and painter make the next two (and
    // the writer converts and encodes the ones before): three frames in the renderer.
    size_t depth = cpu_ ? 2 : 1;
    return [this, fps, upper, ahead, depth](std::int64_t frame) {
        auto committed = [&](std::int64_t n) {
            auto submission = encode(static_cast<double>(n) / fps);
            submission->commit();
            return submission;
        };
        if (ahead->next.empty()) ahead->next.push_back(committed(frame));
        auto current = std::move(ahead->next.front());
        ahead->next.pop_front();
        for (std::int64_t n = frame + 1 + static_cast<std::int64_t>(ahead->next.size());
             n < upper && ahead->next.size() < depth; ++n)
            ahead->next.push_back(committed(n));
        current->wait();
        // The read-back memory itself goes to the encoder, held until it is done with it.
        const auto& pixels = current->pixels;
        return PixelFrame(static_cast<int>(pixels->width()), static_cast<int>(pixels->height()), pixels->data(), pixels);
    };
}

} // namespace velbo
