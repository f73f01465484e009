// `velbo studio <project> --mcp`: the server beside the Studio's window answers for the
// window's project, and the end of its input ends the Studio with status 0.
import { test } from "node:test";
import assert from "node:assert/strict";
import { project, film, serve, call } from "./support/McpFixtures.mjs";

test("the window's project answers, and the end of input quits", async () => {
  const folder = project({ "project.ts": film() });
  const client = await serve(folder, { window: true, config: project({}) });
  const { answer } = await call(client, "velbo_status");
  assert.equal(answer.title, "Bar");
  assert.equal(answer.sourceFrames, 60);
  const exited = new Promise((resolve) => client.transport._process.once("exit", (code) => resolve(code)));
  await client.close();
  assert.equal(await exited, 0);
});
