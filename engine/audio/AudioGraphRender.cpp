// Rendering an AudioGraph: the plan, compiling, and the quantum loop that wakes nodes
// when their sound can begin and retires them when it has ended.
#include "engine/audio/AudioGraph.hpp"

#include "engine/audio/AudioParam.hpp"
#include "engine/audio/BiquadGraphNode.hpp"
#include "engine/audio/BufferSourceGraphNode.hpp"
#include "engine/audio/CompressorGraphNode.hpp"
#include "engine/audio/ConvolverGraphNode.hpp"
#include "engine/audio/DelayGraphNode.hpp"
#include "engine/audio/GainGraphNode.hpp"
#include "engine/audio/HelperThread.hpp"
#include "engine/audio/OscillatorGraphNode.hpp"
#include "engine/audio/PannerGraphNode.hpp"
#include "engine/audio/ParamEvaluator.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <set>
#include <tuple>
#include <unordered_map>

#include <sys/mman.h>

namespace velbo {

// Builds the run order in two passes over the same dense tables: the first marks delays that sit
// on loops, the second lists nodes sources first, cutting each loop at its marked delays. Both
// passes start from the destination, so a node with no path to it is left out of the plan and is
// not rendered.
AudioGraph::RenderPlan AudioGraph::renderPlan() const {
    // Dense indexes in id order; sources of audio and parameter connections per node.
    std::vector<std::int64_t> ids;
    std::unordered_map<std::int64_t, std::size_t> dense;
    for (const auto& [id, n] : nodes_) {
        dense.emplace(id, ids.size());
        ids.push_back(id);
    }
    const std::size_t count = ids.size();
    std::vector<std::vector<std::size_t>> audioSources(count), paramSources(count);
    // Both ends of a connection must be in nodes_, or it is dropped here. A source connected twice
    // is listed twice, since each connection counts.
    for (const auto& [to, froms] : inputs_)
        if (auto t = dense.find(to); t != dense.end())
            for (std::int64_t from : froms)
                if (auto f = dense.find(from); f != dense.end()) audioSources[t->second].push_back(f->second);
    for (const auto& [to, entries] : paramInputs_)
        if (auto t = dense.find(to); t != dense.end())
            for (const auto& entry : entries)
                if (auto f = dense.find(entry.second); f != dense.end()) paramSources[t->second].push_back(f->second);
    auto isDelay = [&](std::size_t i) { return nodes_.at(ids[i])->nodeClass == NodeClass::delay; };
    // Throws std::out_of_range if the graph has no destination node, so a plan cannot exist
    // without one.
    const std::size_t root = dense.at(destinationId);

    // Delays on cycles: a depth-first search through audio, then parameter, connections.
    // Explicit stacks, so that long chains cannot exhaust the thread's stack.
    std::vector<char> cyclic(count, 0), onPath(count, 0), finished(count, 0);
    {
        // next counts through the node's audio sources and then its parameter sources as one list,
        // so a frame resumes where it stopped once a child is done.
        struct Frame {
            std::size_t node, next;
        };
        std::vector<Frame> stack{{root, 0}};
        std::vector<std::size_t> path{root};
        onPath[root] = 1;
        while (!stack.empty()) {
            Frame& top = stack.back();
            const auto& a = audioSources[top.node];
            const auto& p = paramSources[top.node];
            if (top.next < a.size() + p.size()) {
                const std::size_t child = top.next < a.size() ? a[top.next] : p[top.next - a.size()];
                // Advance before any push: push_back may reallocate the stack and leave top
                // dangling, so top is not touched after it.
                ++top.next;
                // The child is an ancestor of this node, so the path from the child down to here
                // is a loop. With path {destination, gain, delay} and the gain found again as the
                // delay's source, the walk back covers delay and gain, and marks the delay.
                if (onPath[child]) {
                    auto at = std::find(path.rbegin(), path.rend(), child);
                    // at + 1 makes the walk include the child itself, which may be the delay that
                    // breaks the loop.
                    for (auto it = path.rbegin(); it != at + 1; ++it)
                        if (isDelay(*it)) cyclic[*it] = 1;
                } else if (!finished[child]) {
                    onPath[child] = 1;
                    path.push_back(child);
                    stack.push_back({child, 0});
                }
            } else {
                // A finished node is not entered again, so a node is pushed at most once and the
                // search ends even with loops.
                onPath[top.node] = 0;
                finished[top.node] = 1;
                path.pop_back();
                stack.pop_back();
            }
        }
    }

    // Post-order: parameter sources first, then audio sources (a cyclic delay's audio
    // sources come later, after everything that reaches the destination).
    RenderPlan plan;
    std::vector<char> visited(count, 0);
    // Appends start and whatever it reaches that is not yet in the order, each node after its
    // children. It can be called repeatedly: visited carries over between calls, so no id is
    // listed twice.
    auto visit = [&](std::size_t start) {
        if (visited[start]) return;
        struct Frame {
            std::size_t node, next;
        };
        // Marked when pushed, not when popped, so a node reached along two routes, or through a
        // loop without a delay, gets one frame only.
        visited[start] = 1;
        std::vector<Frame> stack{{start, 0}};
        while (!stack.empty()) {
            Frame& top = stack.back();
            const auto& p = paramSources[top.node];
            // A cyclic delay hides its audio sources, which lets the delay come before the nodes
            // that feed it. Its parameter sources still come first, since its read needs them.
            const std::size_t audioCount = cyclic[top.node] ? 0 : audioSources[top.node].size();
            if (top.next < p.size() + audioCount) {
                const std::size_t child = top.next < p.size() ? p[top.next] : audioSources[top.node][top.next - p.size()];
                ++top.next;
                if (!visited[child]) {
                    visited[child] = 1;
                    stack.push_back({child, 0});
                }
            } else {
                plan.order.push_back(ids[top.node]);
                stack.pop_back();
            }
        }
    };
    visit(root);
    // Picks up nodes that reach the destination only by way of a cyclic delay. Their audio must
    // still be rendered, since it is written into the delay after the quantum.
    for (std::size_t i = 0; i < count; ++i) {
        if (!cyclic[i]) continue;
        plan.cyclicDelays.push_back(ids[i]);
        for (std::size_t source : audioSources[i]) visit(source);
    }
    return plan;
}

namespace {

// A long result plane is written in full. Mapping its pages ahead in one call, in pages
// of 2 MiB where the kernel allows, spares a page fault per 4 KiB while it fills, which
// on virtual machines costs more than the rendering of the samples themselves.
void prepareResultPlane(std::vector<float>& plane, std::int64_t length) {
    // Only capacity is set aside; the size stays 0, because run() appends samples. A negative
    // length counts as 0.
    plane.reserve(static_cast<std::size_t>(std::max<std::int64_t>(length, 0)));
    const std::size_t bytes = plane.capacity() * sizeof(float);
    // Below 1 MiB, which is 262144 samples, the plane is left to fault in as it fills.
    if (bytes < (1 << 20)) return;
    constexpr std::uintptr_t kPage = 4096, kHuge = 2 << 20;
    const auto start = reinterpret_cast<std::uintptr_t>(plane.data());
    // Rounded inward, so the hint covers whole 2 MiB pages inside the plane. A plane of 4 MiB
    // starting at 3 MiB ends at 7 MiB, and the range becomes 4 to 6 MiB. A small plane may hold no
    // whole page, hence the test below. The hint has to precede the populate call, which is what
    // brings the pages in.
    const auto hugeBegin = (start + kHuge - 1) & ~(kHuge - 1), hugeEnd = (start + bytes) & ~(kHuge - 1);
    if (hugeEnd > hugeBegin) madvise(reinterpret_cast<void*>(hugeBegin), hugeEnd - hugeBegin, MADV_HUGEPAGE);
#ifdef MADV_POPULATE_WRITE
    // Rounded outward to 4 KiB, so the partly used first and last pages are mapped too. Populating
    // keeps what those pages already hold.
    const auto begin = start & ~(kPage - 1), end = (start + bytes + kPage - 1) & ~(kPage - 1);
    madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE); // older kernels refuse: no harm
#endif
}

// Wake quantum of a node that will have no sound. As the largest value it drops out of std::min in
// predict() by itself.
constexpr std::int64_t kNever = std::numeric_limits<std::int64_t>::max();
constexpr std::size_t kSlabBlocks = 256;
// The least width of the scratch block in channels; compile() raises it when a buffer source has
// more.
constexpr std::int64_t kMaxScratchChannels = 32;

// One parameter with the compiled indexes of everything connected to it, so its buffer is cleared
// once per quantum and the sources are then summed.
struct ModulatedParam {
    AudioParam* param;
    std::vector<std::size_t> sourceIndices;
};

// What consumers read of a node each quantum, kept apart from the rest of its record so
// that a mix of many inputs walks one small array.
struct NodeOutput {
    // Planar samples: channel c starts at ptr + c * kQuantum, also in a short last quantum. While
    // silent is true the block may be missing or hold old samples, so readers test silent first.
    float* ptr = nullptr;
    std::int64_t channels = 1;
    bool silent = true;
};

struct CompiledNode {
    GraphNode* node = nullptr;
    // Stays valid because compile() sizes outputs_ before taking the address and nothing resizes
    // it later.
    NodeOutput* out = nullptr; // this node's entry of the outputs
    // The node's class, kept here: the loop dispatches on it without touching the node.
    NodeClass nodeClass = NodeClass::destination;
    // Where this node's evaluators start in evaluators_; they follow in the order of
    // renderParams(), the order in which evals[0], evals[1] and so on are used.
    std::size_t evalOffset = 0;
    bool cyclic = false;
    // One entry per connection, duplicates kept. A position in this list, not the node index,
    // identifies a connection.
    std::vector<std::size_t> inputIndices;
    std::optional<std::int64_t> clampChannels;
    std::vector<ModulatedParam> modulations;
    // (consumer, position of this node in the consumer's inputIndices), one per connection.
    std::vector<std::pair<std::size_t, std::size_t>> audioConsumers;
    // The inputs awake now as (position in inputIndices, compiled index), in connection
    // order, so that a mix adds its inputs in the same order whenever they started.
    std::vector<std::pair<std::size_t, std::size_t>> awakeInputs;
    // Connections whose source is still to wake or is awake. Sources predicted to have no sound
    // are not counted, and retire() counts down. At 0 no new input can come, so a node without a
    // tail may retire.
    std::int64_t liveNonDoneInputs = 0;
    // Inputs not awake, whether waiting or retired, still widen the mix. This counts the stereo
    // ones; inactiveHighCh lists the widths of those with three or more channels, one entry per
    // connection. Mono ones need no record, as a mix has at least one channel.
    std::int64_t inactiveCh2Count = 0;
    std::vector<std::int64_t> inactiveHighCh;
    std::int64_t initialChannels = 1;
    std::int64_t wakeQuantum = kNever;
    // Channels that the block at out->ptr can hold, which may exceed out->channels.
    std::int64_t outCapChannels = 0;
    // True while out->ptr came from pool_ and must go back there. A wide block is owned by
    // wideBlocks_ until the renderer is destroyed.
    bool isPooled = false;
    bool retired = false;
};

// The input of a node for one quantum. base is null when silent; otherwise it is either a source's
// own block, to be read only, or scratch_, which the next mix may overwrite.
struct Mix {
    const float* base = nullptr;
    std::int64_t channels = 1;
    bool silent = true;
};

class GraphRenderer {
public:
    GraphRenderer(AudioGraph& graph, const AudioGraph::RenderPlan& plan) : graph_(graph) { compile(plan); }

    std::vector<std::vector<float>> run();

private:
    void compile(const AudioGraph::RenderPlan& plan);
    void predict(std::size_t k);
    float* block(CompiledNode& n, std::int64_t channels);
    void retire(std::size_t k);
    Mix mixAwake(std::size_t k, std::int64_t frames);
    Mix mixIndices(const std::vector<std::size_t>& list, std::int64_t frames);
    Mix mixInto(std::int64_t channels, const std::vector<std::size_t>& live, std::optional<std::size_t> self,
                std::int64_t frames);
    void step(std::size_t k, std::int64_t s, std::int64_t frames);
    void fillModulations(CompiledNode& n, std::int64_t frames);
    void stepBiquads(const std::size_t* ranks, std::size_t count, std::int64_t s, std::int64_t frames);
    void stepGains(const std::size_t* ranks, std::size_t count, std::int64_t s, std::int64_t frames);
    void planExecution();

    AudioGraph& graph_;
    std::vector<CompiledNode> nodes_;
    std::vector<NodeOutput> outputs_; // by compiled index
    std::vector<ParamEvaluator> evaluators_;
    // Each cyclic delay with its audio inputs, for the write that follows the node loop.
    std::vector<std::pair<DelayGraphNode*, std::vector<std::size_t>>> cyclicWrites_;
    std::size_t destination_ = 0;
    std::vector<std::unique_ptr<float[]>> slabs_;
    std::vector<std::unique_ptr<float[]>> wideBlocks_;
    // Free blocks of two channels that lie inside slabs_. They are handed out again uncleared.
    std::vector<float*> pool_;
    std::vector<float> scratch_;
    std::unique_ptr<HelperThread> helper_;
    // The audible inputs of the mix being made. It is shared by mixAwake() and mixIndices(), so it
    // holds good only until the next mix.
    std::vector<std::size_t> liveScratch_;
    // Execution order: nodes run by rank. With no input read a quantum late, a node's
    // rank follows those of all its sources, and nodes of one level (no path between
    // them) of one class sit side by side, so their work can run together.
    std::vector<std::size_t> rank_, byRank_;
    std::vector<std::int64_t> level_;
    bool byLevel_ = false;
    std::vector<BiquadLane> lanes_;
    struct DeferredGain {
        GainGraphNode* node;
        Mix mix;
        float* out;
    };
    // Gains waiting for their curves, in step with curves_: both are cleared and appended together
    // in stepGains().
    std::vector<DeferredGain> deferredGains_;
    std::vector<ParamEvaluator::RecurrenceLane> curves_;
};

void GraphRenderer::compile(const AudioGraph::RenderPlan& plan) {
    std::unordered_map<std::int64_t, std::size_t> index;
    for (std::size_t k = 0; k < plan.order.size(); ++k) index.emplace(plan.order[k], k);
    const std::set<std::int64_t> cyclic(plan.cyclicDelays.begin(), plan.cyclicDelays.end());
    std::int64_t widest = kMaxScratchChannels;
    bool hasConvolver = false;

    // Sized once, up front: out pointers and indexes refer into both vectors from here on.
    nodes_.resize(plan.order.size());
    outputs_.assign(plan.order.size(), NodeOutput{});
    for (std::size_t k = 0; k < plan.order.size(); ++k) {
        const std::int64_t id = plan.order[k];
        CompiledNode& c = nodes_[k];
        c.node = graph_.nodes().at(id).get();
        c.out = &outputs_[k];
        c.nodeClass = c.node->nodeClass;
        if (auto in = graph_.inputs().find(id); in != graph_.inputs().end())
            for (std::int64_t from : in->second)
                if (auto f = index.find(from); f != index.end()) c.inputIndices.push_back(f->second);
        // Connections to one parameter are grouped, so each parameter gets a single buffer. A code
        // the node does not know, or a source outside the plan, is skipped.
        if (auto pin = graph_.paramInputs().find(id); pin != graph_.paramInputs().end()) {
            for (const auto& [code, from] : pin->second) {
                AudioParam* p = c.node->audioParam(code);
                auto f = index.find(from);
                if (!p || f == index.end()) continue;
                auto group = std::find_if(c.modulations.begin(), c.modulations.end(),
                                          [&](const ModulatedParam& m) { return m.param == p; });
                if (group == c.modulations.end()) {
                    if (p->modulationBuffer.size() < static_cast<std::size_t>(kQuantum))
                        p->modulationBuffer.assign(static_cast<std::size_t>(kQuantum), 0.0f);
                    // Cleared so that a count from before this renderer does not carry over;
                    // fillModulations() sets it each time the node runs.
                    p->modulationCount = 0;
                    c.modulations.push_back({p, {}});
                    group = c.modulations.end() - 1;
                }
                group->sourceIndices.push_back(f->second);
            }
        }
        c.evalOffset = evaluators_.size();
        for (AudioParam* p : c.node->renderParams()) evaluators_.push_back(p->makeEvaluator());
        c.cyclic = c.node->nodeClass == NodeClass::delay && cyclic.count(id);
        c.clampChannels = c.node->clampChannels();
        if (c.node->nodeClass == NodeClass::bufferSource) {
            const auto& b = static_cast<BufferSourceGraphNode*>(c.node)->buffer;
            if (b) widest = std::max(widest, b->channelCount());
        }
        if (c.node->nodeClass == NodeClass::convolver) hasConvolver = true;
        if (id == AudioGraph::destinationId) destination_ = k;
    }
    if (evaluators_.empty()) {
        AudioParam unused(0.0);
        evaluators_.push_back(unused.makeEvaluator());
    }
    // In plan order, because predict() reads the predictions of the node's inputs and those at
    // lower indexes are then done. Inputs at higher indexes get special treatment there.
    for (std::size_t k = 0; k < nodes_.size(); ++k) {
        for (std::size_t pos = 0; pos < nodes_[k].inputIndices.size(); ++pos)
            nodes_[nodes_[k].inputIndices[pos]].audioConsumers.emplace_back(k, pos);
        predict(k);
    }
    // A separate pass, because an input on a loop can have a higher index and its prediction is
    // complete only now. At this point no node is awake, so every input starts on the inactive
    // side.
    for (CompiledNode& c : nodes_) {
        for (std::size_t input : c.inputIndices) {
            const CompiledNode& in = nodes_[input];
            if (in.initialChannels == 2) ++c.inactiveCh2Count;
            else if (in.initialChannels >= 3) c.inactiveHighCh.push_back(in.initialChannels);
            if (in.wakeQuantum != kNever) ++c.liveNonDoneInputs;
        }
    }
    for (std::int64_t id : plan.cyclicDelays) {
        // A delay marked as cyclic has a path to the destination, and renderPlan() follows the
        // hidden audio sources too, so the id is in the index.
        const std::size_t k = index.at(id);
        cyclicWrites_.emplace_back(static_cast<DelayGraphNode*>(nodes_[k].node), nodes_[k].inputIndices);
    }
    scratch_.assign(static_cast<std::size_t>(widest * kQuantum), 0.0f);
    // The thread is started only if a convolver is in the plan and the graph allows parallel
    // convolution. Otherwise helper_ stays null, and the convolvers are handed that null.
    if (hasConvolver && graph_.parallelConvolution) helper_ = std::make_unique<HelperThread>();
    planExecution();
}

// A node's level is one more than its sources' (audio and parameter; a cyclic delay's
// audio sources feed its write side after the quantum, not its read). Running by level
// keeps every source before its consumers, so the samples are those of render order.
// A loop without a delay reads an input a quantum late, which only render order gives.
void GraphRenderer::planExecution() {
    const std::size_t count = nodes_.size();
    level_.assign(count, 0);
    byLevel_ = true;
    for (std::size_t k = 0; k < count && byLevel_; ++k) {
        auto from = [&](std::size_t source) {
            // A source at or after k in the plan, k itself included, means a loop that no delay
            // cuts. Levels are then given up for the whole graph and byRank_ stays in plan order.
            // Otherwise an oscillator at level 0 puts its gain at 1 and a destination fed by that
            // gain at 2.
            if (source >= k) byLevel_ = false;
            else level_[k] = std::max(level_[k], level_[source] + 1);
        };
        if (!nodes_[k].cyclic)
            for (std::size_t source : nodes_[k].inputIndices) from(source);
        for (const ModulatedParam& m : nodes_[k].modulations)
            for (std::size_t source : m.sourceIndices) from(source);
    }
    byRank_.resize(count);
    for (std::size_t k = 0; k < count; ++k) byRank_[k] = k;
    if (byLevel_)
        std::sort(byRank_.begin(), byRank_.end(), [&](std::size_t a, std::size_t b) {
            const auto ca = static_cast<int>(nodes_[a].nodeClass), cb = static_cast<int>(nodes_[b].nodeClass);
            // The plan index as last key makes the order total, so two renders of one graph run
            // their nodes alike.
            return std::tie(level_[a], ca, a) < std::tie(level_[b], cb, b);
        });
    rank_.resize(count);
    // The inverse of byRank_: rank_ turns a compiled index into a rank, byRank_ turns it back.
    for (std::size_t r = 0; r < count; ++r) rank_[byRank_[r]] = r;
}

// How many channels a node carries before it first runs, and the first quantum in which
// it can have sound.
void GraphRenderer::predict(std::size_t k) {
    // Only audio inputs count here. Modulation alone wakes nothing, as it has no sound to act on
    // until the node itself runs.
    CompiledNode& c = nodes_[k];
    std::int64_t widest = 1, earliest = kNever;
    bool laterInput = false;
    for (std::size_t input : c.inputIndices) {
        widest = std::max(widest, outputs_[input].channels);
        earliest = std::min(earliest, nodes_[input].wakeQuantum);
        laterInput = laterInput || input >= k;
    }
    // A loop without a delay: the input that closes it is read a quantum late and has no
    // prediction yet. Running from the start lets the loop carry sound with that lag.
    if (laterInput) earliest = 0;
    auto sourceWake = [](const std::optional<std::int64_t>& start, const std::optional<std::int64_t>& stop) {
        // No start, or a stop at or before the start, means no sound. Otherwise the quantum that
        // holds the start frame: if kQuantum were 128, a start at 300 would give 2, for frames 256
        // to 383. Negative starts count as 0.
        if (!start || (stop && *stop <= *start)) return kNever;
        return std::max<std::int64_t>(*start, 0) / kQuantum;
    };
    std::int64_t channels = 1, wake = earliest;
    switch (c.node->nodeClass) {
    case NodeClass::oscillator: {
        auto* osc = static_cast<OscillatorGraphNode*>(c.node);
        wake = sourceWake(osc->startFrame, osc->stopFrame);
        break;
    }
    case NodeClass::bufferSource: {
        auto* src = static_cast<BufferSourceGraphNode*>(c.node);
        const bool playable = src->buffer && src->startFrame && src->buffer->channelCount() > 0 && src->buffer->length() > 0;
        channels = playable ? src->buffer->channelCount() : 1;
        wake = playable ? sourceWake(src->startFrame, src->stopFrame) : kNever;
        break;
    }
    case NodeClass::gain:
    case NodeClass::biquad:
        channels = widest;
        if (c.clampChannels && *c.clampChannels < channels) channels = *c.clampChannels;
        break;
    case NodeClass::panner:
    case NodeClass::destination: channels = 2; break;
    case NodeClass::compressor:
        channels = 2;
        // A compressor reports its output as not silent even when its input is, so it has to run
        // from the first quantum.
        wake = 0;
        break;
    case NodeClass::convolver: wake = 0; break;
    case NodeClass::delay:
        channels = widest;
        // run() writes into cyclic delays in every quantum from the first, so their reads begin
        // there too and keep step with the writes.
        if (c.cyclic) wake = 0;
        break;
    }
    c.initialChannels = channels;
    c.out->channels = channels;
    c.wakeQuantum = wake;
}

// Gives the node a block for at least the wanted channels and keeps the present one if it is wide
// enough. The samples are not cleared, so the caller must fill the block or mark the output
// silent.
float* GraphRenderer::block(CompiledNode& n, std::int64_t channels) {
    const std::int64_t want = std::max<std::int64_t>(channels, 1);
    if (n.out->ptr && n.outCapChannels >= want) return n.out->ptr;
    // The old block is too narrow. It goes back to the pool at once, and its contents are not
    // copied to the new one.
    if (n.isPooled) pool_.push_back(n.out->ptr);
    n.isPooled = false;
    if (want > 2) {
        wideBlocks_.push_back(std::make_unique<float[]>(static_cast<std::size_t>(want * kQuantum)));
        n.out->ptr = wideBlocks_.back().get();
        n.outCapChannels = want;
        return n.out->ptr;
    }
    if (pool_.empty()) {
        slabs_.push_back(std::make_unique<float[]>(kSlabBlocks * 2 * kQuantum));
        // Pushed from last to first, so that pops hand out blocks at rising addresses.
        for (std::size_t b = kSlabBlocks; b-- > 0;) pool_.push_back(slabs_.back().get() + b * 2 * kQuantum);
    }
    n.out->ptr = pool_.back();
    pool_.pop_back();
    // A pooled block counts as two channels even if one was asked for, so a node going from mono
    // to stereo keeps its block.
    n.outCapChannels = 2;
    n.isPooled = true;
    return n.out->ptr;
}

// Takes a node out of use for good. out->channels must already be right, since the consumers
// record it as the width of an inactive input. The node stays in run()'s active list until the
// quantum's loop is over. With sources running first, gains chained behind an ended source can all
// retire in that same quantum.
void GraphRenderer::retire(std::size_t k) {
    CompiledNode& n = nodes_[k];
    if (n.isPooled) {
        pool_.push_back(n.out->ptr);
        n.out->ptr = nullptr;
        n.outCapChannels = 0;
        n.isPooled = false;
    }
    n.out->silent = true;
    n.retired = true;
    for (auto [consumer, pos] : n.audioConsumers) {
        CompiledNode& c = nodes_[consumer];
        auto at = std::find_if(c.awakeInputs.begin(), c.awakeInputs.end(), [&](auto& a) { return a.first == pos; });
        if (at != c.awakeInputs.end()) c.awakeInputs.erase(at);
        --c.liveNonDoneInputs;
        // The ended input keeps its say in the width. When a stereo source ends beside a mono one,
        // the mix stays at two channels instead of dropping to one.
        if (n.out->channels == 2) ++c.inactiveCh2Count;
        else if (n.out->channels >= 3) c.inactiveHighCh.push_back(n.out->channels);
    }
}

// Channel j of a mix takes input channel min(j, channels - 1): a narrower input repeats
// its last channel, a wider one gives only its first channels.
Mix GraphRenderer::mixInto(std::int64_t channels, const std::vector<std::size_t>& live,
                           std::optional<std::size_t> self, std::int64_t frames) {
    if (live.empty()) return {nullptr, channels, true};
    const NodeOutput& only = outputs_[live[0]];
    // A node may not read its own block while writing it: a self-connection is copied.
    if (live.size() == 1 && only.channels == channels && live[0] != self) return {only.ptr, channels, false};
    // Several inputs, a change of width or a self-connection end up in scratch_, so the caller
    // must use the result before another mix is made.
    float* out = scratch_.data();
    const auto bytes = static_cast<std::size_t>(frames) * sizeof(float);
    for (std::size_t i = 0; i < live.size(); ++i) {
        const NodeOutput& in = outputs_[live[i]];
        for (std::int64_t j = 0; j < channels; ++j) {
            const float* src = in.ptr + std::min(j, in.channels - 1) * kQuantum;
            float* dst = out + j * kQuantum;
            // The first input overwrites the scratch block, which saves clearing it; later ones
            // are added.
            if (i == 0) std::memcpy(dst, src, bytes);
            else
                for (std::int64_t f = 0; f < frames; ++f) dst[f] += src[f];
        }
    }
    return {out, channels, false};
}

Mix GraphRenderer::mixAwake(std::size_t k, std::int64_t frames) {
    const CompiledNode& c = nodes_[k];
    // Width is the maximum over inactive and awake inputs, silent ones included. A mono oscillator
    // playing beside a stereo buffer that has yet to start gives two channels from the outset.
    std::int64_t channels = c.inactiveCh2Count > 0 ? 2 : 1;
    for (std::int64_t h : c.inactiveHighCh) channels = std::max(channels, h);
    liveScratch_.clear();
    for (auto [pos, input] : c.awakeInputs) {
        const NodeOutput& in = outputs_[input];
        channels = std::max(channels, in.channels);
        if (!in.silent) liveScratch_.push_back(input);
    }
    // The clamp can only narrow a mix, not widen it, and it applies after all inputs have been
    // counted.
    if (c.clampChannels && *c.clampChannels < channels) channels = *c.clampChannels;
    return mixInto(std::max<std::int64_t>(channels, 1), liveScratch_, k, frames);
}

// Mixes by connection list instead of awakeInputs, for the writes into cyclic delays. A node that
// is asleep or retired is silent, so it adds width but no samples.
Mix GraphRenderer::mixIndices(const std::vector<std::size_t>& list, std::int64_t frames) {
    std::int64_t channels = 1;
    liveScratch_.clear();
    for (std::size_t input : list) {
        const NodeOutput& in = outputs_[input];
        channels = std::max(channels, in.channels);
        if (!in.silent && in.ptr) liveScratch_.push_back(input);
    }
    return mixInto(channels, liveScratch_, std::nullopt, frames);
}

void GraphRenderer::fillModulations(CompiledNode& n, std::int64_t frames) {
    for (ModulatedParam& m : n.modulations) {
        m.param->modulationCount = frames;
        // Cleared each quantum because the sources are added on top of each other. With no audible
        // source the buffer is plain zero over these frames.
        std::fill(m.param->modulationBuffer.begin(), m.param->modulationBuffer.begin() + frames, 0.0f);
        for (std::size_t source : m.sourceIndices) {
            const NodeOutput& src = outputs_[source];
            if (!src.silent && src.ptr && src.channels >= 1)
                m.param->addModulation(src.ptr, kQuantum, src.channels, frames);
        }
    }
}

// Filters of one level (or one filter): each takes its step up to the recursion, then
// the recursions of all their channels run side by side.
void GraphRenderer::stepBiquads(const std::size_t* ranks, std::size_t count, std::int64_t s, std::int64_t frames) {
    const double rate = graph_.sampleRate();
    lanes_.clear();
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t k = byRank_[ranks[i]];
        CompiledNode& n = nodes_[k];
        auto* biquad = static_cast<BiquadGraphNode*>(n.node);
        ParamEvaluator* evals = evaluators_.data() + n.evalOffset;
        fillModulations(n, frames);
        const Mix mix = mixAwake(k, frames);
        n.out->channels = mix.channels;
        // Silent input alone is not enough: the filter rings on until it is settled, and it
        // retires only if no input can return either.
        if (mix.silent && biquad->isSettled()) {
            n.out->silent = true;
            if (n.liveNonDoneInputs == 0) retire(k);
            continue;
        }
        float* out = block(n, mix.channels);
        const auto plan = biquad->beginBlock(mix.base, kQuantum, mix.channels, mix.silent, out, kQuantum, frames, s,
                                             rate, evals[0], evals[1], evals[2], evals[3]);
        n.out->silent = plan == BiquadGraphNode::BlockPlan::silent;
        // Only the constant plan leaves the recursion to be done here, one lane per channel. For
        // the others nothing is left to run.
        if (plan != BiquadGraphNode::BlockPlan::constant) continue;
        const std::size_t first = lanes_.size();
        for (std::int64_t c = 0; c < mix.channels; ++c)
            lanes_.push_back({&biquad->cachedCoeffs, &biquad->states[static_cast<std::size_t>(c)],
                              mix.silent ? nullptr : mix.base + c * kQuantum, out + c * kQuantum});
        // The next filter's mix may overwrite the scratch block: a mixed input is filtered now.
        if (!mix.silent && mix.base == scratch_.data()) {
            Biquad::filterLanes(lanes_.data() + first, lanes_.size() - first, frames);
            // Drops the lanes just filtered; left in, they would run again in the final call and
            // advance their states twice.
            lanes_.resize(first);
        }
    }
    Biquad::filterLanes(lanes_.data(), lanes_.size(), frames);
}

// Gains of one level (or one gain): each takes its step up to its gain curve; the curves
// that are one recurrence run side by side, then those gains apply them.
void GraphRenderer::stepGains(const std::size_t* ranks, std::size_t count, std::int64_t s, std::int64_t frames) {
    const double rate = graph_.sampleRate();
    deferredGains_.clear();
    curves_.clear();
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t k = byRank_[ranks[i]];
        CompiledNode& n = nodes_[k];
        fillModulations(n, frames);
        // A gain has no tail, so it can retire as soon as no input is left, without looking at the
        // mix.
        if (n.liveNonDoneInputs == 0) {
            retire(k);
            continue;
        }
        auto* gain = static_cast<GainGraphNode*>(n.node);
        const Mix mix = mixAwake(k, frames);
        n.out->channels = mix.channels;
        if (mix.silent) {
            n.out->silent = true;
            continue;
        }
        float* out = block(n, mix.channels);
        // The next gain's mix may overwrite the scratch block: a mixed input is finished now.
        ParamEvaluator::Recurrence curve;
        const auto plan = gain->beginBlock(mix.base, kQuantum, mix.channels, false, out, kQuantum, frames, s, rate,
                                           evaluators_[n.evalOffset], mix.base == scratch_.data() ? nullptr : &curve);
        n.out->silent = plan == GainGraphNode::BlockPlan::silent;
        if (plan != GainGraphNode::BlockPlan::deferred) continue;
        deferredGains_.push_back({gain, mix, out});
        // The curve is rendered into the gain's own scratch, not the renderer's scratch_, so
        // several can be pending together. applyScratch() below then needs them all rendered.
        curves_.push_back({curve, gain->scratch.data()});
    }
    ParamEvaluator::renderLanes(curves_.data(), curves_.size(), frames);
    for (const DeferredGain& d : deferredGains_)
        d.node->applyScratch(d.mix.base, kQuantum, d.mix.channels, d.out, kQuantum, frames);
}

void GraphRenderer::step(std::size_t k, std::int64_t s, std::int64_t frames) {
    CompiledNode& n = nodes_[k];
    const double rate = graph_.sampleRate();
    ParamEvaluator* evals = evaluators_.data() + n.evalOffset;
    const std::int64_t stride = kQuantum;

    // Handled before fillModulations() because both functions fill the modulations themselves. The
    // address of the rank serves as a list of one.
    if (n.nodeClass == NodeClass::gain) return stepGains(&rank_[k], 1, s, frames);
    if (n.nodeClass == NodeClass::biquad) return stepBiquads(&rank_[k], 1, s, frames);
    fillModulations(n, frames);

    switch (n.nodeClass) {
    case NodeClass::oscillator: {
        auto* osc = static_cast<OscillatorGraphNode*>(n.node);
        n.out->channels = 1;
        // Compared with the first frame of the quantum, so a quantum in which the stop falls
        // midway is still rendered, and the node retires in the next.
        if (osc->stopFrame && s >= *osc->stopFrame) {
            retire(k);
            return;
        }
        n.out->silent = osc->processBlock(block(n, 1), frames, s, rate, evals[0], evals[1]);
        return;
    }
    case NodeClass::bufferSource: {
        auto* src = static_cast<BufferSourceGraphNode*>(n.node);
        const std::int64_t channels = src->outputChannels();
        n.out->channels = channels;
        if ((src->stopFrame && s >= *src->stopFrame) || src->isExhausted) {
            retire(k);
            return;
        }
        n.out->silent = src->processBlock(block(n, channels), stride, frames, s, rate, evals[0], evals[1]);
        // Retires at once if the last block is empty. If it has sound, the block must stay for the
        // consumers to read, and the test above retires the node a quantum later.
        if (n.out->silent && src->isExhausted) retire(k);
        return;
    }
    case NodeClass::gain:
    case NodeClass::biquad: return; // taken by stepGains and stepBiquads
    case NodeClass::panner: {
        n.out->channels = 2;
        // Like a gain, a panner ends with its last input.
        if (n.liveNonDoneInputs == 0) {
            retire(k);
            return;
        }
        const Mix mix = mixAwake(k, frames);
        if (mix.silent) {
            n.out->silent = true;
            return;
        }
        n.out->silent = static_cast<PannerGraphNode*>(n.node)->processBlock(mix.base, stride, mix.channels, false,
                                                                        block(n, 2), stride, frames, s, rate, evals[0]);
        return;
    }
    case NodeClass::compressor: {
        const Mix mix = mixAwake(k, frames);
        n.out->channels = 2;
        static_cast<CompressorGraphNode*>(n.node)->processBlock(mix.base, stride, mix.channels, mix.silent, block(n, 2),
                                                                stride, frames, s, rate, evals);
        n.out->silent = false;
        return;
    }
    case NodeClass::convolver: {
        auto* conv = static_cast<ConvolverGraphNode*>(n.node);
        const Mix mix = mixAwake(k, frames);
        const std::int64_t channels = conv->prepare(mix.channels, rate);
        // Zero channels means there is nothing to convolve with for now, so mono silence is
        // reported. The node is not retired and asks again next quantum.
        if (channels == 0) {
            n.out->channels = 1;
            n.out->silent = true;
            return;
        }
        n.out->channels = channels;
        n.out->silent = conv->conv->processBlock(mix.base, stride, mix.channels, mix.silent, block(n, channels), stride,
                                              frames, helper_.get());
        return;
    }
    case NodeClass::delay: {
        auto* delay = static_cast<DelayGraphNode*>(n.node);
        // Only the read half runs here. The input is written by run() once every node has run, so
        // it cannot be heard within the same quantum.
        if (n.cyclic) {
            n.out->channels = delay->activeChannels;
            n.out->silent = delay->readCycleBlock(block(n, n.out->channels), stride, frames, s, rate, evals[0]);
            return;
        }
        const Mix mix = mixAwake(k, frames);
        n.out->channels = mix.channels;
        // The delay goes on after its input falls silent, until no non-zero samples remain in it,
        // and only then may it retire.
        if (mix.silent && delay->nonZeroRemaining == 0) {
            n.out->silent = true;
            if (n.liveNonDoneInputs == 0) retire(k);
            return;
        }
        n.out->silent = delay->processBlock(mix.base, stride, mix.channels, mix.silent, block(n, mix.channels), stride,
                                         frames, s, rate, evals[0]);
        return;
    }
    case NodeClass::destination: {
        const Mix mix = mixAwake(k, frames);
        n.out->channels = 2;
        if (mix.silent) {
            n.out->silent = true;
            return;
        }
        float* out = block(n, 2);
        const auto bytes = static_cast<std::size_t>(frames) * sizeof(float);
        std::memmove(out, mix.base, bytes);
        // A mono mix is copied to both sides; of a wider mix the first two channels are used.
        std::memmove(out + stride, mix.base + (mix.channels >= 2 ? stride : 0), bytes);
        n.out->silent = false;
        return;
    }
    }
}

std::vector<std::vector<float>> GraphRenderer::run() {
    const std::int64_t length = graph_.length();
    // Filled quantum by quantum, so every sample is written once.
    std::vector<std::vector<float>> result(static_cast<std::size_t>(std::max<std::int64_t>(graph_.numberOfChannels(), 0)));
    for (auto& channel : result) prepareResultPlane(channel, length);
    std::vector<std::pair<std::int64_t, std::size_t>> schedule;
    // Nodes predicted to have no sound are not scheduled, so they are never stepped and cost
    // nothing per quantum.
    for (std::size_t k = 0; k < nodes_.size(); ++k)
        if (nodes_[k].wakeQuantum != kNever) schedule.emplace_back(nodes_[k].wakeQuantum, k);
    std::sort(schedule.begin(), schedule.end());
    std::size_t nextWake = 0;
    std::vector<std::size_t> active, woken, merged;
    active.reserve(std::min<std::size_t>(nodes_.size(), 256));

    // s is the first frame and q the number of the quantum. The last one may be short: frames
    // shrinks, while channels stay kQuantum apart.
    for (std::int64_t s = 0, q = 0; s < length; s += kQuantum, ++q) {
        const std::int64_t frames = std::min(kQuantum, length - s);

        woken.clear();
        for (; nextWake < schedule.size() && schedule[nextWake].first <= q; ++nextWake) {
            const std::size_t k = schedule[nextWake].second;
            woken.push_back(rank_[k]);
            const CompiledNode& n = nodes_[k];
            for (auto [consumer, pos] : n.audioConsumers) {
                CompiledNode& c = nodes_[consumer];
                const std::pair<std::size_t, std::size_t> entry{pos, k};
                // Sorted by position in the consumer's input list, so floating-point sums do not
                // depend on which input woke first.
                c.awakeInputs.insert(std::upper_bound(c.awakeInputs.begin(), c.awakeInputs.end(), entry), entry);
                // The connection moves from the inactive side to the awake side, undoing exactly
                // what compile() counted. Left in both, it would hold the mix at its old width
                // after the input had narrowed.
                if (n.initialChannels == 2) --c.inactiveCh2Count;
                else if (n.initialChannels >= 3)
                    c.inactiveHighCh.erase(std::find(c.inactiveHighCh.begin(), c.inactiveHighCh.end(), n.initialChannels));
            }
        }
        if (!woken.empty()) {
            // The schedule is in plan order within a quantum, but active is kept in rank order,
            // which the merge requires.
            std::sort(woken.begin(), woken.end());
            merged.clear();
            std::merge(active.begin(), active.end(), woken.begin(), woken.end(), std::back_inserter(merged));
            active.swap(merged);
        }

        for (std::size_t i = 0; i < active.size();) {
            const std::size_t k = byRank_[active[i]];
            const NodeClass cls = nodes_[k].nodeClass;
            std::size_t run = 1;
            // Neighbours of the same class and level have no path between them, so they can share
            // a batch. Sleeping nodes are not in active and so do not break up a run.
            if (byLevel_ && (cls == NodeClass::biquad || cls == NodeClass::gain))
                while (i + run < active.size()) {
                    const std::size_t next = byRank_[active[i + run]];
                    if (nodes_[next].nodeClass != cls || level_[next] != level_[k]) break;
                    ++run;
                }
            if (run == 1) step(k, s, frames);
            else if (cls == NodeClass::biquad) stepBiquads(active.data() + i, run, s, frames);
            else stepGains(active.data() + i, run, s, frames);
            i += run;
        }
        // Done after the loop, because the batches read active through a raw pointer while nodes
        // are retiring.
        std::erase_if(active, [&](std::size_t r) { return nodes_[byRank_[r]].retired; });

        // Must follow the node loop: the inputs then hold this quantum's samples, which the delays
        // give back in a later one. Each mix is written before the next can overwrite scratch_.
        for (auto& [delay, inputs] : cyclicWrites_) {
            const Mix mix = mixIndices(inputs, frames);
            delay->writeCycleBlock(mix.base, kQuantum, mix.channels, mix.silent, frames);
        }

        const CompiledNode& dest = nodes_[destination_];
        // Zero when there is no sound, which sends all result channels to the zero branch. The
        // destination carries two channels, so with four result channels the last two are zeros
        // throughout.
        const std::int64_t audible = !dest.out->silent && dest.out->ptr ? dest.out->channels : 0;
        for (std::size_t c = 0; c < result.size(); ++c) {
            std::vector<float>& channel = result[c];
            if (static_cast<std::int64_t>(c) < audible) {
                const float* from = dest.out->ptr + static_cast<std::int64_t>(c) * kQuantum;
                // Both branches append the same number of frames, so channels stay equally long
                // and end at length samples. The capacity reserved earlier suffices, so the
                // prepared pages are not given up to a reallocation.
                channel.insert(channel.end(), from, from + frames);
            } else {
                channel.resize(channel.size() + static_cast<std::size_t>(frames), 0.0f);
            }
        }
    }
    return result;
}

} // namespace

std::vector<std::vector<float>> AudioGraph::render() {
    // The renderer takes what it needs from the plan in its constructor, so a temporary is enough.
    // Its blocks, evaluators and helper thread go with it on return; the samples are returned in
    // vectors of their own.
    GraphRenderer renderer(*this, renderPlan());
    return renderer.run();
}

} // namespace velbo
