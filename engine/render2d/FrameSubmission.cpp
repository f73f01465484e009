/*
 * Forwards the steps of a frame to its CPU drawing when one is set and to its GPU command buffer
 * otherwise; commit must come before wait.
 */
#include "FrameSubmission.hpp"

#include "engine/base/RuzodiError.hpp"

namespace velbo {

FrameSubmission::Status FrameSubmission::status() const { return drawing ? drawing->status() : commands->status(); }

std::optional<std::string> FrameSubmission::failure() const {
    // Passes are checked first and in order, so a failed offscreen pass is reported ahead of the
    // frame that used it.
    for (const auto& pass : passes)
        if (auto error = pass->error()) return error;
    if (drawing) return drawing->error();
    return commands ? commands->error() : std::nullopt;
}

void FrameSubmission::finish() {
    commit();
    wait();
}

void FrameSubmission::commit() {
    if (drawing) drawing->start();
    else commands->commit();
}

void FrameSubmission::wait() {
    waitUntilCompleted();
    if (auto error = failure()) throw RuzodiError(*error);
}

void FrameSubmission::waitUntilCompleted() {
    if (drawing) drawing->wait();
    else commands->waitUntilCompleted();
}

PixelBuffer FrameSubmission::picture() const { return pixels->picture(); }

} // namespace velbo
