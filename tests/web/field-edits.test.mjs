// Two devices editing the same member: changes to different fields both stay on every device,
// online within seconds and offline; the same field goes to the later push, and the value it wrote
// over waits in the leader's held list beside the winner.
import { test } from "node:test";
import assert from "node:assert/strict";
import {
  backOnline,
  edit,
  fx,
  local,
  loggedIn,
  newAccount,
  newService,
  openDevice,
  quiet,
  serverRecords,
  syncRun,
  until,
  useWorld,
} from "./devices.mjs";

const world = useWorld();

// A leader's laptop and the class servant's phone, both holding one member.
async function twoDevices(t) {
  const service = await newService(world.server);
  const cls = fx.cls({ name: "فصل يوحنا" });
  const member = fx.member({ name: "مريم نبيل", classId: cls.id, phone: "01000000000", notes: "" });
  const laptop = await loggedIn(
    t,
    world,
    service,
    service,
    fx.state({ classes: [cls], members: [member] }),
  );
  assert.equal((await syncRun(laptop)).ok, true);
  const login = await newAccount(world.server, service, { name: "يوسف", classes: cls.id });
  const phone = await loggedIn(t, world, service, login);
  assert.equal((await syncRun(phone)).ok, true);
  return { service, laptop, phone, member };
}

function setField(device, member, field, value) {
  return edit(device, (s, [id, f, v]) => (s.members.find((m) => m.id === id)[f] = v), [
    member.id,
    field,
    value,
  ]);
}

async function memberOn(device, member) {
  return (await local(device)).state.members.find((m) => m.id === member.id);
}

// Online: each pushes before it has pulled the other's change. Offline: both edit with no network.
const WAYS = {
  "online within seconds": async (laptop, phone, editBoth) => {
    await editBoth();
    assert.equal((await syncRun(laptop)).ok, true);
    assert.equal((await syncRun(phone)).ok, true);
  },
  offline: async (laptop, phone, editBoth) => {
    await laptop.context.setOffline(true);
    await phone.context.setOffline(true);
    await editBoth();
    await backOnline(laptop);
    assert.equal((await syncRun(laptop)).ok, true);
    await backOnline(phone);
    assert.equal((await syncRun(phone)).ok, true);
  },
};

for (const [way, exchange] of Object.entries(WAYS)) {
  test(`different fields of one member, ${way}: both changes reach every device`, async (t) => {
    const { service, laptop, phone, member } = await twoDevices(t);
    await exchange(laptop, phone, async () => {
      await setField(laptop, member, "phone", "01222222222");
      await setField(phone, member, "notes", "بتحضر مع أختها");
    });
    assert.equal((await syncRun(laptop)).ok, true);
    const both = { ...member, phone: "01222222222", notes: "بتحضر مع أختها" };
    assert.deepEqual(await memberOn(laptop, member), both);
    assert.deepEqual(await memberOn(phone, member), both);
    assert.deepEqual(
      (await serverRecords(world.server, service.token)).members.get(member.id),
      both,
    );
    await laptop.page.evaluate(() => torvane.names.route("servants"));
    await quiet(laptop);
    assert.equal(await laptop.page.$("#heldCard"), null, "nothing was written over");
    assert.deepEqual(laptop.errors, []);
    assert.deepEqual(phone.errors, []);
  });
}

test("the same field on two devices: the later push wins and the leader sees the value it wrote over", async (t) => {
  const { service, laptop, phone, member } = await twoDevices(t);
  await WAYS.offline(phone, laptop, async () => {
    await setField(phone, member, "phone", "01111111111");
    await setField(laptop, member, "phone", "01999999999");
  });
  assert.equal((await syncRun(phone)).ok, true);
  const winner = { ...member, phone: "01999999999" };
  assert.deepEqual(await memberOn(laptop, member), winner);
  assert.deepEqual(await memberOn(phone, member), winner);
  assert.deepEqual(
    (await serverRecords(world.server, service.token)).members.get(member.id),
    winner,
  );

  await laptop.page.evaluate(() => torvane.names.route("servants"));
  await quiet(laptop);
  const entry = await laptop.page.textContent('#heldCard .item[data-kind="field"]');
  assert.match(entry, /مخدوم: مريم نبيل/);
  assert.match(entry, /قيمة اتكتب فوقها من أمين/);
  assert.match(entry, /التليفون: «01111111111» — على السيرفر: «01999999999»/);
  // The leader chooses the value that lost: it goes back on every device.
  await laptop.page.click('#heldCard [data-act="heldTake"]');
  await quiet(laptop);
  assert.equal(await laptop.page.$("#heldCard"), null);
  assert.equal((await syncRun(laptop)).ok, true);
  assert.equal((await syncRun(phone)).ok, true);
  assert.equal((await memberOn(phone, member)).phone, "01111111111");
});

test("a device upgraded from an app that kept no copies sends only the field it changed", async (t) => {
  const { service, laptop, phone, member } = await twoDevices(t);
  // The phone's storage as an app that kept no copies of the records left it.
  const left = await phone.page.evaluate(() => {
    const kept = JSON.parse(JSON.stringify(torvane.names.base));
    delete kept._fields;
    return {
      base: kept,
      cfg: torvane.names.cfg,
      session: torvane.names.session,
      state: JSON.parse(JSON.stringify(torvane.names.state)),
    };
  });
  await phone.context.close();
  const upgraded = await openDevice(t, world.browser, world, left);
  await upgraded.context.clock.runFor(100);
  await until(upgraded, () => torvane.names.recordLoaded && !torvane.names.preparing);
  await setField(laptop, member, "phone", "01222222222");
  assert.equal((await syncRun(laptop)).ok, true);
  await setField(upgraded, member, "notes", "اتنقلت المدرسة");
  upgraded.syncs.length = 0;
  assert.equal((await syncRun(upgraded)).ok, true);
  const pushed = upgraded.syncs
    .flatMap((body) => body.changes)
    .find((row) => row.rid === member.id);
  assert.deepEqual([pushed.fields, pushed.before], [["notes"], { notes: "" }]);
  const both = { ...member, phone: "01222222222", notes: "اتنقلت المدرسة" };
  assert.deepEqual((await serverRecords(world.server, service.token)).members.get(member.id), both);
  assert.deepEqual(await memberOn(upgraded, member), both);
});

test("a member changed again while its round is under way sends that change at the next run", async (t) => {
  const { service, laptop, member } = await twoDevices(t);
  const first = await laptop.page.evaluate((id) => {
    const rec = torvane.names.state.members.find((m) => m.id === id);
    rec.phone = "01222222222";
    torvane.names.save([rec]);
    const run = torvane.names.syncNow();
    rec.notes = "اتكتبت والطلب رايح";
    torvane.names.save([rec]);
    return run;
  }, member.id);
  assert.equal(first.ok, true);
  assert.equal((await syncRun(laptop)).ok, true);
  const both = { ...member, phone: "01222222222", notes: "اتكتبت والطلب رايح" };
  assert.deepEqual((await serverRecords(world.server, service.token)).members.get(member.id), both);
  assert.deepEqual(await memberOn(laptop, member), both);
});
