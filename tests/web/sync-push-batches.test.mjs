// A first push of a large record goes out in batches over the rounds of one run, each well
// inside the body a server takes; the server here takes at most 6 MB in one body, and the
// record is about 8 MB.
import { test } from "node:test";
import assert from "node:assert/strict";
import { openApp } from "./harness.mjs";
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

const world = useWorld({ serverArgs: ["--max-body", "6000000"] });

test("a push larger than the server's body limit goes in batches within one run, and every row arrives", async (t) => {
  const service = await newService(world.server);
  const notes = "ملاحظة طويلة ".repeat(70);
  const members = Array.from({ length: 4000 }, (_, i) =>
    fx.member({ name: `مخدوم ${i + 1}`, notes }),
  );
  const open = (state) =>
    openDevice(t, world.browser, world, {
      state,
      cfg: cfgFor(service.code, service.account, service.token),
      session: sessionFor(service.account),
    });
  // The device's start-up run, after its first frame, makes the push.
  const a = await open(fx.state({ members }));
  assert.equal(await a.page.evaluate(() => torvane.names.cfg.lastErr), "");
  const sizes = a.syncs.map((body) => (body.changes || []).length).filter((n) => n > 0);
  assert.ok(sizes.length >= 3, `batches of ${sizes.join(", ")}`);
  assert.equal(
    sizes.reduce((x, y) => x + y, 0),
    4000,
    "each row goes once",
  );

  const again = await syncRun(a);
  assert.equal(again.pushed, 0, "nothing is left to send");

  const b = await open(fx.state());
  const pulled = await syncRun(b);
  assert.equal(pulled.ok, true);
  const ids = (await local(b)).state.members.map((m) => m.id).sort();
  assert.deepEqual(ids, members.map((m) => m.id).sort());
});

// On a page whose clock runs, a large push's body is written a few rows at a time between other
// tasks; the bytes are those of the body written at once.
test("a large push's body written in slices is byte for byte the body written at once", async (t) => {
  const { page } = await openApp(t, world.browser, world.shell, {
    state: fx.state(),
    session: fx.session("admin"),
  });
  const got = await page.evaluate(async () => {
    const rows = Array.from({ length: 3000 }, (_, i) => ({
      coll: "members",
      rid: `m${i}`,
      data: { id: `m${i}`, name: `مخدوم ${i} "اسم" \\ \ud800`, notes: "ملاحظة ".repeat(200) },
      ...(i % 7 ? {} : { del: 1 }),
    }));
    const body = {
      token: 't"k',
      deviceId: "d1",
      label: "ويندوز · 1a2b",
      cursor: 7,
      epoch: undefined,
      changes: rows,
      service: { church: { name: "كنيسة" } },
      receipts: { above: 3, count: 50 },
    };
    let between = 0;
    const tick = () =>
      setTimeout(() => {
        between++;
        if (between < 1000) tick();
      }, 0);
    tick();
    const sliced = await torvane.names.bodyInSlices(body);
    const whole = new TextEncoder().encode(JSON.stringify(body));
    let same = sliced.length === whole.length;
    for (let i = 0; same && i < whole.length; i++) same = sliced[i] === whole[i];
    return { same, between };
  });
  assert.equal(got.same, true);
  assert.ok(got.between > 0, "other tasks ran while it was written");
});
