#pragma once

#include "engine/audio/AudioGraph.hpp"
#include "engine/audio/AudioLane.hpp"
#include "engine/audio/AudioPlan.hpp"
#include "engine/audio/SampleBuffer.hpp"
#include "engine/runtime/JSValue.hpp"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace velbo {

class JSContext;

// A project's script audio bridge. The offline audio runtime (sdk/webaudio.js) is a thin
// shell over one host function, __velboAudioNative(op, args): through it the script makes
// native offline graphs, wires and automates their nodes, fills and reads buffers and
// renders. The host keeps those graphs by context id and renders the script's score into
// temporary audio files for the plan. Owned by its project and used on its thread; the
// host function holds it weakly.
class AudioHost : public std::enable_shared_from_this<AudioHost> {
public:
    AudioHost() = default;
    AudioHost(const AudioHost&) = delete;
    AudioHost& operator=(const AudioHost&) = delete;

    // Registers __velboAudioNative, then evaluates the runtime from the engine bundle.
    // Throws "Missing offline audio runtime", a read error, or the evaluation's
    // "OfflineAudioContext: <exception>". The host must be owned by a shared_ptr.
    void install(JSContext& context);

    // One call of the host function. Failures throw RuzodiError "Audio <op>: <reason>",
    // which the host function raises in the script; a failed call changes no graph.
    JSValue call(JSContext& context, const std::string& op, std::span<const JSValue> args);

    // Renders score clip `clip` (-1: the effects track) through the script's hooks
    // (soundRender, then soundResult) and returns the native buffer it names. Contexts
    // the script made meanwhile are dropped when the call ends, whatever happens.
    SampleBufferRef render(std::int64_t clip, double duration, const JSValue& hooks);

    // The film's `sound` rendered into plan clips: the score from the hooks' soundSpec,
    // every clip with a `draw` of the voice, music and effects lanes (only `role`'s when
    // given), then the effects track. Each rendered buffer becomes a temporary file.
    // `cancel` is looked at before every native call of the script and while writing.
    std::vector<AudioPlan::Clip> synthesize(const JSValue& sound, double duration, std::optional<AudioLane> role,
                                            const std::atomic<bool>* cancel = nullptr);

    // Graphs by context id, and the id the next context gets.
    const std::map<std::int64_t, std::unique_ptr<AudioGraph>>& graphs() const { return graphs_; }
    std::int64_t next() const { return next_; }

private:
    AudioGraph& graph(std::int64_t id);
    JSValue dispatch(JSContext& context, const std::string& op, std::span<const JSValue> args);

    // Every graph the script makes shares it, so its limits bound them all together.
    std::shared_ptr<AudioGraphBudget> budget_ = std::make_shared<AudioGraphBudget>();
    std::map<std::int64_t, std::unique_ptr<AudioGraph>> graphs_;
    std::int64_t next_ = 1;
    const std::atomic<bool>* cancel_ = nullptr;
};

} // namespace velbo
