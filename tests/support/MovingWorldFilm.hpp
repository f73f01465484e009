#pragma once

#include <string>

namespace velbo::test {

// A 3D film (320 × 180, 2 s, project.tsx) in which every frame moves: the camera circles
// a lit still life that casts a shadow in an environment, under bloom and a grade, with
// a canvas texture, instances and a ring that turns, so the values every 3D program
// reads change from draw to draw and frame to frame.
inline std::string movingWorldFilm() {
    return R"TSX(import { defineRuzodi, world3d, shape3d, Scene3D, Canvas } from "velbo";

const label = new Canvas(64, 32).rect(0, 0, 64, 32, "#f4efe6").rect(8, 8, 48, 16, "#1d2330");
const ring = Array.from({ length: 12 }, (_, i) => {
  const a = (i / 12) * Math.PI * 2;
  return { position: [Math.cos(a) * 2, 0.1, Math.sin(a) * 2], scale: 0.15 };
});

function scene(t: number) {
  const world = world3d({
    camera: { position: [Math.sin(t) * 5, 2.2, Math.cos(t) * 5], target: [0, 0.5, 0], fov: 45 },
    environment: { preset: "studio", blur: 0.05, intensity: 0.1 },
    bloom: { strength: 0.6, radius: 0.5, threshold: 2 },
    grade: { vignette: 0.2 },
  });
  world
    .directionalLight({ direction: [-3, 5, -1], intensity: 2, castShadow: true, shadowExtent: 4 })
    .hemisphereLight({ color: "#dfe8ff", ground: "#2a2018", intensity: 0.2 })
    .sky({ top: "#0b1a3a", middle: "#3a4f7a", bottom: "#c9c2b8" });
  const floor = world.material({ color: "#8a847c", roughness: 0.9 });
  const gold = world.material({ color: "#ffc35a", metalness: 1, roughness: 0.3, clearcoat: 0.5 });
  const glow = world.material({ kind: "basic", color: [12, 4, 1] });
  const paper = world.material({ map: world.texture(label, "moving-label"), roughness: 0.6 });
  const cubes = world.material({ color: "#e86a5c", roughness: 0.5 });
  world
    .mesh(shape3d.plane(10, 10), floor, { rotation: [-Math.PI / 2, 0, 0], receiveShadow: true })
    .mesh(shape3d.box(1, 0.6, 1), paper, { position: [0, 0.3, 0], castShadow: true, receiveShadow: true })
    .mesh(shape3d.sphere(0.45, 24, 12), gold, { position: [0, 1.05, 0], castShadow: true })
    .mesh(shape3d.torus(0.9, 0.04, 8, 48), glow, { position: [0, 1.05, 0], rotation: [1.8, t, 0] })
    .instances(shape3d.box(1, 1, 1), cubes, ring, { key: "moving-ring", castShadow: true, receiveShadow: true });
  return world;
}

export default defineRuzodi({
  title: "Moving world",
  width: 320,
  height: 180,
  fps: 30,
  duration: 2,
  frame: (t) => <Scene3D world={scene(t)} w={320} h={180} />,
});
)TSX";
}

} // namespace velbo::test
