#include "FrameScope.hpp"

namespace velbo {

FrameScope::FrameScope(std::vector<std::shared_ptr<FrameParticipant>> participants, const FrameSettings& settings) {
    participants_.reserve(participants.size());
    // A participant that fails to begin leaves the ones before it ended.
    try {
        for (auto& participant : participants) {
            participant->beginFrame(settings);
            participants_.push_back(std::move(participant));
        }
    } catch (...) {
        for (const auto& participant : participants_) participant->endFrame();
        throw;
    }
}

FrameScope::~FrameScope() {
    for (const auto& participant : participants_) participant->endFrame();
}

} // namespace velbo
