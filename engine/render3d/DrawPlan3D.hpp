#pragma once

#include "Frame3D.hpp"
#include "GPU3D.hpp"
#include "GPUBlocks3D.hpp"
#include "Resources3D.hpp"
#include "View3D.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace velbo {

// What the draw encoder decides for a frame's draws, before anything is recorded: the
// order, and per drawing its program, blend, depth and face states and GPU blocks.
// Plain values, so every decision can be checked without a GPU.
//
// Order: opaque draws by group order, render order, material id, then near to far,
// then draw id; blended draws (transparent, shadow catchers and shadow materials) after
// them by group order, render order, far to near, then draw id. The depth of a draw is
// the clip depth (−1 to 1 projection) of its mesh's centre (a sprite's origin).
class DrawPlan3D {
public:
    struct Step {
        std::size_t draw = 0; // index into the frame's draws
        const Resources3D::Mesh* mesh = nullptr;
        const Resources3D::InstanceData* instances = nullptr; // none: drawn once
        Material3D::Side side = Material3D::Side::front;
        GPU3D::Program program = GPU3D::Program::meshBasic;
        GPU3D::Blend blend = GPU3D::Blend::none;
        GPUDepthState depth;
        VkCullModeFlags cull = VK_CULL_MODE_NONE;
        VkFrontFace frontFace = VK_FRONT_FACE_COUNTER_CLOCKWISE;
        DrawU drawBlock{};
        // The material, sky or dust block, padded to the 128-byte push block.
        std::array<float, 32> block{};
        // Mesh and sprite draws read the material's maps; sky and dust none.
        bool readsMaps = false;
    };

    // The drawings of `draws`, in order. Mesh and dust draws without their mesh, and
    // instanced draws whose instance data is missing or empty, are left out.
    static std::vector<Step> make(const std::vector<Draw3D>& draws, const View3D& camera,
                                  const Resources3D* resources, bool hasShadow, const Resources3D::Mesh& spriteQuad,
                                  const Resources3D::Mesh& skyDome);

    static FrameU frameBlock(const View3D& camera, std::size_t lightCount, const std::optional<ShadowState>& shadow,
                             bool hasEnvironment, float environmentIntensity, float time);
    // One block per light; a single zero block when there are none.
    static std::vector<LightU> lightBlocks(const std::vector<Light3D>& lights, const Matrix4& view);
    static DrawU drawBlock(const Draw3D& draw, const Matrix4& view, Material3D::Side side, bool instanceColors);
    static MaterialU materialBlock(const Material3D& material, const Resources3D* resources);
    static SkyU skyBlock(const Sky3D& sky);
    static DustU dustBlock(const Dust3D& dust);
    static GPU3D::Program program(const Draw3D& draw, bool hasShadow);
    static GPU3D::Blend blend(const Material3D& material);
};

} // namespace velbo
