#pragma once

#include "studio/preview/DrawnFrame.hpp"
#include "studio/runtime/Task.hpp"

#include "engine/media/PreviewClip.hpp"

#include <cstdint>
#include <memory>

namespace velbo {

class PreviewSession;
class StageExtent;

// Where the frame pump gets its frames: live renders of the loaded project, and frames
// read back from the prepared clip. The preview session and its decoder behind one face,
// so tests can complete frames when they choose.
class FrameSource {
public:
    virtual ~FrameSource() = default;
    // Timeline frame `index` rendered live; for `playback`, possibly at the stage's size
    // only (a reduced frame).
    virtual Task<DrawnFrame> draw(std::int64_t index, bool playback) = 0;
    // Timeline frame `index` decoded from `clip`; for `playback`, possibly at the stage's
    // size only.
    virtual Task<DrawnFrame> decode(std::int64_t index, std::shared_ptr<PreviewClip> clip, bool playback) = 0;
    // Drops the clip's reader.
    virtual Task<> release() = 0;

    // The session's renderer and decoder, handing over copies shrunk for the stage of
    // `stage` as it is when each frame is asked for (none: full frames only).
    static std::shared_ptr<FrameSource> of(std::shared_ptr<PreviewSession> session,
                                           std::shared_ptr<const StageExtent> stage = nullptr);
};

} // namespace velbo
