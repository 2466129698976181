// An edit the server refuses goes back to the server's version on the device that made it, with a
// toast that says so; a refused new record stays on the device and the toast says it was not sent.
import { test } from "node:test";
import assert from "node:assert/strict";
import {
  cfgFor,
  fx,
  local,
  newAccount,
  newService,
  openDevice,
  serverRecords,
  sessionFor,
  syncRun,
  toastText,
  useWorld,
} from "./devices.mjs";
import { waitFor } from "../helpers.mjs";

const world = useWorld();

test("a servant's refused family rename is undone on his device; his refused visitor donation stays there", async (t) => {
  const service = await newService(world.server);
  const cls = fx.cls({ name: "أولى" });
  const family = fx.family({ name: "أسرة مار مرقس" });
  const leader = await openDevice(t, world.browser, world, {
    state: fx.state({ classes: [cls], families: [family] }),
    cfg: cfgFor(service.code, service.account, service.token),
    session: sessionFor(service.account),
  });
  assert.equal((await syncRun(leader)).ok, true);
  const servantLogin = await newAccount(world.server, service, { name: "يوسف", classes: cls.id });
  const phone = await openDevice(t, world.browser, world, {
    state: fx.state(),
    cfg: cfgFor(service.code, servantLogin.account, servantLogin.token),
    session: sessionFor(servantLogin.account),
  });
  assert.equal((await syncRun(phone)).ok, true);
  const visitor = fx.donation({ no: "R-900", donor: "زائر", memberId: "" });
  await phone.page.evaluate(
    ([id, gift]) => {
      state.families.find((f) => f.id === id).name = "اسم مش مسموح";
      state.donations.push(gift);
      save();
    },
    [family.id, visitor],
  );
  const run = await syncRun(phone);
  assert.equal(run.ok, true);
  assert.equal(run.rejected, 2);
  const after = (await local(phone)).state;
  assert.equal(after.families.find((f) => f.id === family.id).name, "أسرة مار مرقس");
  assert.ok(
    after.donations.some((d) => d.id === visitor.id),
    "the refused new record stays",
  );
  await phone.context.clock.runFor(500);
  await waitFor(
    async () => (await toastText(phone))?.text === "اتسجل على الجهاز بس — مش مسموح يتبعت",
    5000,
    "toast",
  );
  const held = await serverRecords(world.server, service.token);
  assert.equal(held.families.get(family.id).name, "أسرة مار مرقس");
  assert.equal(held.donations.has(visitor.id), false);
  assert.deepEqual(phone.errors, []);
});
