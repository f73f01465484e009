#pragma once

#include "engine/render2d/Scene3DRenderer.hpp"

#include <memory>

namespace velbo {

class MeshRenderer;
class RenderResources;

// Joins the 2D painters of a project to the 3D renderer: each painter's first "scene3d"
// makes one bridge over its canvas, which paints world textures through that canvas and
// commits the 3D frame on the device's queue ahead of the 2D frame.
namespace Scene3DBridge {

std::unique_ptr<Scene3DRenderer> make(MetalCanvas& canvas, ShapeBatches& batches, std::shared_ptr<MeshRenderer> mesh);
// Gives the project's painters this bridge, and joins their 3D renderers to the
// project's frame scope: each frame's end is theirs too (MeshRenderer::endFrame).
void install(const RenderResources& resources);

} // namespace Scene3DBridge

} // namespace velbo
