/*
 * Turns the picture in `read_` into the finished image through a chain of full-screen passes
 * recorded on the caller's buffer. bloomPasses extracts the bright parts, blurs them over five
 * levels and adds the sum back onto `read_`; outputPasses then tone-maps and grades the result
 * into the target. Bloom therefore has to be recorded after `read_` is filled and before the
 * output passes, once per frame, since a second run would add the glow again. The draws share
 * fullScreen, which fixes the binding slots and the size of the parameter block.
 */
#include "Renderer3D.hpp"

#include "engine/gpu/GPUCommandBuffer.hpp"
#include "engine/gpu/GPUDevice.hpp"
#include "engine/gpu/GPUImage.hpp"
#include "engine/gpu/GPURenderPass.hpp"

#include <cmath>
#include <cstring>
#include <vector>

namespace velbo {

namespace {

// Halved, rounding half away from zero, never below 1.
std::uint32_t half(std::uint32_t n) { return std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::lround(n / 2.0))); }

} // namespace

const std::array<Renderer3D::BloomKernel, 5>& Renderer3D::bloomKernels() {
    static const std::array<BloomKernel, 5> kernels = [] {
        std::array<BloomKernel, 5> out;
        for (int k = 0; k < 5; ++k) {
            int r = 3 + 2 * k;
            out[k].radius = static_cast<float>(r);
            // Entries from r on keep their initial zero. For r = 3 the weights are about 0.1330,
            // 0.1258 and 0.1065, then nine zeros.
            for (int i = 0; i < r && i < 12; ++i)
                out[k].weights[i] = static_cast<float>(std::exp(-0.5 * i * i / (double(r) * r)) * 0.39894 / r);
        }
        return out;
    }();
    return kernels;
}

std::array<Renderer3D::Size, 6> Renderer3D::bloomSizes(std::int64_t width, std::int64_t height) {
    std::array<Size, 6> sizes;
    // Clamped while still 64-bit and signed: a negative size cast first would wrap to a huge
    // unsigned one.
    sizes[0] = {half(static_cast<std::uint32_t>(std::max<std::int64_t>(width, 1))),
                half(static_cast<std::uint32_t>(std::max<std::int64_t>(height, 1)))};
    sizes[1] = sizes[0];
    // 1920×1080 gives 960×540 twice, then 480×270, 240×135, 120×68 (67.5 rounds up) and 60×34.
    for (std::size_t k = 2; k < sizes.size(); ++k) sizes[k] = {half(sizes[k - 1].width), half(sizes[k - 1].height)};
    return sizes;
}

const Renderer3D::BloomTargets& Renderer3D::ensureBloomTargets() {
    if (!bloom_) {
        auto sizes = bloomSizes(width_, height_);
        // Filled aside and stored only when complete, so an allocation that throws midway leaves
        // `bloom_` empty and the next call starts over.
        BloomTargets targets;
        targets.bright = colourTarget(sizes[0].width, sizes[0].height);
        for (std::size_t k = 0; k < 5; ++k) {
            targets.horizontal[k] = colourTarget(sizes[k + 1].width, sizes[k + 1].height);
            targets.vertical[k] = colourTarget(sizes[k + 1].width, sizes[k + 1].height);
        }
        bloom_ = std::move(targets);
    }
    return *bloom_;
}

void Renderer3D::fullScreen(GPU3D::Program program, const std::shared_ptr<GPUImage>& target,
                            std::initializer_list<std::shared_ptr<GPUImage>> sources, const void* block,
                            std::size_t size, GPUCommandBuffer& commands, GPU3D::Blend blend, bool load) {
    GPURenderPassLayout layout;
    layout.colourFormat = target->format();
    layout.loadColour = load;
    // The format, the single sample and the lack of depth have to agree with the layout above, as
    // Vulkan wants pipeline and render pass compatible.
    auto pipeline = gpu_.pipeline(program, target->format(), 1, false, blend, &pipelineCache_);
    GPURenderTargets targets;
    targets.colour = target;
    commands.beginRenderPass(GPUDevice::shared().renderPass(layout), targets);
    commands.bindPipeline(pipeline);
    std::vector<GPUBinding> bindings;
    std::uint32_t slot = 0;
    for (const auto& source : sources) bindings.push_back(GPUBinding::sampledImage(slot++, source));
    // Sources take slots 0 upwards and the sampler stays at 5, so five sources, as the composite
    // pass has, are the most that fit.
    bindings.push_back(GPUBinding::separateSampler(5, gpu_.linearClamp()));
    commands.bindResources(bindings);
    if (size > 0) {
        // The full 128 bytes are pushed whatever the block's size, with zeros after it; a block
        // may not be larger than that. Size 0 pushes nothing, which is why `block` may then be
        // null.
        std::array<float, 32> padded{};
        std::memcpy(padded.data(), block, size);
        commands.pushConstants(padded.data(), sizeof padded);
    }
    commands.draw(3);
    commands.endRenderPass();
}

void Renderer3D::bloomPasses(const Frame3D& frame, GPUCommandBuffer& commands) {
    const BloomTargets& t = ensureBloomTargets();
    const std::array<float, 4> highPass{frame.bloomThreshold, 0.01f, 0, 0};
    fullScreen(GPU3D::Program::highPass, t.bright, {read_}, &highPass, sizeof highPass, commands);

    // Each level blurs the one before it at half its size, with a wider kernel.
    std::shared_ptr<GPUImage> source = t.bright;
    for (std::size_t k = 0; k < 5; ++k) {
        const BloomKernel& kernel = bloomKernels()[k];
        float tx = 1.0f / static_cast<float>(t.horizontal[k]->width());
        float ty = 1.0f / static_cast<float>(t.horizontal[k]->height());
        // Layout: 0 and 1 the blur direction, 2 and 3 the size of a texel, 4 the radius, 5 to 7
        // unused, 8 to 19 the twelve weights.
        std::array<float, 20> block{};
        block[4] = kernel.radius;
        std::copy(kernel.weights.begin(), kernel.weights.end(), block.begin() + 8);
        block[0] = 1, block[1] = 0, block[2] = tx, block[3] = ty;
        fullScreen(GPU3D::Program::blur, t.horizontal[k], {source}, block.data(), sizeof block, commands);
        // Only the direction changes for the second half; both targets of a level have one size,
        // so the texel step still holds.
        block[0] = 0, block[1] = 1;
        fullScreen(GPU3D::Program::blur, t.vertical[k], {t.horizontal[k]}, block.data(), sizeof block, commands);
        source = t.vertical[k];
    }
    // The sum can go into `horizontal[0]` because the vertical pass of level 0 has already
    // consumed it, and the composite reads only the vertical targets. No pass samples the image it
    // draws into.
    const std::array<float, 4> composite{frame.bloomStrength, frame.bloomRadius, 0, 0};
    fullScreen(GPU3D::Program::composite, t.horizontal[0],
               {t.vertical[0], t.vertical[1], t.vertical[2], t.vertical[3], t.vertical[4]}, &composite,
               sizeof composite, commands);
    // Added onto the picture.
    fullScreen(GPU3D::Program::copy, read_, {t.horizontal[0]}, nullptr, 0, commands, GPU3D::Blend::additive, true);
}

void Renderer3D::outputPasses(const Frame3D& frame, const std::shared_ptr<GPUImage>& target,
                              GPUCommandBuffer& commands) {
    using P = GPU3D::Program;
    float neutral = frame.neutralToneMapping ? 1.0f : 0.0f;
    float aspect = static_cast<float>(static_cast<double>(width_) / static_cast<double>(height_));
    const Vec3F& tint = frame.tint;
    const Vec3F& fade = frame.fadeColor;
    // Any non-zero value, negative ones too, takes the two-step path; `written_` is made on its
    // first use and kept.
    if (frame.aberration != 0) {
        // Aberration reads neighbouring pixels of the tone-mapped picture: two steps.
        if (!written_) written_ = colourTarget(static_cast<std::uint32_t>(width_), static_cast<std::uint32_t>(height_));
        const std::array<float, 4> output{neutral, frame.exposure, 0, 0};
        fullScreen(frame.transparent ? P::outputTransparent : P::output, written_, {read_}, &output, sizeof output,
                   commands);
        const std::array<float, 16> grade{frame.aberration, frame.vignette, frame.grain, frame.fade,
                                          tint.x, tint.y, tint.z, 0,
                                          fade.x, fade.y, fade.z, 0,
                                          aspect, frame.time, 0, 0};
        fullScreen(frame.transparent ? P::gradeTransparent : P::grade, target, {written_}, &grade, sizeof grade,
                   commands);
    } else {
        // The output block followed by the grade block, with 0 in the aberration's place, so one
        // pass does the work of both and needs no intermediate.
        const std::array<float, 20> outputGrade{neutral, frame.exposure, 0, 0,
                                                0, frame.vignette, frame.grain, frame.fade,
                                                tint.x, tint.y, tint.z, 0,
                                                fade.x, fade.y, fade.z, 0,
                                                aspect, frame.time, 0, 0};
        fullScreen(frame.transparent ? P::outputGradeTransparent : P::outputGrade, target, {read_}, &outputGrade,
                   sizeof outputGrade, commands);
    }
}

} // namespace velbo
