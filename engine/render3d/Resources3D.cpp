/*
 * Uploads geometry, instance data and canvas images to the GPU and files them under handles for
 * frames to look up. Each add method builds its object first and takes a handle afterwards, so
 * input that is refused or an allocation that throws uses up no handle and leaves the maps as they
 * were. Meshes and instances are uploaded from the lists given, while a texture is only recorded
 * on the caller's command buffer and has no contents until that buffer runs. Missing vertex data
 * is filled with zeros here, which lets draws bind the same buffers for every mesh built from
 * data.
 */
#include "Resources3D.hpp"

#include "GPU3D.hpp"
#include "engine/base/RuzodiError.hpp"
#include "engine/gpu/GPUBuffer.hpp"
#include "engine/gpu/GPUCommandBuffer.hpp"
#include "engine/gpu/GPUDevice.hpp"
#include "engine/gpu/GPUImage.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace velbo {

namespace {

// Vulkan does not allow a buffer of size zero, so even an empty list gets this much.
constexpr VkDeviceSize placeholderBytes = 16;

// A buffer of the values, at least `minimum` of them (the rest zeros) and never empty.
template <class T>
std::shared_ptr<GPUBuffer> upload(std::span<const T> values, std::size_t minimum, VkBufferUsageFlags usage) {
    // `minimum` counts values, not bytes: 100 vertices without normals ask for 300 floats and get
    // 1200 zero bytes. A list longer than the minimum is uploaded whole.
    std::size_t count = std::max(values.size(), minimum);
    std::vector<std::byte> bytes(std::max<std::size_t>(count * sizeof(T), placeholderBytes), std::byte{0});
    if (!values.empty()) std::memcpy(bytes.data(), values.data(), values.size() * sizeof(T));
    return GPUBuffer::make(bytes.data(), bytes.size(), usage);
}

std::int64_t take(std::int64_t& next) { return next++; }

} // namespace

// Everything is checked before the first upload. With no vertices, any index at all is refused.
Resources3D::Mesh::Mesh(const GeometryData& data) {
    if (data.positions.size() % 3 != 0) throw RuzodiError("Invalid 3D mesh");
    std::size_t vertices = data.positions.size() / 3;
    if (data.indices)
        for (std::uint32_t i : *data.indices)
            if (i >= vertices) throw RuzodiError("Invalid 3D mesh");

    position = upload<float>(data.positions, 0, VK_BUFFER_USAGE_VERTEX_BUFFER_BIT);
    normal = upload<float>(data.normals, 3 * vertices, VK_BUFFER_USAGE_VERTEX_BUFFER_BIT);
    uv = upload<float>(data.uvs, 2 * vertices, VK_BUFFER_USAGE_VERTEX_BUFFER_BIT);
    tangent = upload<float>(data.tangents, 4 * vertices, VK_BUFFER_USAGE_VERTEX_BUFFER_BIT);
    // Without an index list `index` stays null, which tells a draw to go by vertices; an empty
    // list still makes a placeholder, with a count of 0.
    if (data.indices) index = upload<std::uint32_t>(*data.indices, 0, VK_BUFFER_USAGE_INDEX_BUFFER_BIT);
    count = static_cast<std::int64_t>(data.indices ? data.indices->size() : vertices);

    // The middle of the bounds; numbers that are not numbers take no part.
    double low[3], high[3];
    // The bounds start inside out, so the first number on an axis sets both ends.
    for (int a = 0; a < 3; ++a) {
        low[a] = std::numeric_limits<double>::infinity();
        high[a] = -std::numeric_limits<double>::infinity();
    }
    for (std::size_t v = 0; v < vertices; ++v)
        for (int a = 0; a < 3; ++a) {
            double x = data.positions[3 * v + static_cast<std::size_t>(a)];
            if (std::isnan(x)) continue;
            low[a] = std::min(low[a], x);
            high[a] = std::max(high[a], x);
        }
    double mid[3];
    // An axis that met no number is still inside out and gets 0. Values −1, NaN and 3 give a
    // middle of 1.
    for (int a = 0; a < 3; ++a) mid[a] = low[a] <= high[a] ? (low[a] + high[a]) / 2 : 0;
    center = {mid[0], mid[1], mid[2]};
}

// Binds no indices: a caller drawing an indexed mesh has to bind `index` itself. A default-made
// Mesh has no buffers to bind.
void Resources3D::Mesh::bindVertices(GPUCommandBuffer& commands) const {
    commands.bindVertexBuffer(0, GPUBufferSlice::of(position));
    commands.bindVertexBuffer(1, GPUBufferSlice::of(normal));
    commands.bindVertexBuffer(2, GPUBufferSlice::of(uv));
    commands.bindVertexBuffer(3, GPUBufferSlice::of(tangent));
}

std::int64_t Resources3D::addMesh(const GeometryData& data) {
    Mesh mesh(data);
    std::int64_t handle = take(next);
    meshes.emplace(handle, std::move(mesh));
    return handle;
}

std::int64_t Resources3D::addInstances(std::span<const float> matrices, std::optional<std::span<const float>> colors) {
    InstanceData data;
    // Rounds down to whole matrices: 40 floats make 2 instances, and the last 8 are left out of
    // the upload.
    data.count = static_cast<std::int64_t>(matrices.size() / 16);
    data.hasColors = colors.has_value();
    auto n = static_cast<std::size_t>(data.count);
    // A placeholder of one matrix when there are none; colours short of one per instance
    // are padded, so no instance reads past the buffer.
    data.transforms = upload<float>(matrices.first(16 * n), 16, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT);
    // An empty colour list leaves `colors` null while `hasColors` is true, so the flag alone does
    // not mean there is a buffer.
    if (colors && !colors->empty())
        data.colors = upload<float>(*colors, 4 * n, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT);
    std::int64_t handle = take(next);
    instances.emplace(handle, std::move(data));
    return handle;
}

std::int64_t Resources3D::addTexture(const std::shared_ptr<GPUImage>& source, GPUCommandBuffer& commands) {
    GPUImageDescription description;
    description.width = source->width();
    description.height = source->height();
    description.format = VK_FORMAT_R8G8B8A8_SRGB;
    // The pass below draws through this view and linearTexture's readers sample through it; the
    // image's own format is sRGB.
    description.unormView = true;
    description.mipLevels = GPUImage::fullMipLevels(description.width, description.height);
    description.usage = VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT |
                        VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
    std::shared_ptr<GPUImage> texture;
    try {
        texture = GPUImage::make(description);
    } catch (const RuzodiError& error) {
        // Rethrown as the same type with the context in front. Nothing has been recorded on
        // `commands` at this point.
        throw RuzodiError("Cannot allocate 3D texture: " + error.description());
    }

    // Written through the texture's UNORM view, texel for texel: the bytes the copy
    // writes are what sampling later decodes from sRGB.
    GPU3D& gpu = GPU3D::shared();
    auto pipeline = gpu.pipeline(GPU3D::Program::canvasToTexture3D, VK_FORMAT_R8G8B8A8_UNORM, 1, false,
                                 GPU3D::Blend::none, nullptr);
    // Has to come before the render pass begins, since the pass samples the source; the source is
    // left in this layout afterwards.
    commands.transition(source, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    GPURenderTargets targets;
    targets.colour = texture;
    commands.beginRenderPass(GPU3D::renderPass(VK_FORMAT_R8G8B8A8_UNORM, 1, false), targets);
    commands.bindPipeline(pipeline);
    commands.bindResources({GPUBinding::sampledImage(0, source), GPUBinding::separateSampler(5, gpu.linearClamp())});
    commands.draw(3);
    commands.endRenderPass();
    // Only after the pass has ended, because the smaller levels are made from the level it draws.
    // A 1×1 image has no others.
    if (description.mipLevels > 1) commands.generateMipmaps(texture);

    std::int64_t handle = take(next);
    textures.emplace(handle, std::move(texture));
    return handle;
}

// Handles share one counter, so 0 or the handle of a mesh or instance buffer finds nothing here
// and gives nullopt rather than a wrong object.
std::optional<Resources3D::TextureView> Resources3D::texture(std::int64_t handle) const {
    auto found = textures.find(handle);
    if (found == textures.end()) return std::nullopt;
    return TextureView{found->second, false};
}

// The same image as texture() gives, not a second copy; only the flag differs, and it makes the
// two views compare unequal.
std::optional<Resources3D::TextureView> Resources3D::linearTexture(std::int64_t handle) const {
    auto found = textures.find(handle);
    if (found == textures.end()) return std::nullopt;
    return TextureView{found->second, true};
}

std::int64_t Resources3D::liveBytes() const {
    std::int64_t total = 0;
    // Sizes are unsigned and the total is signed, so both the conversion and the sum are checked;
    // a total that does not fit throws instead of wrapping.
    auto add = [&](std::uint64_t bytes) {
        if (bytes > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ||
            __builtin_add_overflow(total, static_cast<std::int64_t>(bytes), &total))
            throw RuzodiError("3D resources hold more memory than can be counted");
    };
    // Padding and placeholders count too: three bare vertices without indices hold 36 + 36 + 24 +
    // 48 = 144 bytes.
    for (const auto& [handle, mesh] : meshes) {
        for (const auto& buffer : {mesh.position, mesh.normal, mesh.uv, mesh.tangent, mesh.index})
            if (buffer) add(buffer->size());
    }
    for (const auto& [handle, data] : instances) {
        add(data.transforms->size());
        if (data.colors) add(data.colors->size());
    }
    for (const auto& [handle, texture] : textures) add(texture->allocatedSize());
    return total;
}

} // namespace velbo
