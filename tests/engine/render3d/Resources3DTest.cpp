/*
 * Checks the store that turns geometry, instance matrices and painted canvases into GPU buffers
 * and textures. Each add call returns an integer handle, and the tests look the result up under
 * that handle to check sizes, counts and bytes. Texture tests record the upload, the store's copy
 * and any readback into one command buffer, which has to be committed and waited on before pixels
 * are read. Refused meshes are checked by message and by the handle counter staying put.
 */
#include "engine/render3d/Resources3D.hpp"

#include "engine/base/RuzodiError.hpp"
#include "engine/gpu/GPUBuffer.hpp"
#include "engine/gpu/GPUCommandBuffer.hpp"
#include "engine/gpu/GPUDevice.hpp"
#include "engine/gpu/GPUImage.hpp"
#include "engine/render3d/Geometry.hpp"
#include "tests/support/GPUTestSupport.hpp"
#include "tests/support/ProjectFiles.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace velbo {
namespace {

using test::errorOf;

class Resources3DTest : public test::GPUTest {};

// A painted canvas as the 2D canvas leaves it: BGRA8, premultiplied, mipmapped.
std::shared_ptr<GPUImage> canvasImage(std::uint32_t width, std::uint32_t height, const std::vector<std::uint8_t>& bgra,
                                      GPUCommandBuffer& commands) {
    // The upload and the mipmap work go into the caller's command buffer, so the image holds its
    // pixels only once the caller commits it. Rows are tightly packed: `width * 4` is the byte
    // length of one row.
    GPUImageDescription description;
    description.width = width;
    description.height = height;
    description.mipLevels = GPUImage::fullMipLevels(width, height);
    description.usage = VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
    auto image = GPUImage::make(description);
    commands.upload(image, bgra.data(), width * 4);
    commands.generateMipmaps(image);
    return image;
}

TEST_F(Resources3DTest, OneCounterNamesEverythingFromOne) {
    Resources3D store;
    auto commands = GPUDevice::shared().makeCommandBuffer();
    EXPECT_EQ(store.addMesh(Geometry::box(1, 1, 1)), 1);
    EXPECT_EQ(store.addTexture(canvasImage(1, 1, {0, 0, 0, 255}, *commands), *commands), 2);
    // Sixteen floats are one 4×4 matrix, so this adds a single instance.
    std::vector<float> matrix(16, 0.0f);
    EXPECT_EQ(store.addInstances(matrix, std::nullopt), 3);
    // `next` is the handle that the following add would return, whichever kind of resource it is
    // for.
    EXPECT_EQ(store.next, 4);
    commands->commit();
    commands->waitUntilCompleted();
}

TEST_F(Resources3DTest, EmptyListsBecomePlaceholdersAndDrawNothing) {
    Resources3D store;
    const Resources3D::Mesh& empty = store.meshes.at(store.addMesh(GeometryData{}));
    EXPECT_EQ(empty.count, 0);
    EXPECT_EQ(empty.center, (Vec3{0, 0, 0}));
    // `GeometryData{}` has no index list at all, which leaves a null index buffer. A list that is
    // present but empty, as below, gets a 16-byte buffer instead.
    EXPECT_EQ(empty.index, nullptr);
    for (const auto& buffer : {empty.position, empty.normal, empty.uv, empty.tangent}) EXPECT_EQ(buffer->size(), 16u);

    GeometryData noTriangles = Geometry::box(1, 1, 1);
    // The positions remain, but the index list decides what is drawn: with no indices the count is
    // 0 although the box has vertices.
    noTriangles.indices->clear();
    const Resources3D::Mesh& unindexed = store.meshes.at(store.addMesh(noTriangles));
    EXPECT_EQ(unindexed.count, 0);
    ASSERT_NE(unindexed.index, nullptr);
    EXPECT_EQ(unindexed.index->size(), 16u);

    // Attributes shorter than the positions are padded: no vertex reads past a buffer.
    GeometryData bare;
    bare.positions = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    const Resources3D::Mesh& padded = store.meshes.at(store.addMesh(bare));
    // Without an index list the count is the number of vertices: 9 numbers / 3 = 3.
    EXPECT_EQ(padded.count, 3);
    // Three vertices of 4-byte floats: normals take 3 × 3 × 4 = 36 bytes, uvs 3 × 2 × 4 = 24 and
    // tangents 3 × 4 × 4 = 48.
    EXPECT_EQ(padded.normal->size(), 36u);
    EXPECT_EQ(padded.uv->size(), 24u);
    EXPECT_EQ(padded.tangent->size(), 48u);

    std::vector<float> none;
    // The colour list is given but empty, which differs from `std::nullopt`: `hasColors` is still
    // true while no colour buffer exists. The 64 bytes of transforms are room for one matrix of 16
    // floats.
    const auto& placeholder = store.instances.at(store.addInstances(none, std::span<const float>(none)));
    EXPECT_EQ(placeholder.count, 0);
    EXPECT_EQ(placeholder.transforms->size(), 64u);
    EXPECT_TRUE(placeholder.hasColors);
    EXPECT_EQ(placeholder.colors, nullptr);
}

TEST_F(Resources3DTest, AMeshIsCentredOnItsBoundsAndRefusesBrokenLists) {
    Resources3D store;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    GeometryData data;
    // The NaN is left out of the bounds instead of spoiling them. x runs 0 to 4, y 0 to 2 over the
    // two remaining vertices, and z 0 to 4, so the centre is (2, 1, 2).
    data.positions = {0, 0, 0, 2, nan, 4, 4, 2, 0};
    data.indices = std::vector<std::uint32_t>{0, 1, 2};
    const Resources3D::Mesh& mesh = store.meshes.at(store.addMesh(data));
    EXPECT_EQ(mesh.center, (Vec3{2, 1, 2}));
    EXPECT_EQ(mesh.count, 3);

    GeometryData past = data;
    // Three vertices allow indices 0 to 2, so 3 is the first one out of range.
    past.indices = std::vector<std::uint32_t>{0, 1, 3};
    EXPECT_EQ(errorOf([&] { store.addMesh(past); }), "Invalid 3D mesh");
    GeometryData ragged = data;
    // Eight numbers no longer divide into whole xyz triples.
    ragged.positions.pop_back();
    EXPECT_EQ(errorOf([&] { store.addMesh(ragged); }), "Invalid 3D mesh");
    EXPECT_EQ(store.next, 2); // nothing stored for them
}

TEST_F(Resources3DTest, ACanvasCopiesInAsStraightColourTheTextureDecodes) {
    // Premultiplied BGRA: half-covered orange, opaque, empty, white.
    std::vector<std::uint8_t> bgra{0, 64, 128, 128, 10, 20, 30, 255, 0, 0, 0, 0, 255, 255, 255, 255};
    Resources3D store;
    auto commands = GPUDevice::shared().makeCommandBuffer();
    std::int64_t handle = store.addTexture(canvasImage(2, 2, bgra, *commands), *commands);
    auto texture = store.textures.at(handle);
    // The readback is recorded after the copy in the same command buffer; its contents are
    // meaningful only after the wait below.
    auto bytes = commands->readbackBytes(texture);
    commands->commit();
    commands->waitUntilCompleted();
    ASSERT_FALSE(commands->error());

    EXPECT_EQ(texture->format(), VK_FORMAT_R8G8B8A8_SRGB);
    // A 2×2 image has two levels, 2×2 and 1×1.
    EXPECT_EQ(texture->description().mipLevels, 2u);
    const auto* rgba = reinterpret_cast<const std::uint8_t*>(bytes->contents());
    // Colour is divided by alpha and the channels go from BGRA to RGBA. The first pixel has alpha
    // 128: red 128 × 255 / 128 = 255, green 64 × 255 / 128 = 127.5, blue 0. The tolerance of 1
    // absorbs the rounding of such halves, and the pixel with alpha 0 stays all zero.
    const std::uint8_t expected[16] = {255, 128, 0, 128, 30, 20, 10, 255, 0, 0, 0, 0, 255, 255, 255, 255};
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(rgba[i], expected[i], 1) << i;

    // Colour maps decode, data maps read the bytes: two views of one texture.
    EXPECT_EQ(store.texture(handle), (Resources3D::TextureView{texture, false}));
    EXPECT_EQ(store.linearTexture(handle), (Resources3D::TextureView{texture, true}));
    EXPECT_EQ(store.linearTexture(handle), store.linearTexture(handle));
    // A handle that was not given out finds nothing, and 0 is free to mean "no texture" because
    // the counter starts at one.
    EXPECT_EQ(store.linearTexture(handle + 1), std::nullopt);
    EXPECT_EQ(store.texture(0), std::nullopt);
}

TEST_F(Resources3DTest, LiveBytesCountBuffersAndTexturesWithTheirMipmaps) {
    Resources3D store;
    EXPECT_EQ(store.liveBytes(), 0);
    GeometryData box = Geometry::box(1, 1, 1);
    store.addMesh(box);
    // Every number takes 4 bytes, the 32-bit indices as well as the float attributes.
    std::int64_t meshBytes = static_cast<std::int64_t>(4 * (box.positions.size() + box.normals.size() +
                                                            box.uvs.size() + box.tangents.size() +
                                                            box.indices->size()));
    EXPECT_EQ(store.liveBytes(), meshBytes);

    // Two instances: 32 matrix floats are 128 bytes, and 8 colour floats, four per instance, are
    // 32 bytes.
    std::vector<float> matrices(32, 0.0f), colours(8, 1.0f);
    store.addInstances(matrices, std::span<const float>(colours));
    EXPECT_EQ(store.liveBytes(), meshBytes + 128 + 32);

    auto commands = GPUDevice::shared().makeCommandBuffer();
    std::vector<std::uint8_t> pixels(64 * 64 * 4, 255);
    std::int64_t handle = store.addTexture(canvasImage(64, 64, pixels, *commands), *commands);
    commands->commit();
    commands->waitUntilCompleted();
    auto allocated = static_cast<std::int64_t>(store.textures.at(handle)->allocatedSize());
    // The base level alone is 64 × 64 × 4 = 16384 bytes; a full mipmap chain adds about a third,
    // and the bound here comes to 21845.
    EXPECT_GE(allocated, 64 * 64 * 4 * 4 / 3); // the whole chain
    EXPECT_EQ(store.liveBytes(), meshBytes + 160 + allocated);
}

} // namespace
} // namespace velbo
