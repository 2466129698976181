// No record lost or duplicated: three devices of one service edit in turns, with their own sync
// timers, while the sync server is stopped and started again in the middle. At the end every device
// and the server hold the same records, and every record saved on any device is there.
import { test } from "node:test";
import assert from "node:assert/strict";
import {
  COLLS,
  advance,
  cfgFor,
  edit,
  fx,
  idle,
  local,
  newService,
  openDevice,
  serverRecords,
  sessionFor,
  useWorld,
  syncRun,
} from "./devices.mjs";

const world = useWorld();

// A small deterministic generator, so a failure can be replayed.
function generator(seed) {
  let x = seed >>> 0;
  return (n) => {
    x = (Math.imul(x, 1664525) + 1013904223) >>> 0;
    return x % n;
  };
}

function asMaps(record) {
  return Object.fromEntries(
    COLLS.map((c) => [c, new Map((record[c] || []).map((r) => [r.id, r]))]),
  );
}

test("three devices, the server stopped and restarted in the middle: nothing lost, nothing doubled", async (t) => {
  const service = await newService(world.server);
  const cls = fx.cls({ name: "فصل مشترك" });
  const shared = [1, 2, 3, 4].map((i) => fx.member({ name: `مشترك ${i}`, classId: cls.id }));
  const seedState = fx.state({ classes: [cls], members: shared });
  const open = (state) =>
    openDevice(t, world.browser, world, {
      state,
      cfg: cfgFor(service.code, service.account, service.token),
      session: sessionFor(service.account),
    });
  const devices = [await open(seedState)];
  assert.equal((await syncRun(devices[0])).ok, true);
  devices.push(await open(fx.state()), await open(fx.state()));
  for (const d of devices.slice(1)) assert.equal((await syncRun(d)).ok, true);

  const next = generator(20250301);
  const created = new Map(); // id -> collection, for records saved somewhere and never deleted
  const deleted = new Set();
  const own = [[], [], []]; // ids only their creating device touches, so deleting them is safe
  let serial = 0;

  async function step(i) {
    const who = next(3);
    const device = devices[who];
    const kind = next(6);
    serial += 1;
    if (kind <= 1) {
      const id = `mD${who}s${serial}`;
      await edit(
        device,
        (s, a) => {
          s.members.push({ id: a.id, at: a.at, name: a.name, classId: a.cls });
        },
        { id, at: serial, name: `جديد ${serial}`, cls: cls.id },
      );
      created.set(id, "members");
      own[who].push(id);
    } else if (kind === 2) {
      const id = `dD${who}s${serial}`;
      await edit(
        device,
        (s, a) => {
          s.donations.push({
            id: a.id,
            no: `R-${String(s.seq.receipt).padStart(3, "0")}`,
            memberId: "",
            donor: "متبرع",
            type: "عطاء",
            amount: a.amount,
            method: "نقدي",
            date: "2025-03-01",
            note: "",
          });
          s.seq.receipt += 1;
        },
        { id, amount: 10 + serial },
      );
      created.set(id, "donations");
    } else if (kind === 3) {
      const target = shared[next(shared.length)].id;
      await edit(
        device,
        (s, a) => {
          const m = s.members.find((r) => r.id === a.id);
          if (m) m.notes = a.note;
        },
        { id: target, note: `ملاحظة ${serial} من ${who}` },
      );
    } else if (kind === 4 && own[who].length) {
      const id = own[who].splice(next(own[who].length), 1)[0];
      await edit(
        device,
        (s, a) => {
          s.members = s.members.filter((r) => r.id !== a);
        },
        id,
      );
      created.delete(id);
      deleted.add(id);
    } else {
      const id = `mtD${who}s${serial}`;
      await edit(
        device,
        (s, a) => {
          s.meetings.push({
            id: a.id,
            date: "2025-03-02",
            type: "قداس",
            groupId: "",
            att: {},
            notes: "",
            at: a.at,
          });
        },
        { id, at: serial },
      );
      created.set(id, "meetings");
    }
    // Each device's own timers: sometimes the run 2.5 s after the save, sometimes the 45 s one.
    const wait = [0, 1000, 2600, 46000][next(4)];
    if (wait) await advance(device, wait);
    if (i % 7 === 0) await syncRun(devices[next(3)]);
  }

  for (let i = 1; i <= 30; i++) await step(i);
  await world.server.stop();
  for (let i = 31; i <= 45; i++) await step(i);
  const offlineRun = await syncRun(devices[0]);
  assert.equal(offlineRun.ok, false, "a run with the server down should fail");
  await world.server.restart();
  for (let i = 46; i <= 75; i++) await step(i);

  // Let every device catch up: a few plain runs each, in turns.
  for (let pass = 0; pass < 3; pass++) {
    for (const d of devices) {
      await idle(d);
      const result = await syncRun(d);
      assert.equal(result.ok, true, JSON.stringify(result));
    }
  }

  const server = await serverRecords(world.server, service.token);
  const views = [];
  for (const d of devices) views.push(asMaps((await local(d)).state));
  for (const c of COLLS) {
    const ids = [...server[c].keys()].sort();
    for (let k = 0; k < devices.length; k++) {
      const list = (await local(devices[k])).state[c];
      assert.equal(
        new Set(list.map((r) => r.id)).size,
        list.length,
        `device ${k} holds a ${c} record twice`,
      );
      assert.deepEqual(
        [...views[k][c].keys()].sort(),
        ids,
        `device ${k} ${c} differs from the server`,
      );
      for (const id of ids)
        assert.deepEqual(views[k][c].get(id), server[c].get(id), `device ${k} ${c} ${id}`);
    }
  }
  for (const [id, c] of created)
    assert.ok(server[c].has(id), `${c} ${id} was saved on a device and is missing`);
  for (const id of deleted) assert.ok(!server.members.has(id), `deleted ${id} came back`);
  for (const m of shared) assert.ok(server.members.has(m.id));
  for (const d of devices) assert.deepEqual(d.errors, []);
});
