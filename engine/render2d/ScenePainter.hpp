#pragma once

#include "DisplayList.hpp"
#include "Scene3DRenderer.hpp"

#include "engine/base/LRUCache.hpp"
#include "engine/model/Frame.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

namespace velbo {

class GPUImage;
class MetalCanvas;
class RenderResources;
struct PixelBuffer;

// Turns one decoded frame into one display list: layers in order, each node tree
// depth first, parents before children, composing transforms, opacity, blend modes
// and clips on the way down. Its only GPU work of its own is texture uploads and the
// cached layers it renders on command buffers committed ahead of the frame.
class ScenePainter {
public:
    using Inspect = std::function<void(const std::string& label, const Rect& bounds)>;

    ScenePainter(RenderResources& project, MetalCanvas& gpu, Rect size);
    ~ScenePainter();
    ScenePainter(const ScenePainter&) = delete;
    ScenePainter& operator=(const ScenePainter&) = delete;

    // `width` and `height` are the stage's, in stage units.
    const DisplayList& build(const Frame& frame, double width, double height);
    // The list built last, for a canvas that takes it over (build empties it first).
    DisplayList& built() { return list_; }

    // A command list drawn into a display list of its own of `size`, with `state`
    // and `canvas` as the matrix a group's reset returns to; the painter's own list
    // is left as it was, also on failure.
    DisplayList commandList(const std::vector<Command>& list, Rect size, const DrawingState& state,
                            const AffineTransform& canvas);

    // Runs the project's queued shader work on this painter's canvas; a shader layer's
    // commands are drawn through this painter into a list of their own.
    void flushShaders();

    // Told about every node when its drawing starts, while set.
    Inspect inspect;

private:
    // What the node walk carries from one step to the next for one node.
    struct NodeDraw {
        std::optional<Paint> fill;
        std::vector<std::pair<Path, Paint>> runs; // run pieces of a text node, each with its paint
    };

    void draw(const Node& node, const DrawingState& parent);
    // Canvas kinds narrow `state` by their clip for the rest of the node.
    Path outline(const Node& node, DrawingState& state, NodeDraw& work);
    // The untrimmed outline of a box or circle node as a simple shape.
    static std::optional<DisplayList::SimpleShape> simpleShape(const Node& node);
    // The glyph outlines of a "txt" node; run pieces and the fill go into `work`.
    Path text(const Node& node, const DrawingState& state, NodeDraw& work);

    // Canvas commands. Every command starts from `state`; `canvas` is the matrix a
    // group's reset returns to.
    void commands(const std::vector<Command>& list, const DrawingState& state, const AffineTransform& canvas);
    void command(const Command& command, const DrawingState& state, const AffineTransform& canvas);
    void group(const Command& command, DrawingState state, const AffineTransform& canvas);
    void canvasPath(const Command& command, const DrawingState& state);
    void canvasText(const Command& command, const DrawingState& state);
    void canvasImage(const Command& command, DrawingState state);
    void canvasVideo(const Command& command, const DrawingState& state);
    void canvasShapes(const Command& command, const DrawingState& state);
    void cachedLayer(const Command& command, const DrawingState& state);
    void gpuTarget(const Command& command, const DrawingState& state);
    void records(const Command& command, const DrawingState& state);
    void scene3d(const Command& command, const DrawingState& state);
    // A world texture's image or canvas as a display list of its pixel size.
    DisplayList texture3D(const World::Texture& texture);

    // Drawing primitives shared by nodes and canvas commands.
    void shadows(const std::optional<std::vector<Shadow>>& shadows, const Path& path, const DrawingState& state);
    // `simple`: the node's outline as a simple shape, when it is one.
    void stroke(const Node& node, const Path& outline, const DrawingState& state,
                const std::optional<DisplayList::SimpleShape>& simple = std::nullopt);
    void arrow(const Node& node, Point from, Point to, const DrawingState& state);
    // A zero box width or height takes the image's natural size, extending from the
    // box's origin.
    void image(const std::string& source, const Rect& box, const std::string& fit, const DrawingState& state);
    // `decode`: the texture is sampled through its sRGB view.
    void composite(std::shared_ptr<GPUImage> texture, const Rect& rect, const DrawingState& state, bool decode = false);
    std::shared_ptr<GPUImage> upload(const std::uint8_t* bgra, int width, int height);
    // Places the colour glyphs that text layout hands out, with `state`.
    std::function<void(const std::shared_ptr<const PixelBuffer>&, const Rect&)> glyphs(const DrawingState& state);

    RenderResources& project_;
    MetalCanvas& gpu_;
    DisplayList list_;
    LRUCache<std::string, std::shared_ptr<GPUImage>> images_;
    std::unique_ptr<Scene3DRenderer> mesh_; // made on the first 3D scene
    // Colour-glyph bitmaps live in the text layout's cached lines: their textures are
    // kept while the bitmap lives, so a line drawn again is not uploaded again.
    std::unordered_map<const PixelBuffer*, std::pair<std::weak_ptr<const PixelBuffer>, std::shared_ptr<GPUImage>>> glyphTextures_;
};

} // namespace velbo
