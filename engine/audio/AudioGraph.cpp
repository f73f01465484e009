/*
 * Builds and edits an offline audio graph whose nodes and buffers are addressed by integer ids.
 * Nodes live in one map, and connections are stored by target, in one map for audio inputs and
 * another for parameter inputs, so an edge is found from the node it feeds. Calls that take a node
 * id look it up through `node`, which turns an unknown id into an error before anything is
 * changed. Buffers, whether created or rendered, share one id sequence, and their bytes are
 * charged to the graph's share of the budget before they are allocated.
 */
#include "engine/audio/AudioGraph.hpp"

#include "engine/audio/AudioParam.hpp"
#include "engine/audio/BiquadGraphNode.hpp"
#include "engine/audio/BufferSourceGraphNode.hpp"
#include "engine/audio/CompressorGraphNode.hpp"
#include "engine/audio/ConvolverGraphNode.hpp"
#include "engine/audio/DelayGraphNode.hpp"
#include "engine/audio/DestinationGraphNode.hpp"
#include "engine/audio/GainGraphNode.hpp"
#include "engine/audio/OscillatorGraphNode.hpp"
#include "engine/audio/PannerGraphNode.hpp"
#include "engine/base/NumberText.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace velbo {

namespace {

std::string num(double v) { return NumberText::format(v); }
std::string num(std::int64_t v) { return std::to_string(v); }

} // namespace

void AudioGraph::validateSpec(std::int64_t channels, std::int64_t length, double sampleRate, const std::string& what) {
    if (channels < 1 || channels > 32)
        throw AudioGraphError(what + ": numberOfChannels (" + num(channels) + ") must be in 1...32");
    // The finite test comes first because a NaN would pass both range comparisons.
    if (!std::isfinite(sampleRate) || sampleRate < 3000 || sampleRate > 768000)
        throw AudioGraphError(what + ": sampleRate (" + num(sampleRate) + ") must be in 3000.0...768000.0");
    if (length < 1) throw AudioGraphError(what + ": length (" + num(length) + ") must be >= 1");
    std::int64_t bytes;
    // Both products are checked for overflow before the size is compared, so a huge length cannot
    // wrap into a small one. The limit itself is allowed: 2 channels x 67108864 frames x 4 bytes
    // is exactly 536870912.
    if (__builtin_mul_overflow(channels, length, &bytes) || __builtin_mul_overflow(bytes, std::int64_t{4}, &bytes) ||
        bytes > 536870912)
        throw AudioGraphError(what + ": " + num(channels) + "ch x " + num(length) + " frames exceeds 536870912 byte limit");
}

// `budget_` is declared before `bufferShare_` in the class and so is initialized first; swapping
// the two would hand the share an unset pointer. The destination takes id 0, and `nextNodeId_`
// starts at 1, so created nodes never collide with it.
AudioGraph::AudioGraph(std::int64_t numberOfChannels, std::int64_t length, double sampleRate,
                       std::shared_ptr<AudioGraphBudget> budget)
    : sampleRate_(sampleRate),
      length_(length),
      numberOfChannels_(numberOfChannels),
      budget_(budget ? std::move(budget) : std::make_shared<AudioGraphBudget>()),
      bufferShare_(budget_, AudioGraphBudget::Pool::buffer) {
    nodes_.emplace(destinationId, std::make_unique<DestinationGraphNode>(destinationId));
}

AudioGraph::~AudioGraph() = default;

std::int64_t AudioGraph::createNode(NodeKind kind) {
    // The id is taken only once the node is made: a refused node changes nothing.
    const std::int64_t id = nextNodeId_;
    std::unique_ptr<GraphNode> made;
    switch (kind) {
    case NodeKind::gain: made = std::make_unique<GainGraphNode>(id); break;
    case NodeKind::oscillator: made = std::make_unique<OscillatorGraphNode>(id); break;
    case NodeKind::biquad: made = std::make_unique<BiquadGraphNode>(id); break;
    case NodeKind::panner: made = std::make_unique<PannerGraphNode>(id); break;
    case NodeKind::compressor: made = std::make_unique<CompressorGraphNode>(id); break;
    // Convolver and delay nodes also receive the graph's length and budget, which lets their
    // memory count against the shared limits.
    case NodeKind::convolver: made = std::make_unique<ConvolverGraphNode>(id, length_, budget_); break;
    case NodeKind::bufferSource: made = std::make_unique<BufferSourceGraphNode>(id); break;
    // A delay made through this path has a maximum of 1 second; `createDelay` is the way to choose
    // another.
    case NodeKind::delay: made = std::make_unique<DelayGraphNode>(id, 1.0, sampleRate_, length_, budget_); break;
    }
    nodes_.emplace(id, std::move(made));
    ++nextNodeId_;
    return id;
}

std::int64_t AudioGraph::createDelay(double maxDelayTime) {
    if (!(std::isfinite(maxDelayTime) && maxDelayTime > 0 && maxDelayTime <= 180))
        throw AudioGraphError("createDelay: maxDelayTime (" + num(maxDelayTime) + ") must be > 0 and <= 180.0");
    auto made = std::make_unique<DelayGraphNode>(nextNodeId_, maxDelayTime, sampleRate_, length_, budget_);
    const std::int64_t id = nextNodeId_++;
    nodes_.emplace(id, std::move(made));
    return id;
}

// The reference points at a node owned by the map through a unique_ptr, so it stays valid when
// more nodes are added.
GraphNode& AudioGraph::node(std::int64_t id, const std::string& what) {
    auto found = nodes_.find(id);
    if (found == nodes_.end()) throw AudioGraphError(what + ": no node " + num(id));
    return *found->second;
}

void AudioGraph::throwWrongClass(std::int64_t id, const GraphNode& n, const std::string& what) {
    throw AudioGraphError(what + ": node " + num(id) + " is a " + n.className());
}

// Both ids are checked before the edge is stored. Connecting the same pair twice keeps two
// entries, which `disconnectAll` removes together.
void AudioGraph::connect(std::int64_t from, std::int64_t to) {
    node(from, "connect");
    node(to, "connect");
    inputs_[to].push_back(from);
}

void AudioGraph::connect(std::int64_t from, std::int64_t to, ParamCode code) {
    node(from, "connect");
    GraphNode& target = node(to, "connect");
    AudioParam* p = target.audioParam(code);
    if (!p)
        throw AudioGraphError("connect: node " + num(to) + " (a " + target.className() + ") has no param " +
                              paramCodeName(code));
    paramInputs_[to].emplace_back(code, from);
    // The flag mirrors `paramInputs_`: it is true while at least one entry for this parameter
    // exists, and `disconnectAll` has to keep it so.
    p->hasModulators = true;
}

void AudioGraph::disconnectAll(std::int64_t id) {
    node(id, "disconnect");
    for (auto& [target, sources] : inputs_) std::erase(sources, id);
    for (auto& [target, entries] : paramInputs_) {
        // Remembers which parameters of this target lost a source, since only their flags may need
        // to change.
        std::vector<ParamCode> dropped;
        std::erase_if(entries, [&](const std::pair<ParamCode, std::int64_t>& e) {
            if (e.second != id) return false;
            dropped.push_back(e.first);
            return true;
        });
        auto found = nodes_.find(target);
        if (found == nodes_.end()) continue;
        for (ParamCode code : dropped) {
            // The erase is already done, so `entries` holds only the surviving sources. If nodes 1
            // and 2 both drive one parameter, disconnecting 1 leaves the flag set and
            // disconnecting 2 then clears it.
            const bool stillDriven =
                std::any_of(entries.begin(), entries.end(), [&](const auto& e) { return e.first == code; });
            if (!stillDriven)
                if (AudioParam* p = found->second->audioParam(code)) p->hasModulators = false;
        }
    }
}

AudioParam& AudioGraph::param(std::int64_t id, ParamCode code) {
    GraphNode& n = node(id, "automate");
    AudioParam* p = n.audioParam(code);
    if (!p)
        throw AudioGraphError("automate: node " + num(id) + " (a " + n.className() + ") has no param " +
                              paramCodeName(code));
    return *p;
}

std::int64_t AudioGraph::frameIndex(double time, const std::string& what) const {
    if (!std::isfinite(time)) throw AudioGraphError(what + ": time (" + num(time) + ") must be finite");
    // 2^52: whole numbers up to here are exact in a double, and clamping keeps the cast to int64
    // defined even for a huge finite time. At 48000 Hz, 1.00001 s gives 48000.48 and so frame
    // 48000.
    const double limit = 4503599627370496.0;
    const double frame = std::clamp(std::round(time * sampleRate_), -limit, limit);
    return static_cast<std::int64_t>(frame);
}

// All checks run before the first assignment, so a refused call leaves the earlier schedule as it
// was. The offset must be finite for an oscillator too, although only a buffer source uses it. A
// repeated call overwrites the previous start.
void AudioGraph::scheduleStart(std::int64_t id, double when, double offset) {
    if (!std::isfinite(offset)) throw AudioGraphError("start: offset (" + num(offset) + ") must be finite");
    const std::int64_t frame = frameIndex(when, "start");
    GraphNode& n = node(id, "start");
    if (n.nodeClass == NodeClass::oscillator) {
        static_cast<OscillatorGraphNode&>(n).startFrame = frame;
    } else if (n.nodeClass == NodeClass::bufferSource) {
        auto& source = static_cast<BufferSourceGraphNode&>(n);
        source.startFrame = frame;
        // Converted at the graph's rate and, unlike the start frame, not rounded here.
        source.offsetFrames = offset * sampleRate_;
    } else {
        throw AudioGraphError("start: node " + num(id) + " (a " + n.className() + ") is not a source");
    }
}

void AudioGraph::scheduleStop(std::int64_t id, double when) {
    const std::int64_t frame = frameIndex(when, "stop");
    GraphNode& n = node(id, "stop");
    if (n.nodeClass == NodeClass::oscillator) static_cast<OscillatorGraphNode&>(n).stopFrame = frame;
    else if (n.nodeClass == NodeClass::bufferSource) static_cast<BufferSourceGraphNode&>(n).stopFrame = frame;
    else throw AudioGraphError("stop: node " + num(id) + " (a " + n.className() + ") is not a source");
}

// A channel count below 1 is both charged and made as one channel. The charge comes first, so a
// request past the limit throws before memory is allocated or an id is taken.
std::int64_t AudioGraph::createBuffer(std::int64_t channels, std::int64_t length, double sampleRate) {
    bufferShare_.add(std::max<std::int64_t>(channels, 1) * std::max<std::int64_t>(length, 0) * std::int64_t{sizeof(float)},
                       "createBuffer");
    const std::int64_t id = nextBufferId_++;
    buffers_.emplace(id, std::make_shared<SampleBuffer>(std::max<std::int64_t>(channels, 1), length, sampleRate));
    return id;
}

void AudioGraph::fillBufferChannel(std::int64_t bufferId, std::int64_t channel, const float* from, std::int64_t count) {
    auto found = buffers_.find(bufferId);
    if (found == buffers_.end() || channel < 0 || channel >= found->second->channelCount())
        throw AudioGraphError("a buffer's channel: no channel " + num(channel) + " of buffer " + num(bufferId));
    auto& plane = found->second->channels[static_cast<std::size_t>(channel)];
    // Extra input is dropped, and a short input leaves the rest of the plane unchanged. A negative
    // count must not reach memcpy, where the cast would make it enormous.
    const std::int64_t n = std::min<std::int64_t>(count, static_cast<std::int64_t>(plane.size()));
    if (n > 0) std::memcpy(plane.data(), from, static_cast<std::size_t>(n) * sizeof(float));
}

// Stores a shared reference, not a copy of the samples, so a later `fillBufferChannel` on the same
// buffer writes to the object the node holds.
void AudioGraph::setSourceBuffer(std::int64_t id, SampleBufferRef buf) {
    GraphNode& n = node(id, "buffer");
    if (n.nodeClass == NodeClass::bufferSource) static_cast<BufferSourceGraphNode&>(n).buffer = std::move(buf);
    else if (n.nodeClass == NodeClass::convolver) static_cast<ConvolverGraphNode&>(n).buffer = std::move(buf);
    else throw AudioGraphError("buffer: node " + num(id) + " (a " + n.className() + ") takes no buffer");
}

// An unknown id gives null here, where `node` would throw.
SampleBufferRef AudioGraph::buffer(std::int64_t bufferId) const {
    auto found = buffers_.find(bufferId);
    return found == buffers_.end() ? nullptr : found->second;
}

std::int64_t AudioGraph::renderToBuffer() {
    // Charged before rendering, so a result that would not fit is refused before the work is done.
    bufferShare_.add(numberOfChannels_ * length_ * std::int64_t{sizeof(float)}, "render");
    auto planes = render();
    // Checked before an id is taken, so a sound with a NaN or an infinity never becomes a buffer.
    for (const auto& plane : planes)
        if (!std::all_of(plane.begin(), plane.end(), [](float v) { return std::isfinite(v); }))
            throw AudioGraphError("render: invalid samples (NaN or infinite) in the rendered sound");
    const std::int64_t id = nextBufferId_++;
    buffers_.emplace(id, std::make_shared<SampleBuffer>(std::move(planes), sampleRate_));
    return id;
}

} // namespace velbo
