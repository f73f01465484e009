#include "RasterFrames.hpp"

#include "RasterCanvas.hpp"

#include "engine/base/RuzodiError.hpp"

#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <new>
#include <vector>

namespace velbo {

namespace {

// Pixel buffers and lists kept for reuse beyond those in flight: enough for the frames
// a movie export holds (ahead, queued for conversion, converting).
constexpr std::size_t keptBuffers = 8;

bool needsGPU(const std::vector<DisplayList::Draw>& draws) {
    for (const auto& draw : draws)
        if (draw.texture || (draw.children && needsGPU(*draw.children))) return true;
    return false;
}

} // namespace

struct RasterFrames::State {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::shared_ptr<Job>> queue; // committed, in order
    bool closing = false;
    std::vector<std::uint8_t*> spareBytes;
    std::vector<std::unique_ptr<DisplayList>> spareLists;

    ~State() {
        for (auto* bytes : spareBytes) std::free(bytes);
    }
};

class RasterFrames::Job : public FrameSubmission::Drawing {
public:
    using Status = FrameSubmission::Status;

    std::weak_ptr<State> state;
    std::unique_ptr<DisplayList> list;
    std::shared_ptr<std::uint8_t> bytes;

    void start() override {
        auto shared = state.lock();
        {
            std::lock_guard lock(mutex_);
            if (status_ != Status::recording) return;
            status_ = Status::committed;
        }
        if (shared) {
            std::lock_guard lock(shared->mutex);
            if (!shared->closing) {
                shared->queue.push_back(self.lock());
                shared->changed.notify_all();
                return;
            }
        }
        complete("Frame abandoned: its renderer has closed");
    }

    void wait() override {
        std::unique_lock lock(mutex_);
        if (status_ == Status::recording) throw RuzodiError("Cannot wait for a frame that was not committed");
        done_.wait(lock, [&] { return status_ == Status::completed; });
    }

    Status status() const override {
        std::lock_guard lock(mutex_);
        return status_;
    }

    std::optional<std::string> error() const override {
        std::lock_guard lock(mutex_);
        return status_ == Status::completed ? error_ : std::nullopt;
    }

    void complete(std::optional<std::string> error) {
        std::lock_guard lock(mutex_);
        error_ = std::move(error);
        status_ = Status::completed;
        done_.notify_all();
    }

    std::weak_ptr<Job> self;

private:
    mutable std::mutex mutex_;
    std::condition_variable done_;
    Status status_ = Status::recording;
    std::optional<std::string> error_;
};

RasterFrames::RasterFrames(int width, int height, Canvas canvas)
    : width_(width), height_(height), canvas_(std::move(canvas)), state_(std::make_shared<State>()) {
    if (!canvas_.draws || !canvas_.draw) {
        // Made on the first frame drawn: a renderer that never draws on the CPU (most in
        // the Studio) keeps no threads for it.
        auto raster = std::make_shared<std::unique_ptr<RasterCanvas>>();
        canvas_.draws = [](const DisplayList& list) { return RasterCanvas::draws(list); };
        canvas_.draw = [raster, width, height](const DisplayList& list, std::uint8_t* pixels, std::size_t stride) {
            if (!*raster) *raster = std::make_unique<RasterCanvas>(width, height);
            (*raster)->draw(list, pixels, stride);
        };
    }
}

RasterFrames::~RasterFrames() {
    {
        std::lock_guard lock(state_->mutex);
        state_->closing = true;
    }
    state_->changed.notify_all();
    if (thread_.joinable()) thread_.join();
}

bool RasterFrames::draws(const DisplayList& list) const {
    return list.size().width == width_ && list.size().height == height_ && !needsGPU(list.draws()) && canvas_.draws(list);
}

std::shared_ptr<FrameSubmission> RasterFrames::submit(DisplayList& list) {
    auto job = std::make_shared<Job>();
    job->self = job;
    job->state = state_;
    std::size_t size = static_cast<std::size_t>(width_) * 4 * static_cast<std::size_t>(height_);
    std::uint8_t* bytes = nullptr;
    {
        std::lock_guard lock(state_->mutex);
        if (!state_->spareBytes.empty()) {
            bytes = state_->spareBytes.back();
            state_->spareBytes.pop_back();
        }
        if (!state_->spareLists.empty()) {
            job->list = std::move(state_->spareLists.back());
            state_->spareLists.pop_back();
        }
    }
    if (!bytes) {
        bytes = static_cast<std::uint8_t*>(std::aligned_alloc(64, (size + 63) / 64 * 64));
        if (!bytes) throw std::bad_alloc();
    }
    // The buffer goes back to the spares when the last holder of the frame lets go.
    std::weak_ptr<State> weak = state_;
    job->bytes = std::shared_ptr<std::uint8_t>(bytes, [weak](std::uint8_t* released) {
        if (auto state = weak.lock()) {
            std::lock_guard lock(state->mutex);
            if (state->spareBytes.size() < keptBuffers) {
                state->spareBytes.push_back(released);
                return;
            }
        }
        std::free(released);
    });
    if (!job->list) job->list = std::make_unique<DisplayList>(list.size());
    job->list->setSize(list.size());
    std::swap(*job->list, list);

    if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
    auto submission = std::make_shared<FrameSubmission>();
    submission->drawing = job;
    submission->pixels = std::make_shared<GPUPixelBuffer>(static_cast<std::uint32_t>(width_), static_cast<std::uint32_t>(height_),
                                                          job->bytes, bytes);
    ++submitted_;
    return submission;
}

void RasterFrames::run() {
    std::size_t stride = static_cast<std::size_t>(width_) * 4;
    for (;;) {
        std::shared_ptr<Job> job;
        {
            std::unique_lock lock(state_->mutex);
            state_->changed.wait(lock, [&] { return state_->closing || !state_->queue.empty(); });
            if (state_->queue.empty()) return;
            job = std::move(state_->queue.front());
            state_->queue.pop_front();
        }
        std::optional<std::string> error;
        // A frame nobody holds any more (a cancelled export) is not drawn.
        if (job.use_count() > 1) {
            try {
                canvas_.draw(*job->list, job->bytes.get(), stride);
            } catch (const std::exception& failure) {
                error = failure.what();
            }
        }
        // Buffer and list go back before the waiter wakes, so that the frame it asks for
        // next finds them (the submission's pixels keep their own hold on the buffer).
        job->bytes.reset();
        {
            std::lock_guard lock(state_->mutex);
            if (state_->spareLists.size() < keptBuffers) state_->spareLists.push_back(std::move(job->list));
        }
        job->complete(std::move(error));
    }
}

} // namespace velbo
