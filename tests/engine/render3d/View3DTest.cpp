#include "engine/render3d/Frame3D.hpp"
#include "engine/render3d/View3D.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace velbo {
namespace {

// Clip-space depth after the perspective divide of a point `distance` in front of the
// camera (on its −Z axis).
double depthAt(const Matrix4& proj, double distance) {
    Vec4 clip = proj * Vec4{0, 0, -distance, 1};
    return clip.z / clip.w;
}

TEST(View3DTest, ProjectionsMapNearAndFarToTheirDepths) {
    struct Case {
        double fov, aspect, near, far;
    };
    for (Case c : {Case{50, 16.0 / 9, 0.1, 2000}, Case{90, 1, 1, 10}, Case{10, 0.5, 0.01, 0.02}}) {
        View3D view{Matrix4::identity(), View3D::perspective(c.fov, c.aspect, c.near, c.far)};
        EXPECT_NEAR(depthAt(view.proj, c.near), -1, 1e-9);
        EXPECT_NEAR(depthAt(view.proj, c.far), 1, 1e-6);
        Matrix4 gpu = view.projMetal();
        EXPECT_NEAR(depthAt(gpu, c.near), 0, 1e-9);
        EXPECT_NEAR(depthAt(gpu, c.far), 1, 1e-6);
        // The top edge of the field of view lands on y = 1 (clip space keeps y up).
        double h = std::tan(c.fov * 3.141592653589793 / 360) * 5;
        Vec4 top = gpu * Vec4{0, h, -5, 1};
        EXPECT_NEAR(top.y / top.w, 1, 1e-12);
        Vec4 right = gpu * Vec4{h * c.aspect, 0, -5, 1};
        EXPECT_NEAR(right.x / right.w, 1, 1e-12);
    }
    Matrix4 p = View3D::perspective(90, 2, 1, 3);
    EXPECT_EQ(p(3, 2), -1); // w takes the distance in front of the camera
    EXPECT_EQ(p(2, 3), -3); // −2·far·near/(far − near)
}

TEST(View3DTest, MatricesInvertAndNarrow) {
    Matrix4 m = Matrix4::columnMajor(std::array<double, 16>{2, 0.5, 0, 0, -1, 3, 0.25, 0, 0, 1, 4, 0, 7, -2, 5, 1});
    EXPECT_NEAR(m.determinant(), 2 * (3 * 4 - 0.25) - (-1) * (0.5 * 4 - 0) + 0, 1e-12);
    Matrix4 product = m * m.inverse();
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) EXPECT_NEAR(product(r, c), r == c ? 1 : 0, 1e-12) << r << "," << c;
    // The inverse of a camera transform moves the camera's position to the origin.
    Vec4 eye = m.inverse() * m.column(3);
    EXPECT_NEAR(eye.x, 0, 1e-12);
    EXPECT_NEAR(eye.y, 0, 1e-12);
    EXPECT_NEAR(eye.z, 0, 1e-12);
    EXPECT_EQ(m.transposed()(3, 0), 7);
    std::array<float, 16> narrow = Matrix4::columnMajor(std::array<double, 16>{0.1}).narrowed();
    EXPECT_EQ(narrow[0], 0.1f);
    EXPECT_EQ(narrow[15], 0.0f);
    EXPECT_EQ(Matrix4{}.determinant(), 0);
}

TEST(View3DTest, EnumerationsComeFromTheirRawValues) {
    EXPECT_EQ(environmentPreset3D(3), EnvironmentPreset3D::sunset);
    EXPECT_FALSE(environmentPreset3D(4));
    EXPECT_FALSE(environmentPreset3D(-1));
    EXPECT_EQ(allEnvironmentPresets3D.size(), 4u);
    EXPECT_EQ(Draw3D::kindFromRaw(3), Draw3D::Kind::dust);
    EXPECT_FALSE(Draw3D::kindFromRaw(4));
    EXPECT_EQ(Light3D::kindFromRaw(0), Light3D::Kind::hemisphere);
    EXPECT_EQ(Material3D::sideFromRaw(2), Material3D::Side::doubleSided);
    EXPECT_FALSE(Material3D::blendingFromRaw(2));
    // The default material of a draw without one.
    Material3D m;
    EXPECT_EQ(m.kind, Material3D::Kind::basic);
    EXPECT_EQ(m.color, (Vec3F{1, 1, 1}));
    EXPECT_EQ(m.roughness, 1);
    EXPECT_EQ(m.sheenRoughness, 1);
    EXPECT_EQ(m.emissiveIntensity, 1);
    EXPECT_TRUE(m.depthWrite && m.depthTest);
    EXPECT_EQ(Sky3D{}.glowDirection, (Vec3F{0, 0, -1}));
    EXPECT_EQ(Dust3D{}.pixelRatio, 1);
    EXPECT_EQ(Frame3D{}.far, 2000);
    EXPECT_FALSE(Frame3D{}.environment);
}

} // namespace
} // namespace velbo
