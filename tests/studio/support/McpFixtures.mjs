// What the MCP client tests share: project folders written on the fly, a `velbo mcp`
// server driven through the official SDK client, and a small PNG reader for the
// images the tools answer.
import assert from "node:assert/strict";
import { mkdtempSync, mkdirSync, writeFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { inflateSync } from "node:zlib";
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport, getDefaultEnvironment } from "@modelcontextprotocol/sdk/client/stdio.js";

export const velbo = process.env.VELBO_EXE;
assert.ok(velbo, "VELBO_EXE names the program under test");

const folders = [];

// A project folder from a table of relative path -> contents; removed at exit.
export function project(files) {
  const root = mkdtempSync(join(tmpdir(), "velbo-mcp-"));
  folders.push(root);
  for (const [name, text] of Object.entries(files)) {
    mkdirSync(dirname(join(root, name)), { recursive: true });
    writeFileSync(join(root, name), text);
  }
  return root;
}
process.on("exit", () => folders.forEach((f) => rmSync(f, { recursive: true, force: true })));

// A film of `duration` s at 30 fps, 320 x 180, whose red bar is 1 + 100 t pixels wide
// over black; `keys` more members of the default export, `scene` more of its one scene.
export function film({ duration = 2, keys = "", scene = "", prelude = "" } = {}) {
  return `${prelude}export default { title: 'Bar', width: 320, height: 180, duration: ${duration}, fps: 30,
  scenes: [{ id: 'a', name: 'A', start: 0, duration: ${duration}${scene ? ", " + scene : ""} }]${keys ? ", " + keys : ""} };
(globalThis as any).__velboEvalFrame = (t: number) => ({ tSecs: t, width: 320, height: 180, layers: [{ sceneId: 'a',
  root: { kind: 'node', x: 0, y: 0, w: 320, h: 180, children: [
    { kind: 'node', x: 0, y: 0, w: 320, h: 180, fill: '#000000' },
    { kind: 'node', x: 0, y: 0, w: 1 + t * 100, h: 180, fill: '#ff0000' }] } }] });
`;
}

// `velbo mcp <folder>` behind a connected SDK client, without a display; with `window`,
// `velbo studio <folder> --mcp` instead: the server beside the Studio's window (offscreen,
// with settings of its own in `config`).
export async function serve(folder, { window = false, config } = {}) {
  const env = { ...getDefaultEnvironment(), QT_QPA_PLATFORM: window ? "offscreen" : "xcb" };
  if (config) env.XDG_CONFIG_HOME = config;
  const transport = new StdioClientTransport({
    command: velbo,
    args: window ? ["studio", folder, "--mcp"] : folder ? ["mcp", folder] : ["mcp"],
    env,
    stderr: "pipe",
  });
  const client = new Client({ name: "velbo-tests", version: "1.0.0" });
  await client.connect(transport);
  return client;
}

// A tool's answer: its JSON object, and its image item when there is one.
export async function call(client, name, args = {}) {
  const result = await client.callTool({ name, arguments: args });
  assert.notEqual(result.isError, true, `${name} ${JSON.stringify(args)}: ${result.content[0].text}`);
  return { answer: JSON.parse(result.content[0].text), image: result.content[1] };
}

// The text of a tool's isError result.
export async function failure(client, name, args = {}) {
  const result = await client.callTool({ name, arguments: args });
  assert.equal(result.isError, true, `${name} ${JSON.stringify(args)} should fail`);
  return result.content[0].text;
}

// An 8-bit RGBA or RGB PNG without interlacing, as { width, height, pixel(x, y) -> [r, g, b, a] }.
export function readPNG(base64) {
  const bytes = Buffer.from(base64, "base64");
  assert.equal(bytes.subarray(0, 8).toString("hex"), "89504e470d0a1a0a", "PNG signature");
  let width = 0, height = 0, channels = 0;
  const data = [];
  for (let at = 8; at < bytes.length;) {
    const length = bytes.readUInt32BE(at);
    const type = bytes.subarray(at + 4, at + 8).toString("latin1");
    const body = bytes.subarray(at + 8, at + 8 + length);
    if (type === "IHDR") {
      width = body.readUInt32BE(0);
      height = body.readUInt32BE(4);
      assert.equal(body[8], 8, "8-bit samples");
      channels = { 2: 3, 6: 4 }[body[9]];
      assert.ok(channels && body[12] === 0, "RGB or RGBA, not interlaced");
    } else if (type === "IDAT") data.push(body);
    at += 12 + length;
  }
  const raw = inflateSync(Buffer.concat(data));
  const stride = width * channels;
  const pixels = Buffer.alloc(stride * height);
  for (let y = 0; y < height; y++) {
    const filter = raw[y * (stride + 1)];
    for (let i = 0; i < stride; i++) {
      const x = raw[y * (stride + 1) + 1 + i];
      const a = i >= channels ? pixels[y * stride + i - channels] : 0;
      const b = y > 0 ? pixels[(y - 1) * stride + i] : 0;
      const c = i >= channels && y > 0 ? pixels[(y - 1) * stride + i - channels] : 0;
      const p = a + b - c;
      const paeth = Math.abs(p - a) <= Math.abs(p - b) && Math.abs(p - a) <= Math.abs(p - c) ? a
        : Math.abs(p - b) <= Math.abs(p - c) ? b : c;
      const predicted = [0, a, b, (a + b) >> 1, paeth][filter];
      pixels[y * stride + i] = (x + predicted) & 255;
    }
  }
  return {
    width,
    height,
    pixel: (x, y) => {
      const at = y * stride + x * channels;
      return [pixels[at], pixels[at + 1], pixels[at + 2], channels === 4 ? pixels[at + 3] : 255];
    },
  };
}
