// Pulls come in server-sized pages; a run goes on while the server says more is waiting, and a
// run cut short (here by a lost connection) leaves the next one to go on from the saved cursor.
// The server here answers five rows a page.
import { test } from "node:test";
import assert from "node:assert/strict";
import { waitFor } from "../helpers.mjs";
import {
  cfgFor,
  fx,
  idle,
  local,
  newService,
  openDevice,
  sessionFor,
  useWorld,
  syncRun,
} from "./devices.mjs";

const PAGE_ARGS = ["--page-size", "5"];

const world = useWorld({ serverArgs: PAGE_ARGS });

// A new service whose leader's device has sent forty members; `open` opens another device of it.
async function fortyPushed(t) {
  const service = await newService(world.server);
  const members = Array.from({ length: 40 }, (_, i) => fx.member({ name: `مخدوم ${i + 1}` }));
  // `prepare` comes before the app's start, whose sync follows its first frame.
  const open = (state, options = {}) =>
    openDevice(t, world.browser, world, {
      state,
      cfg: cfgFor(service.code, service.account, service.token),
      session: sessionFor(service.account),
      ...options,
    });
  const leader = await open(fx.state({ members }));
  assert.equal(await lastError(leader), "", "the start-up run pushed them");
  return { open, ids: members.map((m) => m.id).sort() };
}

// How the device's last run ended: empty when it reached the server.
const lastError = (device) => device.page.evaluate(() => torvane.names.cfg.lastErr);

test("a run goes on while the server says more; a run cut short leaves the next to go on from the saved cursor", async (t) => {
  const { open, ids } = await fortyPushed(t);

  // The start-up run pulls every page.
  const b = await open(fx.state());
  assert.equal(await lastError(b), "");
  assert.ok(b.syncs.length >= 8, `${b.syncs.length} rounds for 40 rows in pages of five`);
  for (let i = 1; i < b.syncs.length; i++)
    assert.ok(
      b.syncs[i].cursor > b.syncs[i - 1].cursor,
      "each round asks from the cursor of the one before",
    );
  assert.deepEqual((await local(b)).state.members.map((m) => m.id).sort(), ids);

  // The connection drops at the fourth round: what came before stays, with its cursor.
  let rounds = 0;
  const c = await open(fx.state(), {
    prepare: (page, context) =>
      context.route("**/api/v2/sync", (route) =>
        ++rounds === 4 ? route.abort("connectionreset") : route.continue(),
      ),
  });
  assert.notEqual(await lastError(c), "", "the start-up run was cut short");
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

test("what a round brings is stored with its cursor, while the run's next round is still under way", async (t) => {
  const { open } = await fortyPushed(t);

  // The third round's answer does not come while the page is looked at (a closed lid would end
  // the page here): the two rounds before it are all the store has to go on.
  let rounds = 0;
  let release;
  const held = new Promise((resolve) => (release = resolve));
  const b = await open(fx.state(), {
    awaitStart: false,
    prepare: (page, context) =>
      context.route("**/api/v2/sync", async (route) => {
        if (++rounds !== 3) return route.continue();
        await held;
        return route.abort("connectionreset");
      }),
  });
  await waitFor(() => rounds >= 3, 10000, "the third round");
  const stored = await waitFor(
    async () => {
      const now = await local(b);
      return now.cfg?.cursor > 0 && now.base?.members ? now : null;
    },
    10000,
    "the stored cursor",
  );
  const kept = new Set((stored.state?.members || []).map((m) => m.id));
  const counted = Object.keys(stored.base.members);
  assert.ok(counted.length >= 10, `${counted.length} members counted as received`);
  assert.deepEqual(
    counted.filter((id) => !kept.has(id)),
    [],
    "every member the stored base counts as received is stored",
  );
  release();
  await idle(b);
  assert.deepEqual(b.errors, []);
});
