/*
 * Flattens the graph's render plan into an array of nodes indexed by plan position, then runs that
 * array once per quantum and copies the destination's planes into the result. Setup turns ids into
 * indices, groups the sources of each modulated parameter, makes the evaluators and gives each
 * node a starting width. Within a quantum a node sums its modulation, mixes its inputs and writes
 * its own block, which later nodes read. Cyclic delays are split in two: they are read in plan
 * order and written only after all nodes have run. The node and parameter objects belong to the
 * graph, so rendering advances their state.
 */
#include "tests/support/NaiveGraphRenderer.hpp"

#include "engine/audio/AudioParam.hpp"
#include "engine/audio/BiquadGraphNode.hpp"
#include "engine/audio/BufferSourceGraphNode.hpp"
#include "engine/audio/CompressorGraphNode.hpp"
#include "engine/audio/ConvolverGraphNode.hpp"
#include "engine/audio/DelayGraphNode.hpp"
#include "engine/audio/GainGraphNode.hpp"
#include "engine/audio/OscillatorGraphNode.hpp"
#include "engine/audio/PannerGraphNode.hpp"
#include "engine/audio/ParamEvaluator.hpp"

#include <algorithm>
#include <cstring>
#include <map>
#include <set>

namespace velbo::test {

namespace {

// One plan entry with the block it last produced. Until the node runs again, out, channels and
// silent still describe the previous quantum, which is what a node earlier in the plan reads
// across a loop. Starting silent keeps readers away from out while it is still empty.
struct Node {
    GraphNode* node = nullptr;
    // Positions in the node array, not graph ids. An index listed twice is summed twice.
    std::vector<std::size_t> inputs;
    std::vector<std::pair<AudioParam*, std::vector<std::size_t>>> modulations;
    // Same order as renderParams(), because the quantum loop picks evaluators by position.
    std::vector<ParamEvaluator> evals;
    bool cyclic = false;
    std::vector<float> out;
    std::int64_t channels = 1;
    bool silent = true;

    // Planar storage: channel c starts at c * kQuantum, so width 2 needs 2 * kQuantum floats. The
    // buffer grows but never shrinks, and growing may move it, so the pointer must be fetched anew
    // for each block.
    float* block(std::int64_t width) {
        const auto want = static_cast<std::size_t>(std::max<std::int64_t>(width, 1) * kQuantum);
        if (out.size() < want) out.resize(want, 0.0f);
        return out.data();
    }
};

struct Mix {
    std::vector<float> planes;
    std::int64_t channels = 1;
    bool silent = true;
    // Null for a silent mix, so it has to travel together with the silent flag. The pointer lives
    // only as long as the Mix.
    const float* base() const { return silent ? nullptr : planes.data(); }
};

// Sums the inputs plane by plane. The mix is as wide as its widest input, at least 1, and no wider
// than clamp: mono plus stereo gives 2 channels with the mono plane added to both, while a
// 6-channel input under clamp 2 contributes only its first two planes.
Mix mixOf(const std::vector<Node>& nodes, const std::vector<std::size_t>& inputs, std::optional<std::int64_t> clamp,
          std::int64_t frames) {
    Mix mix;
    // Silent inputs count too, so a stereo source that falls silent does not narrow the mix.
    for (std::size_t i : inputs) mix.channels = std::max(mix.channels, nodes[i].channels);
    if (clamp && *clamp < mix.channels) mix.channels = *clamp;
    mix.planes.assign(static_cast<std::size_t>(mix.channels * kQuantum), 0.0f);
    for (std::size_t i : inputs) {
        const Node& in = nodes[i];
        if (in.silent) continue;
        for (std::int64_t j = 0; j < mix.channels; ++j) {
            // Channels the input lacks repeat its last plane: for a mono input, j = 1 reads plane
            // 0 again.
            const float* src = in.out.data() + std::min(j, in.channels - 1) * kQuantum;
            float* dst = mix.planes.data() + j * kQuantum;
            if (mix.silent) std::memcpy(dst, src, static_cast<std::size_t>(frames) * sizeof(float));
            else
                for (std::int64_t f = 0; f < frames; ++f) dst[f] += src[f];
        }
        // Cleared after the channel loop, so every plane of the first audible input is copied and
        // later inputs are added. If no input is audible the mix stays silent.
        mix.silent = false;
    }
    return mix;
}

} // namespace

// Returns one vector of length() samples per graph channel. Channels past the second stay zero,
// since the destination is two wide.
std::vector<std::vector<float>> renderNaively(AudioGraph& graph) {
    const AudioGraph::RenderPlan plan = graph.renderPlan();
    std::map<std::int64_t, std::size_t> index;
    for (std::size_t k = 0; k < plan.order.size(); ++k) index[plan.order[k]] = k;
    const std::set<std::int64_t> cyclic(plan.cyclicDelays.begin(), plan.cyclicDelays.end());

    std::vector<Node> nodes(plan.order.size());
    for (std::size_t k = 0; k < plan.order.size(); ++k) {
        const std::int64_t id = plan.order[k];
        Node& n = nodes[k];
        n.node = graph.nodes().at(id).get();
        n.cyclic = cyclic.count(id) > 0;
        // An input that is not in the plan makes index.at throw instead of being dropped
        // unnoticed.
        if (auto in = graph.inputs().find(id); in != graph.inputs().end())
            for (std::int64_t from : in->second) n.inputs.push_back(index.at(from));
        if (auto pin = graph.paramInputs().find(id); pin != graph.paramInputs().end()) {
            for (const auto& [code, from] : pin->second) {
                AudioParam* p = n.node->audioParam(code);
                if (!p) continue;
                // Connections to the same parameter must share one group. The quantum loop clears
                // the buffer once per group, so a second group for the parameter would wipe what
                // the first had summed.
                auto group = std::find_if(n.modulations.begin(), n.modulations.end(),
                                          [&](const auto& m) { return m.first == p; });
                if (group == n.modulations.end()) {
                    // Sized here because the quantum loop writes up to kQuantum samples without
                    // checking.
                    if (p->modulationBuffer.size() < static_cast<std::size_t>(kQuantum))
                        p->modulationBuffer.assign(static_cast<std::size_t>(kQuantum), 0.0f);
                    n.modulations.push_back({p, {}});
                    group = n.modulations.end() - 1;
                }
                group->second.push_back(index.at(from));
            }
        }
        for (AudioParam* p : n.node->renderParams()) n.evals.push_back(p->makeEvaluator());
    }
    // Before a node first runs it has the width it has by itself: fixed for stereo nodes and
    // sources, that of its earlier inputs for the others. Loops read it a quantum late.
    for (std::size_t k = 0; k < nodes.size(); ++k) {
        Node& n = nodes[k];
        std::int64_t widest = 1;
        // Only inputs earlier in the plan have their width by now. A node at 3 fed by a stereo
        // node at 1 and by node 5 starts with 2 channels; node 5 is left out.
        for (std::size_t i : n.inputs)
            if (i < k) widest = std::max(widest, nodes[i].channels);
        switch (n.node->nodeClass) {
        case NodeClass::panner:
        case NodeClass::compressor:
        case NodeClass::destination: n.channels = 2; break;
        case NodeClass::bufferSource: {
            auto* src = static_cast<BufferSourceGraphNode*>(n.node);
            // A source without a buffer, a start frame or any samples starts out mono.
            const bool playable = src->buffer && src->startFrame && src->buffer->length() > 0;
            n.channels = playable ? src->outputChannels() : 1;
            break;
        }
        case NodeClass::gain:
        case NodeClass::biquad:
        case NodeClass::delay: n.channels = n.cyclic ? 1 : widest; break;
        default: n.channels = 1; break;
        }
    }

    const double rate = graph.sampleRate();
    std::vector<std::vector<float>> result(static_cast<std::size_t>(graph.numberOfChannels()),
                                           std::vector<float>(static_cast<std::size_t>(graph.length()), 0.0f));
    for (std::int64_t s = 0; s < graph.length(); s += kQuantum) {
        // The last quantum may be short: a length of 2.5 quanta gives two full blocks and one of
        // kQuantum / 2 frames. Planes stay kQuantum apart all the same.
        const std::int64_t frames = std::min(kQuantum, graph.length() - s);
        for (Node& n : nodes) {
            for (auto& [param, sources] : n.modulations) {
                param->modulationCount = frames;
                // Cleared even when all sources are silent, so the last quantum's signal does not
                // linger.
                std::fill(param->modulationBuffer.begin(), param->modulationBuffer.begin() + frames, 0.0f);
                for (std::size_t src : sources)
                    if (!nodes[src].silent) param->addModulation(nodes[src].out.data(), kQuantum, nodes[src].channels, frames);
            }
            // The convolver and destination cases do not use e; the compressor takes the whole
            // array.
            ParamEvaluator* e = n.evals.data();
            switch (n.node->nodeClass) {
            case NodeClass::oscillator:
                n.channels = 1;
                n.silent = static_cast<OscillatorGraphNode*>(n.node)->processBlock(n.block(1), frames, s, rate, e[0], e[1]);
                break;
            case NodeClass::bufferSource: {
                auto* src = static_cast<BufferSourceGraphNode*>(n.node);
                n.channels = src->outputChannels();
                n.silent = src->processBlock(n.block(n.channels), kQuantum, frames, s, rate, e[0], e[1]);
                break;
            }
            case NodeClass::gain: {
                const Mix mix = mixOf(nodes, n.inputs, std::nullopt, frames);
                n.channels = mix.channels;
                n.silent = static_cast<GainGraphNode*>(n.node)->processBlock(
                    mix.base(), kQuantum, mix.channels, mix.silent, n.block(mix.channels), kQuantum, frames, s, rate, e[0]);
                break;
            }
            case NodeClass::biquad: {
                const Mix mix = mixOf(nodes, n.inputs, std::nullopt, frames);
                n.channels = mix.channels;
                n.silent = static_cast<BiquadGraphNode*>(n.node)->processBlock(mix.base(), kQuantum, mix.channels,
                                                                              mix.silent, n.block(mix.channels),
                                                                              kQuantum, frames, s, rate, e[0], e[1],
                                                                              e[2], e[3]);
                break;
            }
            case NodeClass::panner: {
                // At most two channels go in, and two always come out, even for a mono input.
                const Mix mix = mixOf(nodes, n.inputs, 2, frames);
                n.channels = 2;
                n.silent = static_cast<PannerGraphNode*>(n.node)->processBlock(
                    mix.base(), kQuantum, mix.channels, mix.silent, n.block(2), kQuantum, frames, s, rate, e[0]);
                break;
            }
            case NodeClass::compressor: {
                const Mix mix = mixOf(nodes, n.inputs, 2, frames);
                n.channels = 2;
                static_cast<CompressorGraphNode*>(n.node)->processBlock(mix.base(), kQuantum, mix.channels, mix.silent,
                                                                        n.block(2), kQuantum, frames, s, rate, e);
                // Counts as audible even when its input is silent, so later nodes mix its planes
                // in every quantum.
                n.silent = false;
                break;
            }
            case NodeClass::convolver: {
                auto* conv = static_cast<ConvolverGraphNode*>(n.node);
                const Mix mix = mixOf(nodes, n.inputs, std::nullopt, frames);
                // prepare() has to run before the convolution because it decides the output width.
                // At width 0 the || stops before conv is touched, and the node is a silent mono
                // one.
                const std::int64_t width = conv->prepare(mix.channels, rate);
                n.channels = std::max<std::int64_t>(width, 1);
                n.silent = width == 0 || conv->conv->processBlock(mix.base(), kQuantum, mix.channels, mix.silent,
                                                                  n.block(width), kQuantum, frames, nullptr);
                break;
            }
            case NodeClass::delay: {
                auto* delay = static_cast<DelayGraphNode*>(n.node);
                // A delay in a loop puts out its block without looking at its inputs, as some of
                // them may not have run yet in this quantum. Its width comes from the delay's own
                // state, not from a mix.
                if (n.cyclic) {
                    n.channels = delay->activeChannels;
                    n.silent = delay->readCycleBlock(n.block(n.channels), kQuantum, frames, s, rate, e[0]);
                    break;
                }
                const Mix mix = mixOf(nodes, n.inputs, std::nullopt, frames);
                n.channels = mix.channels;
                n.silent = delay->processBlock(mix.base(), kQuantum, mix.channels, mix.silent, n.block(mix.channels),
                                               kQuantum, frames, s, rate, e[0]);
                break;
            }
            case NodeClass::destination: {
                const Mix mix = mixOf(nodes, n.inputs, 2, frames);
                n.channels = 2;
                n.silent = mix.silent;
                if (!mix.silent) {
                    float* out = n.block(2);
                    std::memcpy(out, mix.planes.data(), static_cast<std::size_t>(frames) * sizeof(float));
                    // A mono mix goes to both sides: with one channel the offset is 0, so plane 0
                    // is copied again.
                    std::memcpy(out + kQuantum, mix.planes.data() + (mix.channels >= 2 ? kQuantum : 0),
                                static_cast<std::size_t>(frames) * sizeof(float));
                }
                break;
            }
            }
        }
        // By now every node has run, so the inputs hold this quantum's blocks, including those
        // from nodes placed after the delay. Writing inside the node loop would store older blocks
        // for them.
        for (std::size_t k = 0; k < nodes.size(); ++k) {
            if (!nodes[k].cyclic) continue;
            const Mix mix = mixOf(nodes, nodes[k].inputs, std::nullopt, frames);
            static_cast<DelayGraphNode*>(nodes[k].node)->writeCycleBlock(mix.base(), kQuantum, mix.channels, mix.silent, frames);
        }
        const Node& dest = nodes[index.at(AudioGraph::destinationId)];
        // A silent quantum needs no copy, as the result was filled with zeros. A mono graph
        // receives only the first plane.
        if (!dest.silent)
            for (std::int64_t c = 0; c < std::min<std::int64_t>(2, graph.numberOfChannels()); ++c)
                std::memcpy(result[static_cast<std::size_t>(c)].data() + s, dest.out.data() + c * kQuantum,
                            static_cast<std::size_t>(frames) * sizeof(float));
    }
    return result;
}

} // namespace velbo::test
