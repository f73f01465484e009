// The nine tools acting on a project opened by `velbo mcp`, driven through the official
// MCP TypeScript SDK: a 2 s film at 30 fps with a scene cue and two sound effects, and
// a longer one with subtitles and a shot list.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { project, film, serve, call, failure, readPNG } from "./support/McpFixtures.mjs";

let client;

before(async () => {
  const folder = project({
    "project.ts": film({
      scene: "cues: [{ name: 'hit', atSecs: 0.5 }]",
      keys: "sfx: [{ kind: 'whoosh', atSecs: 0.5 }, { kind: 'click', atSecs: 1.2 }]",
    }),
  });
  client = await serve(folder);
});

after(async () => {
  await client?.close();
});

test("velbo_status describes the project and the Studio's state", async () => {
  const { answer } = await call(client, "velbo_status");
  assert.equal(answer.title, "Bar");
  assert.equal(answer.fps, 60);
  assert.equal(answer.duration, 2);
  assert.equal(answer.sourceFPS, 30);
  assert.equal(answer.sourceFrames, 60);
  assert.deepEqual(answer.workArea, { from: 0, to: 2 });
  assert.equal(answer.muted, true);
  assert.equal(answer.playing, false);
  assert.equal(answer.loop, false);
  assert.equal(answer.width, 320);
  assert.equal(answer.height, 180);
  assert.deepEqual(answer.scenes, [{ id: "a", name: "A", start: 0, duration: 2 }]);
  // The scene's cue point, then the effects the sound added, by time.
  assert.deepEqual(answer.cues, [{ name: "hit", start: 0.5 }, { name: "whoosh", start: 0.5 }, { name: "click", start: 1.2 }]);
  assert.deepEqual(answer.subtitles, []);
  assert.equal("textTiming" in answer, false);
  assert.equal("tempo" in answer, false);
  assert.ok(answer.tracks.some((t) => t.role === "effects"), JSON.stringify(answer.tracks));
  for (const track of answer.tracks) for (const clip of track.clips) assert.equal(typeof clip.file, "string");
});

test("velbo_seek moves to the nearest frame of the 60 fps timeline", async () => {
  const { answer } = await call(client, "velbo_seek", { seconds: 1.234 });
  assert.equal(answer.frame, 74);
  assert.equal(answer.seconds, 74 / 60);
  assert.equal(typeof answer.cached, "boolean");
  assert.equal((await call(client, "velbo_seek", { seconds: 1.99 })).answer.frame, 119);
  assert.equal(await failure(client, "velbo_seek", { seconds: 2 }), "Time outside timeline");
  const { answer: status } = await call(client, "velbo_status");
  assert.equal(status.frame, 119);
  assert.equal(status.displayedFrame, 119);
});

test("velbo_still returns the frame the Studio shows", async () => {
  const { answer, image } = await call(client, "velbo_still", { seconds: 1.5 });
  assert.equal(answer.frame, 90);
  assert.equal(image.type, "image");
  assert.equal(image.mimeType, "image/png");
  assert.doesNotMatch(image.data, /\s/);
  const png = readPNG(image.data);
  assert.deepEqual([png.width, png.height], [320, 180]);
  // At 1.5 s the red bar is 151 pixels wide, centred: x from 84.5 to 235.5.
  const red = [255, 0, 0], black = [0, 0, 0];
  for (const [x, colour] of [[82, black], [86, red], [160, red], [234, red], [238, black]])
    assert.deepEqual(png.pixel(x, 90).slice(0, 3), colour, `x = ${x}`);
});

test("velbo_outline lists the drawn layers", async () => {
  const { answer } = await call(client, "velbo_outline", { seconds: 0.5 });
  assert.equal(answer.frame, 30);
  assert.ok(answer.layers.length > 0);
  for (const layer of answer.layers) {
    assert.equal(typeof layer.label, "string");
    assert.equal(layer.bounds.length, 4);
    assert.ok(layer.bounds.every((n) => typeof n === "number"));
    assert.ok(layer.bounds[2] >= 0 && layer.bounds[3] >= 0);
  }
  assert.ok(answer.layers.some((l) => l.bounds[2] === 51 && l.bounds[3] === 180), JSON.stringify(answer.layers));
});

test("velbo_listen analyses a span and charts it", async () => {
  const { answer, image } = await call(client, "velbo_listen", { from: 0.5, to: 1.5 });
  assert.equal(answer.from, 0.5);
  assert.equal(answer.to, 1.5);
  assert.ok(Number.isInteger(answer.silenceCount));
  assert.ok(answer.silences.length <= 100);
  assert.ok(answer.layers.length > 0);
  for (const layer of answer.layers) assert.ok(Number.isInteger(layer.onsets), JSON.stringify(layer));
  // The cues within the span: the click at 1.2 s is found near its own sound.
  assert.deepEqual(answer.alignment.map((a) => [a.event, a.time]), [["hit", 0.5], ["whoosh", 0.5], ["click", 1.2]]);
  const click = answer.alignment[2];
  assert.ok(Math.abs(click.deltaMs) < 50, JSON.stringify(click));
  assert.equal(readPNG(image.data).width, 1630);

  assert.equal(await failure(client, "velbo_listen", { from: 0.5, to: 3 }), "Range exceeds the project duration");
  assert.equal(await failure(client, "velbo_listen", { from: 0.51, to: 0.515 }), "Range contains no frames");
});

test("velbo_playback plays a range and pauses", async () => {
  const { answer: playing } = await call(client, "velbo_playback", { action: "play", from: 1, to: 2 });
  assert.equal(playing.frame, 60);
  assert.deepEqual(playing.workArea, { from: 1, to: 2 });
  assert.equal(playing.loop, false);
  assert.equal(playing.playing, true);
  const { answer: paused } = await call(client, "velbo_playback", { action: "pause" });
  assert.equal(paused.playing, false);
  assert.ok(paused.frame >= 60 && paused.frame <= 120, String(paused.frame));
  assert.deepEqual(paused.warnings, []);
});

test("velbo_check validates frames at the source rate; velbo_reload reloads", async () => {
  const { answer: one } = await call(client, "velbo_check", { from: 1.0, to: 1.01 });
  assert.equal(one.startFrame, 30);
  assert.equal(one.endFrameExclusive, 31);
  assert.equal(one.checkedFrames, 1);
  assert.equal(one.sourceFPS, 30);
  assert.equal(one.from, 1);
  const { answer: all } = await call(client, "velbo_check");
  assert.equal(all.checkedFrames, 60);
  const { answer: reloaded } = await call(client, "velbo_reload");
  assert.equal(reloaded.revision, all.revision + 1);
  assert.equal(reloaded.playing, false);
});

test("subtitles in milliseconds and a shot list", async () => {
  const folder = project({
    "project.ts": film({ duration: 10 }),
    "media/subtitles.json": JSON.stringify([{ from: 1000, to: 2500, text: "你好" }]),
    "src/timeline.json": JSON.stringify([{ start: 0, duration: 2, pivot: 1 }]),
  });
  const other = await serve(folder);
  try {
    const { answer } = await call(other, "velbo_status");
    assert.deepEqual(answer.subtitles, [{ end: 2.5, name: "你好", start: 1 }]);
    assert.equal(answer.textTiming, "captions");
    assert.deepEqual(answer.cues.map((c) => c.name), ["镜头 1", "动作"]);
  } finally {
    await other.close();
  }
});
