// Pulls come in server-sized pages; a run goes on while the server says more is waiting, and a
// run cut short (here by a lost connection) leaves the next one to go on from the saved cursor.
// The server here answers five rows a page.
import { test } from "node:test";
import assert from "node:assert/strict";
import {
  cfgFor,
  fx,
  local,
  newService,
  openDevice,
  sessionFor,
  useWorld,
  syncRun,
} from "./devices.mjs";

const PAGE_ARGS = ["--page-size", "5"];

const world = useWorld({ serverArgs: PAGE_ARGS });

test("a run goes on while the server says more; a run cut short leaves the next to go on from the saved cursor", async (t) => {
  const service = await newService(world.server);
  const members = Array.from({ length: 40 }, (_, i) => fx.member({ name: `مخدوم ${i + 1}` }));
  const open = (state) =>
    openDevice(t, world.browser, world, {
      state,
      cfg: cfgFor(service.code, service.account, service.token),
      session: sessionFor(service.account),
    });
  const a = await open(fx.state({ members }));
  const pushed = await syncRun(a);
  assert.equal(pushed.ok, true);
  assert.equal(pushed.pushed, 40);
  const ids = members.map((m) => m.id).sort();

  const b = await open(fx.state());
  const whole = await syncRun(b);
  assert.equal(whole.ok, true);
  assert.equal(whole.got, 40, "one run pulls every page");
  assert.ok(b.syncs.length >= 8, `${b.syncs.length} rounds for 40 rows in pages of five`);
  for (let i = 1; i < b.syncs.length; i++)
    assert.ok(
      b.syncs[i].cursor > b.syncs[i - 1].cursor,
      "each round asks from the cursor of the one before",
    );
  assert.deepEqual((await local(b)).state.members.map((m) => m.id).sort(), ids);

  // The connection drops at the fourth round: what came before stays, with its cursor.
  const c = await open(fx.state());
  let rounds = 0;
  await c.context.route("**/api/v2/sync", (route) =>
    ++rounds === 4 ? route.abort("connectionreset") : route.continue(),
  );
  const cut = await syncRun(c);
  assert.equal(cut.ok, false);
  const held = (await local(c)).state.members.length;
  assert.ok(held > 0 && held < 40, `after the cut run the device holds ${held}`);
  const saved = (await local(c)).cfg.cursor;
  assert.ok(saved > 0);
  const next = await syncRun(c);
  assert.equal(next.ok, true);
  assert.equal(c.syncs[4].cursor, saved, "the next run starts at the saved cursor");
  assert.deepEqual((await local(c)).state.members.map((m) => m.id).sort(), ids);
  assert.deepEqual(b.errors, []);
  assert.deepEqual(c.errors, []);
});
