// Cancelling a tool call of `velbo mcp` while it works: raw lines on a project whose
// script takes 3 s to load, so the check is still validating when the notice comes.
import { test } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { createInterface } from "node:readline";
import { velbo, project, film } from "./support/McpFixtures.mjs";

test("a cancelled check is never answered, a later ping is", async () => {
  const folder = project({
    "project.ts": film({ prelude: "const until = Date.now() + 3000;\nwhile (Date.now() < until) {}\n" }),
  });
  const server = spawn(velbo, ["mcp", folder], {
    env: { PATH: process.env.PATH, HOME: process.env.HOME, QT_QPA_PLATFORM: "xcb" },
    stdio: ["pipe", "pipe", "pipe"],
  });
  let stderr = "";
  server.stderr.on("data", (chunk) => (stderr += chunk));
  const replies = [];
  let waiting = null;
  createInterface({ input: server.stdout }).on("line", (line) => {
    replies.push(JSON.parse(line));
    waiting?.();
  });
  const next = (count) =>
    new Promise((resolve) => {
      waiting = () => replies.length >= count && resolve();
      waiting();
    });
  const send = (message) => server.stdin.write(JSON.stringify({ jsonrpc: "2.0", ...message }) + "\n");
  const exited = new Promise((resolve) => server.on("exit", (code) => resolve(code)));

  send({ id: "init", method: "initialize", params: { protocolVersion: "2025-11-25" } });
  send({ id: 7, method: "tools/call", params: { name: "velbo_status", arguments: {} } });
  send({ id: 7, method: "tools/call", params: { name: "velbo_check", arguments: {} } });
  await next(2);
  assert.equal(replies[1].id, 7);
  assert.equal(replies[1].result.isError, undefined, JSON.stringify(replies[1]));
  // The second request of id 7 is the one pending now.
  send({ method: "notifications/cancelled", params: { requestId: 7 } });
  send({ id: 8, method: "ping" });
  await next(3);
  server.stdin.end();
  assert.equal(await exited, 0, stderr);
  assert.deepEqual(replies.map((r) => r.id), ["init", 7, 8]);
  assert.deepEqual(replies[2].result, {});
});
