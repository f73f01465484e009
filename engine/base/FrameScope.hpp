#pragma once

#include <memory>
#include <optional>
#include <vector>

namespace velbo {

// How a frame is produced, as its scope opens.
struct FrameSettings {
    // The render scale of a frame that is drawn (output width ÷ stage width); none for a
    // frame that is only described (frame text, validation) and draws nothing.
    std::optional<double> scale;

    bool drawn() const { return scale.has_value(); }
};

// Something that keeps state for one frame (pins, buffers handed over by the script,
// queued GPU work): it starts with the frame's scope and is reset when the scope ends.
class FrameParticipant {
public:
    virtual ~FrameParticipant() = default;

protected:
    friend class FrameScope;
    virtual void beginFrame(const FrameSettings& settings) = 0;
    // After every frame, successful or not.
    virtual void endFrame() noexcept = 0;
};

// One frame's life: begins every participant in order when made and ends each of them,
// in the same order, when it goes, on every way out.
class FrameScope {
public:
    FrameScope(std::vector<std::shared_ptr<FrameParticipant>> participants, const FrameSettings& settings);
    ~FrameScope();
    FrameScope(const FrameScope&) = delete;
    FrameScope& operator=(const FrameScope&) = delete;

private:
    std::vector<std::shared_ptr<FrameParticipant>> participants_;
};

} // namespace velbo
