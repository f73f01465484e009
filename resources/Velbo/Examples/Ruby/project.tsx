// Typography with the kit: ruby annotations above Japanese and Chinese text, a
// wrapped paragraph, staggered titles and a progress bar.
import { defineRuzodi, linearGradient, shadow } from "velbo";
import { Ruby, Paragraph, Stagger, ProgressBar, Column, Backdrop, typewriter, fadeIn, animate } from "velbo/kit";

const W = 1280;
const H = 720;
const ground = linearGradient(90, ["#1b1f2a", "#2b1d2f"]);

export default defineRuzodi({
  title: "Ruby",
  width: W,
  height: H,
  fps: 30,
  scenes: [
    {
      id: "title",
      name: "Title",
      duration: 3,
      render: ({ t, progress }) => (
        <group>
          <Backdrop width={W} height={H} fill={ground} />
          <Ruby text="{東京|とうきょう}の{夜|よる}" y={-60} fontSize={96} reveal={t / 1.5} fill="#fff4e0" />
          <Column y={140} gap={12}>
            <Stagger t={t} at={1.2} each={0.2}>
              <text w={900} h={44} fontSize={32} textAlign="center" fill="#d8c8ff">Typography and the kit</text>
              <text w={900} h={36} fontSize={24} textAlign="center" fill="#a8a0c0">ruby · wrapping · motion</text>
            </Stagger>
          </Column>
          <ProgressBar y={H / 2 - 40} width={W - 160} progress={progress} fill="#ffb000" />
        </group>
      ),
    },
    {
      id: "reading",
      name: "Reading",
      duration: 4,
      render: ({ t, progress }) => (
        <group>
          <Backdrop width={W} height={H} fill={ground} />
          {animate(<Ruby text="漢字(かんじ)を読(よ)む" y={-180} fontSize={72} fill="#ffffff" />, fadeIn(t))}
          <Paragraph y={40} width={900} fontSize={30} fill="#e8e4f0" align="center" shadow={shadow("#0008", 12, 0, 4)}>
            {typewriter("Ruby annotations sit centred above their base text, sized by rubyScale and spaced by rubyGap. Paragraphs wrap to their width.", t, 40)}
          </Paragraph>
          <ProgressBar y={H / 2 - 40} width={W - 160} progress={progress} fill="#ffb000" />
        </group>
      ),
    },
  ],
});
