// The smallest complete velbo project: one scene, one dot crossing the stage.
// Every frame is a function of time t: velbo asks for any frame in any order.
import { defineRuzodi, interpolate, Easing } from "velbo";

export default defineRuzodi({
  title: "Dot",
  width: 1280,
  height: 720,
  fps: 30,
  background: "#101418",
  scenes: [
    {
      id: "dot",
      name: "Hello",
      duration: 3,
      render: ({ t }) => (
        <group>
          <circle x={interpolate(t, [0, 3], [-400, 400], { easing: Easing.inOutCubic })} y={0} r={60} fill="#ffb000" />
          <text y={200} w={1000} h={80} fontSize={48} textAlign="center" fill="#f0f6fc" opacity={interpolate(t, [0, 0.6], [0, 1])}>
            Hello, velbo
          </text>
        </group>
      ),
    },
  ],
});
