/*
 * Adapts a preview session to the interface the frame pump draws from: live frames come from the
 * session, while clip frames and the release of the reader go to its decoder. The stage size is
 * read at each request, so a resized stage counts from the next frame asked for.
 */
#include "FrameSource.hpp"

#include "studio/preview/PreviewSession.hpp"
#include "studio/preview/StageExtent.hpp"

namespace velbo {

namespace {

class SessionFrames final : public FrameSource {
public:
    SessionFrames(std::shared_ptr<PreviewSession> session, std::shared_ptr<const StageExtent> stage)
        : session_(std::move(session)), stage_(std::move(stage)) {}
    Task<DrawnFrame> draw(std::int64_t index, bool playback) override { return session_->draw(index, size(), playback); }
    Task<DrawnFrame> decode(std::int64_t index, std::shared_ptr<PreviewClip> clip, bool playback) override {
        return session_->decoder()->draw(index, std::move(clip), size(), playback);
    }
    Task<> release() override { return session_->decoder()->release(); }

private:
    // Without a stage the size is {0, 0}, which stands for full frames.
    std::pair<int, int> size() const { return stage_ ? stage_->get() : std::pair<int, int>{0, 0}; }

    std::shared_ptr<PreviewSession> session_;
    std::shared_ptr<const StageExtent> stage_;
};

} // namespace

std::shared_ptr<FrameSource> FrameSource::of(std::shared_ptr<PreviewSession> session,
                                             std::shared_ptr<const StageExtent> stage) {
    // No session gives no source, since every method of SessionFrames dereferences it.
    if (!session) return nullptr;
    return std::make_shared<SessionFrames>(std::move(session), std::move(stage));
}

} // namespace velbo
