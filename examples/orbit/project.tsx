// A lit 3D world inside a 2D frame: a camera orbiting a small still life in the studio
// environment, with a shadow from the key light, a glowing ring for the bloom to catch,
// a tube, extruded text and a hundred instanced cubes. 3D sits in the frame like any node.
import { defineRuzodi, world3d, shape3d, Scene3D, Canvas, interpolate, Easing } from "velbo";

const W = 1280;
const H = 720;

// The label painted on the plinth: a canvas used as a texture (kept under its key).
const label = new Canvas(256, 128)
  .rect(0, 0, 256, 128, "#f4efe6")
  .text("VELBO", 128, 64, { font: "700 56px Inter", paint: "#1d2330", align: "center", baseline: "middle" });

// One hundred cubes on a spiral, as one instanced draw.
const spiral = Array.from({ length: 100 }, (_, i) => {
  const a = i * 0.38;
  const r = 2.2 + i * 0.018;
  return { position: [Math.cos(a) * r, 0.08 + i * 0.012, Math.sin(a) * r], rotation: [0, -a, 0], scale: 0.1 };
});

function scene(t: number) {
  const orbit = interpolate(t, [0, 6], [0.4, 1.6], { easing: Easing.inOutCubic });
  const world = world3d({
    camera: { position: [Math.sin(orbit) * 6, 2.6, Math.cos(orbit) * 6], target: [0, 0.7, 0], fov: 40 },
    environment: { preset: "studio", blur: 0.05, intensity: 0.08 },
    bloom: { strength: 0.7, radius: 0.5, threshold: 4 },
    grade: { vignette: 0.25 },
    exposure: 1,
  });
  world
    .directionalLight({ direction: [-4, 6, -1], intensity: 2, castShadow: true, shadowExtent: 5 })
    .hemisphereLight({ color: "#dfe8ff", ground: "#2a2018", intensity: 0.15 })
    .sky({ top: "#0b1a3a", middle: "#3a4f7a", bottom: "#c9c2b8", glowDirection: [0.3, 0.2, -1], glowColor: "#ffb070", glow: 0.6 });

  const floor = world.material({ color: "#8a847c", roughness: 0.9 });
  const gold = world.material({ color: "#ffc35a", metalness: 1, roughness: 0.25 });
  const glass = world.material({ color: "#8fd3ff", roughness: 0.05, clearcoat: 1 });
  const glow = world.material({ kind: "basic", color: [16, 5.5, 1.5] });
  const ink = world.material({ color: "#1d2330", roughness: 0.4 });
  const paper = world.material({ map: world.texture(label, "orbit-label"), roughness: 0.6 });
  const cubes = world.material({ color: "#e86a5c", roughness: 0.5 });

  world
    .mesh(shape3d.plane(14, 14), floor, { rotation: [-Math.PI / 2, 0, 0], receiveShadow: true })
    .mesh(shape3d.box(1.4, 0.7, 1.4), paper, { position: [0, 0.35, 0], castShadow: true, receiveShadow: true })
    .mesh(shape3d.sphere(0.55, 48, 24), gold, { position: [0, 1.25, 0], castShadow: true })
    .mesh(shape3d.torus(1.1, 0.04, 12, 96), glow, { position: [0, 1.25, 0], rotation: [Math.PI / 2 + 0.3, t * 0.8, 0] })
    .mesh(shape3d.tube([[-2, 0.2, -1], [-1.2, 1.4, -1.6], [0, 0.8, -2.2], [1.4, 1.6, -1.4], [2, 0.3, -0.6]], 0.08), glass, { castShadow: true })
    .mesh(shape3d.text("3D", { font: "800 100px Inter", height: 0.9, depth: 0.25 }), ink, { position: [1.6, 0.45, 1.2], rotation: [0, 0.9, 0], castShadow: true })
    .instances(shape3d.box(1, 1, 1), cubes, spiral, { key: "orbit-spiral", castShadow: true, receiveShadow: true });
  return world;
}

export default defineRuzodi({
  title: "Orbit",
  width: W,
  height: H,
  fps: 30,
  duration: 6,
  background: "#0d1016",
  frame: (t) => (
    <group>
      <Scene3D world={scene(t)} w={W} h={H} />
      <text y={300} w={900} h={60} fontSize={36} textAlign="center" fill="#f4efe6">
        A lit, shadowed, bloomed world in a frame
      </text>
    </group>
  ),
});
