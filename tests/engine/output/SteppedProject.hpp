/*
 * Writes a small project whose colour identifies the frame, so that tests can tell from one pixel
 * which frame they got.
 */
#pragma once

#include "engine/bindings/RuzodiProject.hpp"
#include "tests/support/ProjectFiles.hpp"

#include <memory>
#include <string>

namespace velbo::test {

// A two-second stage at 10 fps whose background red steps by 20 with each frame.
inline std::shared_ptr<RuzodiProject> stepped(const TempDir& dir, double width = 1920, double height = 1080) {
    // The red is the rounded frame number times 20: t = 0.7 gives 140. From frame 13 on it passes
    // 255 and is clamped, so later frames look alike. The rectangle is far larger than the default
    // stage, which keeps the first pixel covered.
    dir.write("project.ts", "export default { title: 'S', width: " + std::to_string(width) + ", height: " + std::to_string(height) +
                                ", duration: 2, fps: 10, scenes: [{ id: 'a', name: 'A', start: 0, duration: 2 }] };\n"
                                "(globalThis as any).__velboEvalFrame = (t: number) => ({ tSecs: t, width: 1, height: 1, layers: [\n"
                                "  { sceneId: 'a', root: { kind: 'rect', x: 0, y: 0, w: 4000, h: 4000, fill: `rgb(${Math.round(t * 10) * 20}, 0, 0)` } }] });\n");
    return std::make_shared<RuzodiProject>(dir.path(), std::nullopt);
}

} // namespace velbo::test
