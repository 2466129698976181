// Pulls come in server-sized pages, at most six rounds per run; the next run goes on from the
// saved cursor. The server here answers five rows a page.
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

test("six rounds at most, and the next run goes on from the saved cursor", async (t) => {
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

  const b = await open(fx.state());
  const first = await syncRun(b);
  assert.equal(first.ok, true);
  assert.equal(b.syncs.length, 6, "one run makes six rounds when the server keeps saying more");
  const held = (await local(b)).state.members.length;
  assert.ok(held > 0 && held < 40, `after one run the device holds ${held}`);
  assert.equal(first.got, held);
  for (let i = 1; i < 6; i++)
    assert.ok(
      b.syncs[i].cursor > b.syncs[i - 1].cursor,
      "each round asks from the cursor of the one before",
    );
  const saved = (await local(b)).cfg.cursor;
  assert.ok(saved > 0);

  const second = await syncRun(b);
  assert.equal(second.ok, true);
  assert.equal(b.syncs[6].cursor, saved, "the next run starts at the saved cursor");
  for (let run = 0; run < 3 && (await local(b)).state.members.length < 40; run++) await syncRun(b);
  const ids = (await local(b)).state.members.map((m) => m.id).sort();
  assert.deepEqual(ids, members.map((m) => m.id).sort());
  assert.deepEqual(b.errors, []);
});
