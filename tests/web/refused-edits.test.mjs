// An edit the server refuses goes back to the server's version on the device that made it; a
// refused new record leaves the device once the server holds it for the leaders. One sentence
// says which record went to the leader and why.
import { test } from "node:test";
import assert from "node:assert/strict";
import {
  api,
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

test("a servant's refused family rename is undone on his device; his refused visitor donation goes to the leader", async (t) => {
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
      torvane.names.state.families.find((f) => f.id === id).name = "اسم مش مسموح";
      torvane.names.state.donations.push(gift);
      torvane.names.save();
    },
    [family.id, visitor],
  );
  const run = await syncRun(phone);
  assert.equal(run.ok, true);
  assert.equal(run.rejected, 2);
  const after = (await local(phone)).state;
  assert.equal(after.families.find((f) => f.id === family.id).name, "أسرة مار مرقس");
  assert.ok(
    !after.donations.some((d) => d.id === visitor.id),
    "the refused new record is held for the leader and leaves the phone",
  );
  await phone.context.clock.runFor(500);
  const told =
    "تعديلك على الأسرة «اسم مش مسموح» اتبعت للأمين يراجعه، لأن حسابك مش مسموح له بكده (ومعاه 1 كمان)";
  await waitFor(async () => (await toastText(phone))?.text === told, 5000, "toast");
  const held = await serverRecords(world.server, service.token);
  assert.equal(held.families.get(family.id).name, "أسرة مار مرقس");
  assert.equal(held.donations.has(visitor.id), false);
  const lists = await api(world.server, "/sync", {
    token: service.token,
    cursor: 0,
    changes: [],
    heldKinds: ["new", "edit", "field"],
  });
  assert.deepEqual(
    lists.held.map((entry) => [entry.kind, entry.coll, entry.data.name || entry.data.donor]).sort(),
    [
      ["edit", "families", "اسم مش مسموح"],
      ["new", "donations", "زائر"],
    ],
  );
  assert.deepEqual(phone.errors, []);
});
