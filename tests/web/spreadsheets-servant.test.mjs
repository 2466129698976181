// A servant's spreadsheets hold only what the servant's role sees: the device holds just the
// records the real sync server sends to the servant's account, and the files are made from them.
import { test } from "node:test";
import assert from "node:assert/strict";
import {
  cfgFor,
  fx,
  login,
  newAccount,
  newService,
  openDevice,
  sessionFor,
  syncRun,
  useWorld,
} from "./devices.mjs";
import { downloadedWorkbook } from "./workbooks.mjs";

const world = useWorld();

test("a servant's members, attendance and donations files hold only the servant's class", async (t) => {
  const service = await newService(world.server);
  const c1 = fx.cls({ name: "أولى أ", stage: "أولى" });
  const c2 = fx.cls({ name: "تانية ب", stage: "تانية" });
  const s1 = fx.servant({ name: "مينا", classId: c1.id });
  const inC1 = [
    fx.member({ name: "بيشوي", classId: c1.id }),
    fx.member({ name: "مريم", classId: c1.id }),
  ];
  const inC2 = [
    fx.member({ name: "كيرلس", classId: c2.id }),
    fx.member({ name: "دميانة", classId: c2.id }),
  ];
  const state = fx.state({
    classes: [c1, c2],
    servants: [s1],
    members: [...inC1, ...inC2],
    meetings: [
      fx.meeting({ type: "مدارس أحد", groupId: c1.id, att: { [inC1[0].id]: "p" } }),
      fx.meeting({ type: "مدارس أحد", groupId: c2.id, att: { [inC2[0].id]: "a" } }),
    ],
    donations: [
      fx.donation({ no: "R-001", memberId: inC1[0].id, date: "2024-03-01" }),
      fx.donation({ no: "R-002", memberId: inC2[0].id, date: "2024-03-02" }),
    ],
  });
  const leader = await openDevice(t, world.browser, world, {
    state,
    cfg: cfgFor(service.code, service.account, service.token),
    session: sessionFor(service.account),
  });
  assert.equal((await syncRun(leader)).ok, true);

  await newAccount(world.server, service, {
    name: "مينا",
    role: "servant",
    classes: c1.id,
    servantId: s1.id,
    pin: "2468",
  });
  const account = await login(world.server, service.code, "مينا", "2468");
  const servant = await openDevice(t, world.browser, world, {
    state: fx.state(),
    cfg: cfgFor(service.code, account.account, account.token),
    session: sessionFor(account.account),
  });
  assert.equal((await syncRun(servant)).ok, true);
  const page = servant.page;

  await page.evaluate(() => torvane.names.route("members", {}));
  await page.click('[data-act="exportMembers"]');
  const members = await downloadedWorkbook(page, () => page.click("#xSave"));
  assert.deepEqual(
    members.sheets[0].rows.slice(1).map((r) => [r[0], r[1]]),
    [
      ["بيشوي", "أولى أ"],
      ["مريم", "أولى أ"],
    ],
  );

  await page.evaluate(() => torvane.names.route("att", {}));
  await page.click('[data-act="exportAttendance"]');
  assert.deepEqual(await page.$$eval("#xGroup option", (els) => els.map((el) => el.textContent)), [
    "فصل أولى أ",
  ]);
  await page.fill("#xFrom", "2000-01-01");
  const attendance = await downloadedWorkbook(page, () => page.click("#xSave"));
  assert.deepEqual(
    attendance.sheets[0].rows.slice(1, 3).map((r) => r[0]),
    ["بيشوي", "مريم"],
  );

  await page.evaluate(() => torvane.names.route("donations", {}));
  await page.click('[data-act="exportDonations"]');
  await page.fill("#xFrom", "2000-01-01");
  const donations = await downloadedWorkbook(page, () => page.click("#xSave"));
  assert.deepEqual(
    donations.sheets[0].rows.slice(1, 2).map((r) => r[0]),
    ["R-001"],
  );
  assert.ok(
    !donations.sheets.some((sheet) => sheet.rows.some((r) => r[0] === "R-002")),
    "another class's donation is in the file",
  );
  assert.deepEqual(servant.errors, []);
});
