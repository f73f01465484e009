/*
 * Renders a 3D frame into an offscreen image, copies it to CPU memory and offers pixel lookups and
 * an optional PNG of it. The matrix helpers build cameras and placements for such frames. The
 * projection helper follows the same camera convention, so a test can find the pixel where a world
 * point should appear and look it up.
 */
#include "tests/support/Render3D.hpp"

#include "engine/gpu/GPUBuffer.hpp"
#include "engine/gpu/GPUCommandBuffer.hpp"
#include "engine/gpu/GPUDevice.hpp"
#include "engine/gpu/GPUImage.hpp"
#include "engine/media/PNGWriter.hpp"
#include "engine/render3d/View3D.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace velbo::test {

// Rows are packed without padding: at width 320, pixel (10, 2) starts at byte (2 * 320 + 10) * 4 =
// 2600. Coordinates are not checked and must lie inside the image.
std::array<int, 4> Rendered3D::at(int x, int y) const {
    const std::uint8_t* p = rgba.data() + (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) * 4;
    return {p[0], p[1], p[2], p[3]};
}

double Rendered3D::brightness(int x, int y) const {
    auto p = at(x, y);
    return (p[0] + p[1] + p[2]) / 3.0;
}

void Rendered3D::save(const std::string& name) const {
    const char* dir = std::getenv("VELBO_TEST_PNG_DIR");
    if (!dir) return;
    std::vector<std::uint8_t> bgra(rgba.size());
    for (std::size_t i = 0; i < rgba.size(); i += 4) {
        // Premultiplied for the writer.
        unsigned a = rgba[i + 3];
        // Red and blue trade places, and the division truncates: red 200 at alpha 128 becomes 100.
        bgra[i] = static_cast<std::uint8_t>(rgba[i + 2] * a / 255);
        bgra[i + 1] = static_cast<std::uint8_t>(rgba[i + 1] * a / 255);
        bgra[i + 2] = static_cast<std::uint8_t>(rgba[i] * a / 255);
        bgra[i + 3] = static_cast<std::uint8_t>(a);
    }
    std::filesystem::path file = std::filesystem::path(dir) / (name + ".png");
    // Clears the picture of an earlier run; a file that does not exist is no error here.
    std::filesystem::remove(file);
    PNGWriter::write(file, bgra.data(), width, height, static_cast<std::size_t>(width) * 4);
}

Rendered3D render(Renderer3D& renderer, const Frame3D& frame, const Resources3D& resources) {
    GPUImageDescription description;
    description.width = static_cast<std::uint32_t>(renderer.width());
    description.height = static_cast<std::uint32_t>(renderer.height());
    description.format = VK_FORMAT_R8G8B8A8_UNORM;
    description.usage = VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
    auto target = GPUImage::make(description);
    auto commands = GPUDevice::shared().makeCommandBuffer();
    renderer.encodeDraw(frame, resources, target, *commands);
    // The readback is recorded after the draw in the same command buffer. Its bytes hold the
    // picture only once the wait below has returned.
    auto bytes = commands->readbackBytes(target);
    commands->commit();
    commands->waitUntilCompleted();
    // A non-fatal failure: the test is marked failed, but the pixels are still returned.
    if (auto error = commands->error()) ADD_FAILURE() << *error;
    Rendered3D out;
    out.width = static_cast<int>(description.width);
    out.height = static_cast<int>(description.height);
    out.rgba.resize(static_cast<std::size_t>(out.width) * static_cast<std::size_t>(out.height) * 4);
    std::memcpy(out.rgba.data(), bytes->contents(), out.rgba.size());
    return out;
}

// The columns are right, up, back and position, so the camera looks along its own -z. An eye at
// (0,0,5) aimed at the origin gives back (0,0,1), right (1,0,0) and no rotation.
Matrix4 lookAt(Vec3 eye, Vec3 target) {
    Vec3 back = (eye - target).normalizedOrSelf();
    Vec3 up{0, 1, 0};
    // Looking almost straight up or down, the cross product with +y would nearly vanish and leave
    // no usable right axis. With -z instead, a view from above has -z at the top of the picture.
    if (std::abs(dot(back, up)) > 0.999) up = {0, 0, -1};
    Vec3 right = cross(up, back).normalizedOrSelf();
    Vec3 trueUp = cross(back, right);
    return Matrix4::columns({right.x, right.y, right.z, 0}, {trueUp.x, trueUp.y, trueUp.z, 0},
                            {back.x, back.y, back.z, 0}, {eye.x, eye.y, eye.z, 1});
}

Matrix4 translation(Vec3 t) { return Matrix4::columns({1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {t.x, t.y, t.z, 1}); }

Matrix4 scale(Vec3 s) { return Matrix4::columns({s.x, 0, 0, 0}, {0, s.y, 0, 0}, {0, 0, s.z, 0}, {0, 0, 0, 1}); }

std::array<double, 2> project(const Frame3D& frame, Vec3 point) {
    double aspect = static_cast<double>(frame.width) / static_cast<double>(frame.height);
    Matrix4 proj = View3D::perspective(frame.fov, aspect, frame.near, frame.far);
    // cameraWorld maps camera to world, so its inverse takes the point into camera space. Nothing
    // is clipped: points outside the view get coordinates too.
    Vec4 clip = proj * frame.cameraWorld.inverse() * Vec4{point.x, point.y, point.z, 1};
    double x = clip.x / clip.w, y = clip.y / clip.w;
    // Clip space is mapped to pixels with y turned downwards: (0, 0) lands at (160, 90) in a 320
    // by 180 frame.
    return {(x * 0.5 + 0.5) * static_cast<double>(frame.width), (0.5 - y * 0.5) * static_cast<double>(frame.height)};
}

} // namespace velbo::test
