// Restoring a backup on a device of a shared service loses nothing: the server's copy wins for
// every record it holds, records found only in the backup go out as new, nothing is deleted
// because of the restore, unsent changes stay, and receipt numbers never repeat.
import { test } from "node:test";
import assert from "node:assert/strict";
import {
  byId,
  fx,
  idle,
  local,
  loggedIn,
  newService,
  serverRecords,
  syncRun,
  useWorld,
} from "./devices.mjs";

const world = useWorld();

function deviceOf(t, service, state) {
  return loggedIn(t, world, service, service, state);
}

async function restoreFile(device, backup) {
  const { page } = device;
  await page.evaluate(() => torvane.names.route("settings"));
  const chooser = page.waitForEvent("filechooser");
  await page.click('[data-act="restore"]');
  await (
    await chooser
  ).setFiles({
    name: "ostira-backup-2025-03-01.json",
    mimeType: "application/json",
    buffer: Buffer.from(JSON.stringify(backup)),
  });
  await device.page.waitForFunction(() =>
    document.getElementById("toast")?.textContent.includes("اتسترجع"),
  );
}

async function recordDonation(device) {
  await device.page.evaluate(() => torvane.names.route("donations"));
  await device.page.click('[data-act="newDonation"]');
  await device.page.fill("#dAmt", "20");
  await device.page.click("#dSave");
}

test("a restore on a shared device with records added, changed and deleted elsewhere since the backup loses nothing", async (t) => {
  const service = await newService(world.server);
  const kept = fx.member({ name: "ثابت" });
  const changed = fx.member({ name: "قبل التعديل" });
  const removed = fx.member({ name: "هيتمسح" });
  const edited = fx.member({ name: "تعديل مش مترفع" });
  const laptop = await deviceOf(
    t,
    service,
    fx.state({ members: [kept, changed, removed, edited] }),
  );
  assert.equal((await syncRun(laptop)).ok, true);
  await recordDonation(laptop);
  assert.equal((await syncRun(laptop)).ok, true);
  const backup = (await local(laptop)).state;
  // A record the server never had, found only in the backup.
  const onlyInBackup = fx.member({ name: "في النسخة بس" });
  backup.members.push(onlyInBackup);

  // Meanwhile on another device: added, changed, deleted, and a donation.
  const phone = await deviceOf(t, service);
  assert.equal((await syncRun(phone)).ok, true);
  const added = fx.member({ name: "جديد" });
  await phone.page.evaluate(
    ([id, extra]) => {
      torvane.names.state.members.find((m) => m.id === id).name = "بعد التعديل";
      torvane.names.state.members = torvane.names.state.members.filter((m) => m.name !== "هيتمسح");
      torvane.names.state.members.push(extra);
      torvane.names.save();
    },
    [changed.id, added],
  );
  await recordDonation(phone);
  assert.equal((await syncRun(phone)).ok, true);
  assert.equal((await syncRun(laptop)).ok, true);
  // An unsent change on the laptop, made before the restore.
  await laptop.context.setOffline(true);
  await laptop.page.evaluate((id) => {
    torvane.names.state.members.find((m) => m.id === id).name = "اتعدل قبل الاسترجاع";
    torvane.names.save();
  }, edited.id);

  await restoreFile(laptop, backup);
  assert.equal(laptop.dialogs.length, 1, "the restore asks first");
  assert.match(laptop.dialogs[0], /السيرفر/);
  await laptop.context.setOffline(false);
  await idle(laptop);
  for (let i = 0; i < 3; i++) assert.equal((await syncRun(laptop)).ok, true);
  assert.equal((await syncRun(phone)).ok, true);
  await recordDonation(laptop);
  assert.equal((await syncRun(laptop)).ok, true);
  assert.equal((await syncRun(phone)).ok, true);

  const expected = new Map([
    [kept.id, "ثابت"],
    [changed.id, "بعد التعديل"],
    [edited.id, "اتعدل قبل الاسترجاع"],
    [added.id, "جديد"],
    [onlyInBackup.id, "في النسخة بس"],
  ]);
  const names = (list) => new Map([...byId(list)].map(([id, m]) => [id, m.name]));
  const held = await serverRecords(world.server, service.token);
  assert.deepEqual(names([...held.members.values()]), expected);
  for (const device of [laptop, phone])
    assert.deepEqual(names((await local(device)).state.members), expected);
  const numbers = [...held.donations.values()].map((d) => d.no);
  assert.equal(numbers.length, 3);
  assert.equal(new Set(numbers).size, 3, `no receipt number twice: ${numbers}`);
  assert.deepEqual(laptop.errors, []);
  assert.deepEqual(phone.errors, []);
});
