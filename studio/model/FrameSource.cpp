#include "FrameSource.hpp"

#include "studio/preview/PreviewSession.hpp"

namespace velbo {

namespace {

class SessionFrames final : public FrameSource {
public:
    explicit SessionFrames(std::shared_ptr<PreviewSession> session) : session_(std::move(session)) {}
    Task<DrawnFrame> draw(std::int64_t index) override { return session_->draw(index); }
    Task<DrawnFrame> decode(std::int64_t index, std::shared_ptr<PreviewClip> clip) override {
        return session_->decoder()->draw(index, std::move(clip));
    }
    Task<> release() override { return session_->decoder()->release(); }

private:
    std::shared_ptr<PreviewSession> session_;
};

} // namespace

std::shared_ptr<FrameSource> FrameSource::of(std::shared_ptr<PreviewSession> session) {
    if (!session) return nullptr;
    return std::make_shared<SessionFrames>(std::move(session));
}

} // namespace velbo
