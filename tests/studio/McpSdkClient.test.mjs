// `velbo mcp` driven by the official MCP TypeScript SDK, as an agent's client would drive
// it: the handshake, the tool list, the guide and its resources, refused arguments, and
// the stateless requests through the same transport, each result checked by the SDK's
// own schemas. Run by CTest with VELBO_EXE naming the built program.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { spawnSync } from "node:child_process";
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport, getDefaultEnvironment } from "@modelcontextprotocol/sdk/client/stdio.js";
import { project } from "./support/McpFixtures.mjs";
import {
  ResultSchema,
  ListToolsResultSchema,
  ListResourcesResultSchema,
  ReadResourceResultSchema,
  McpError,
} from "@modelcontextprotocol/sdk/types.js";

const velbo = process.env.VELBO_EXE;
assert.ok(velbo, "VELBO_EXE names the program under test");

const tools = [
  "velbo_status", "velbo_seek", "velbo_still", "velbo_outline", "velbo_listen",
  "velbo_playback", "velbo_reload", "velbo_check", "velbo_skill",
];
const files = ["SKILL.md", "references/editing.md", "references/review.md"];
const stateless = {
  _meta: {
    "io.modelcontextprotocol/protocolVersion": "2026-07-28",
    "io.modelcontextprotocol/clientCapabilities": {},
    "io.modelcontextprotocol/clientInfo": { name: "velbo-tests", version: "1" },
  },
};

let client;
let stderr = "";

before(async () => {
  // A project that cannot open: a default export without scenes.
  const folder = project({
    "project.ts": "export default { title: 'Empty', width: 320, height: 180, duration: 2, fps: 30, scenes: [] };\n",
  });
  // The SDK's minimal environment, without a display.
  const transport = new StdioClientTransport({
    command: velbo,
    args: ["mcp", folder],
    env: { ...getDefaultEnvironment(), QT_QPA_PLATFORM: "xcb" },
    stderr: "pipe",
  });
  transport.stderr.on("data", (chunk) => (stderr += chunk));
  client = new Client({ name: "velbo-tests", version: "1.0.0" });
  await client.connect(transport);
});

after(async () => {
  await client?.close();
});

test("the handshake describes the server", () => {
  // The build's own version.
  assert.deepEqual(client.getServerVersion(), { name: "velbo-studio", version: process.env.VELBO_VERSION });
  assert.deepEqual(client.getServerCapabilities(), { resources: {}, tools: {} });
  assert.match(client.getInstructions(), /skill:\/\/velbo-studio\/SKILL\.md/);
});

test("tools/list names the nine tools in order", async () => {
  const listed = await client.listTools();
  assert.deepEqual(listed.tools.map((t) => t.name), tools);
  assert.deepEqual(listed.tools[1].inputSchema.required, ["seconds"]);
  assert.deepEqual(listed.tools[8].annotations, { readOnlyHint: true });
});

test("the guide reads through the tool and the three resources", async () => {
  const guide = await client.callTool({ name: "velbo_skill", arguments: {} });
  assert.equal(guide.isError, undefined);
  assert.match(guide.content[0].text, /^---\nname: velbo-studio\ndescription: .+\n---\n/);
  const listed = await client.listResources();
  assert.deepEqual(listed.resources.map((r) => r.uri), files.map((f) => `skill://velbo-studio/${f}`));
  for (const file of files) {
    const read = await client.readResource({ uri: `skill://velbo-studio/${file}` });
    assert.equal(read.contents.length, 1);
    assert.equal(read.contents[0].mimeType, "text/markdown");
    const viaTool = await client.callTool({ name: "velbo_skill", arguments: { path: file } });
    assert.equal(read.contents[0].text, viaTool.content[0].text, file);
  }
});

test("bad arguments are JSON-RPC errors -32602", async () => {
  const cases = [
    [{ name: "velbo_seek", arguments: { seconds: true } }, "Invalid seconds"],
    [{ name: "VELBO_STATUS", arguments: {} }, "Unknown tool"],
    [{ name: "velbo_playback", arguments: { action: "pause", loop: true } },
      "Expected play with optional range and loop, or pause alone"],
    [{ name: "velbo_skill", arguments: { path: "x" } }, "Expected a bundled guide path"],
    [{ name: "velbo_listen", arguments: { from: 1 } }, "Expected finite seconds with 0 <= from < to"],
  ];
  for (const [call, message] of cases) {
    await assert.rejects(client.callTool(call), (error) => {
      assert.ok(error instanceof McpError, String(error));
      assert.equal(error.code, -32602);
      assert.equal(error.message, `MCP error -32602: ${message}`);
      return true;
    });
  }
});

test("a tool that fails answers a result flagged isError", async () => {
  for (const name of ["velbo_status", "velbo_reload"]) {
    const result = await client.callTool({ name, arguments: {} });
    assert.equal(result.isError, true, name);
    assert.deepEqual(result.content, [
      { type: "text", text: "Expected a default export from defineRuzodi with at least one scene" },
    ], name);
  }
});

test("stateless requests through the same transport", async () => {
  const discover = await client.request({ method: "server/discover", params: stateless }, ResultSchema);
  assert.deepEqual(discover.supportedVersions, ["2026-07-28", "2025-11-25", "2025-06-18", "2025-03-26", "2024-11-05"]);
  assert.deepEqual(discover.capabilities.extensions, { "io.modelcontextprotocol/skills": { directoryRead: true } });
  assert.equal(discover._meta["io.modelcontextprotocol/serverInfo"].name, "velbo-studio");

  const listed = await client.request({ method: "tools/list", params: stateless }, ListToolsResultSchema);
  assert.deepEqual(listed.tools.map((t) => t.name), tools);
  assert.equal(listed.ttlMs, 300000);
  assert.equal(listed.cacheScope, "public");
  assert.equal(listed.resultType, "complete");

  const ping = await client.request({ method: "ping", params: stateless }, ResultSchema);
  assert.deepEqual(ping, { resultType: "complete" });

  const skills = await client.request({ method: "skills/list", params: stateless }, ResultSchema);
  assert.equal(skills.skills.length, 1);
  const entry = skills.skills[0];
  assert.equal(entry.uri, "skill://velbo-studio/SKILL.md");
  assert.equal(entry.frontmatter.name, "velbo-studio");
  for (const resource of entry.resources) {
    assert.match(resource.digest, /^sha256:[0-9a-f]{64}$/);
    assert.equal(resource.digest.length, 71);
    const read = await client.request(
      { method: "resources/read", params: { ...stateless, uri: resource.uri } }, ReadResourceResultSchema);
    const bytes = Buffer.from(read.contents[0].text, "utf8");
    assert.equal(resource.size, bytes.length, resource.uri);
    assert.equal(resource.digest, "sha256:" + createHash("sha256").update(bytes).digest("hex"), resource.uri);
  }

  const root = await client.request(
    { method: "resources/directory/read", params: { ...stateless, uri: "skill://velbo-studio" } },
    ListResourcesResultSchema);
  assert.deepEqual(root.resources.map((r) => [r.name, r.mimeType]),
    [["velbo-studio", "text/markdown"], ["references", "inode/directory"]]);
  const references = await client.request(
    { method: "resources/directory/read", params: { ...stateless, uri: "skill://velbo-studio/references" } },
    ListResourcesResultSchema);
  assert.deepEqual(references.resources.map((r) => r.name), ["editing.md", "review.md"]);

  await assert.rejects(
    client.request({ method: "skills/list", params: {} }, ResultSchema),
    (error) => error.code === -32602 &&
      error.message.endsWith("Expected MCP protocolVersion and clientCapabilities in params._meta"));
});

// Raw lines piped in, without a client: every line answered in order, the end of input
// ends the process with status 0, and standard output holds nothing but replies.
test("raw lines get their replies in order and the end of input ends the server", () => {
  const meta = (version) => ({ _meta: { ...stateless._meta, "io.modelcontextprotocol/protocolVersion": version } });
  const req = (id, method, params) => JSON.stringify({ jsonrpc: "2.0", id, method, ...(params ? { params } : {}) });
  const call = (id, name, args) => req(id, "tools/call", { name, arguments: args });
  const error = (id, code, message) => `{"error":{"code":${code},"message":"${message}"},"id":${id},"jsonrpc":"2.0"}`;
  const lines = [
    ["", error("null", -32700, "Parse error")],
    ["7", error("null", -32600, "Invalid request")],
    ["[1]", error("null", -32600, "Invalid request")],
    [req(7.5, "ping"), error("null", -32600, "Invalid request id")],
    [req(true, "ping"), error("null", -32600, "Invalid request id")],
    [req(1, "tools/list"), error(1, -32602, "Expected MCP protocolVersion and clientCapabilities in params._meta")],
    [req(2, "initialize", { protocolVersion: "2024-11-05" }), null],
    [req(3, "initialize", { protocolVersion: "1.0" }), null],
    [req(4, "ping", meta("2025-11-25")), null],
    [req(5, "ping", meta("2026-07-28")), '{"id":5,"jsonrpc":"2.0","result":{"resultType":"complete"}}'],
    [JSON.stringify({ jsonrpc: "2.0", method: "notifications/initialized" }), undefined],
    [call(6, "velbo_seek", { seconds: true }), error(6, -32602, "Invalid seconds")],
    [call(7, "VELBO_STATUS", {}), error(7, -32602, "Unknown tool")],
    [call(8, "velbo_playback", { action: "pause", loop: true }),
      error(8, -32602, "Expected play with optional range and loop, or pause alone")],
    [call(9, "velbo_skill", { path: "x" }), error(9, -32602, "Expected a bundled guide path")],
  ];
  for (const env of [{ QT_QPA_PLATFORM: "xcb" }, { QT_QPA_PLATFORM: "offscreen", DISPLAY: ":0" }]) {
    const run = spawnSync(velbo, ["mcp"], {
      input: lines.map(([line]) => line).join("\r\n") + "\n",
      env: { PATH: process.env.PATH, HOME: process.env.HOME, ...env },
      encoding: "utf8",
      timeout: 20000,
    });
    assert.equal(run.status, 0, run.stderr);
    const replies = run.stdout.split("\n");
    assert.equal(replies.pop(), "", "every reply ends with LF");
    const expected = lines.filter(([, reply]) => reply !== undefined);
    assert.equal(replies.length, expected.length, run.stdout);
    expected.forEach(([, reply], i) => {
      const got = JSON.parse(replies[i]);
      if (reply) assert.equal(replies[i], reply);
      else if (i === 6) assert.equal(got.result.protocolVersion, "2024-11-05");
      else if (i === 7) {
        assert.equal(got.result.protocolVersion, "2025-11-25");
        assert.deepEqual(got.result.capabilities, { resources: {}, tools: {} });
        assert.equal(got.result.resultType, undefined);
      } else if (i === 8) {
        assert.equal(got.error.code, -32022);
        assert.equal(got.error.message, "Unsupported protocol version");
        assert.equal(got.error.data.supported.length, 5);
      }
    });
  }
});
