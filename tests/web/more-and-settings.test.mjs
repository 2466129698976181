// More menu and settings: entries by role, the settings cards, list text, backup and restore.
import { test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { tempFolder } from "../helpers.mjs";
import { fx } from "./harness.mjs";
import { useShellAndBrowser, openOn, show, stored, live, toast, texts, text } from "./screen.mjs";

const env = useShellAndBrowser();
const admin = fx.session("admin");

test("the More card lists admin-only entries for admins only", async (t) => {
  for (const role of ["admin", "servant", "stage"]) {
    const { page } = await openOn(t, env, "more", {
      state: fx.state({ church: { name: "" } }),
      session: fx.session(role),
    });
    const shown = await page.$$eval("#view .card", (cards) =>
      Array.from(cards[0].querySelectorAll(".setrow"), (r) => r.getAttribute("data-screen")),
    );
    const expected = await page.evaluate(
      (isAdmin) => torvane.names.MORE.filter((e) => isAdmin || !e.admin).map((e) => e.screen),
      role === "admin",
    );
    assert.deepEqual(shown, expected, role);
    assert.equal(shown.includes("settings"), role === "admin", role);
    const version = await page.evaluate(() => torvane.names.APP.ver);
    assert.equal(
      await text(page, ".page-sub"),
      `نوريفا · إصدار ${version}`,
      "an empty name falls back to the app name",
    );
    assert.equal(
      await text(page, '[data-act="logout"] .xs'),
      role === "admin" ? "أمين الخدمة" : "خادم / خادمة",
    );
  }
});

test("a More row opens its screen; declining the logout keeps the session", async (t) => {
  const { page } = await openOn(t, env, "more", { state: fx.state(), session: admin });
  await page.click('.setrow[data-screen="members"]');
  assert.equal(await text(page, ".page-title"), "المخدومين");
  await show(page, "more");
  page.once("dialog", (dialog) => dialog.dismiss());
  await page.click('[data-act="logout"]');
  assert.equal(
    await page.evaluate(() => torvane.names.session && torvane.names.session.role),
    "admin",
  );
});

async function saveDefaults(page, fields) {
  await show(page, "settings");
  for (const [id, value] of Object.entries(fields)) await page.fill(`#${id}`, value);
  await page.click('[data-act="saveChurchDefaults"]');
  return (await stored(page)).settings;
}

test("threshold, currency and list text are read back as stored", async (t) => {
  const { page } = await openOn(t, env, "settings", { state: fx.state(), session: admin });
  const thresholds = [
    ["", 3],
    ["0", 3],
    ["-2", 1],
    ["5", 5],
    ["20", 20],
    ["2.5", 2.5],
  ];
  for (const [typed, expected] of thresholds) {
    assert.equal(
      (await saveDefaults(page, { stAbs: typed })).absentThreshold,
      expected,
      `threshold "${typed}"`,
    );
  }
  assert.equal((await toast(page)).text, "اتحفظت الإعدادات ✓");

  const before = (await stored(page)).settings.reasons;
  assert.equal(
    await page.inputValue("#stReasons"),
    before.join("، "),
    "lists are shown joined by the Arabic comma",
  );
  let settings = await saveDefaults(page, {
    stReasons: " مرض ,، امتحانات،  ,زيارة البيت ، مرض",
    stDon: "بخور,عطاء",
    stCur: "  ",
  });
  assert.deepEqual(settings.reasons, ["مرض", "امتحانات", "زيارة البيت", "مرض"]);
  assert.deepEqual(settings.donTypes, ["بخور", "عطاء"]);
  assert.equal(settings.currency, "ج.م");
  settings = await saveDefaults(page, { stReasons: " ، , ،", stDon: "", stCur: "$" });
  assert.deepEqual(
    settings.reasons,
    ["مرض", "امتحانات", "زيارة البيت", "مرض"],
    "a text of commas alone changes nothing",
  );
  assert.deepEqual(settings.donTypes, ["بخور", "عطاء"]);
  assert.equal(settings.currency, "$");
});

test("the service details are stored trimmed, and an empty name keeps the old one", async (t) => {
  const { page } = await openOn(t, env, "settings", { state: fx.state(), session: admin });
  const fields = {
    cName2: "  خدمة مارمينا  ",
    cTag: "",
    cPriest: " أبونا بيشوي ",
    cPhone: " 02 555 ",
    cAddr: " شبرا ",
    cFooter: " ربنا موجود ",
  };
  for (const [id, value] of Object.entries(fields)) await page.fill(`#${id}`, value);
  await page.click('[data-act="saveChurch"]');
  assert.equal((await toast(page)).text, "اتحفظت البيانات ✓");
  let church = (await stored(page)).church;
  assert.deepEqual(
    [church.name, church.tagline, church.priest, church.phone, church.address, church.footer],
    ["خدمة مارمينا", "", "أبونا بيشوي", "02 555", "شبرا", "ربنا موجود"],
  );
  assert.equal(await text(page, ".tb-name"), "خدمة مارمينا", "the header follows at once");
  const appTagline = await page.evaluate(() => torvane.names.APP.tagline);
  assert.equal(await text(page, ".tb-sub"), appTagline);

  await page.fill("#cName2", "   ");
  await page.click('[data-act="saveChurch"]');
  church = (await stored(page)).church;
  assert.equal(church.name, "خدمة مارمينا");
});

async function restoreFile(page, content) {
  const dir = tempFolder("backup");
  const file = path.join(dir, "picked.json");
  fs.writeFileSync(file, content);
  const chooser = page.waitForEvent("filechooser");
  await page.click('[data-act="restore"]');
  const picker = await chooser;
  assert.equal(picker.isMultiple(), false);
  await picker.setFiles(file);
  await page.waitForFunction(() => document.getElementById("toast").textContent !== "");
}

test("a backup made and restored gives back the same record", async (t) => {
  const member = fx.member({ name: 'مينا "الكبير"', notes: "سطر\nتاني" });
  const original = fx.state({
    members: [member],
    donations: [fx.donation({ memberId: member.id, amount: 12.5 })],
    meetings: [fx.meeting({ att: { [member.id]: "p" } })],
    seq: { receipt: 42 },
    extra: { kept: true },
  });
  const first = await openOn(t, env, "settings", { state: original, session: admin });
  const recordBefore = await live(first.page);
  const downloading = first.page.waitForEvent("download");
  await first.page.click('[data-act="backup"]');
  const download = await downloading;
  const day = await first.page.evaluate(() => torvane.names.todayISO());
  assert.equal(download.suggestedFilename(), `ostira-backup-${day}.json`);
  const saved = path.join(tempFolder("download"), "backup.json");
  await download.saveAs(saved);
  const content = fs.readFileSync(saved, "utf8");
  assert.equal((await toast(first.page)).text, "اتعملت النسخة الاحتياطية");
  assert.ok(!content.includes("\n"), "written without line breaks");
  assert.deepEqual(JSON.parse(content), recordBefore);
  assert.equal(content, JSON.stringify(recordBefore));

  // Restore on a device that holds something else.
  const second = await openOn(t, env, "settings", {
    state: fx.state({ members: [fx.member({ name: "غيره" })] }),
    session: admin,
  });
  await restoreFile(second.page, content);
  assert.equal((await toast(second.page)).text, "اتسترجع البيانات ✓");
  assert.equal(
    JSON.stringify(await stored(second.page)),
    content,
    "the stored record is the backed-up one, field for field",
  );
  assert.equal(await second.page.evaluate(() => torvane.names.RN), "home");
});

test("restoring an older backup completes it like a loaded record", async (t) => {
  const { page } = await openOn(t, env, "settings", { state: fx.state(), session: admin });
  const old = {
    v: 1,
    church: { name: "قديمة" },
    settings: { currency: "جنيه", reasons: ["مرض"] },
    members: "not a list",
    seq: {},
  };
  await restoreFile(page, JSON.stringify(old));
  const record = await stored(page);
  const defaults = await page.evaluate(() => torvane.names.defaultState());
  assert.equal(record.v, 1);
  assert.equal(record.church.name, "قديمة");
  assert.equal(record.church.footer, defaults.church.footer);
  assert.deepEqual(record.settings.methods, defaults.settings.methods);
  assert.deepEqual(record.settings.reasons, ["مرض"]);
  assert.equal(record.settings.currency, "جنيه");
  assert.deepEqual(record.members, []);
  assert.deepEqual(record.donations, []);
  assert.equal(record.seq.receipt, 1);
});

test("files that are not a backup are refused and change nothing", async (t) => {
  const member = fx.member({ name: "باقي" });
  const { page } = await openOn(t, env, "settings", {
    state: fx.state({ members: [member] }),
    session: admin,
  });
  const before = JSON.stringify(await stored(page));
  const files = [
    '[{"church":{"name":"x"}}]',
    '{"members":[]}',
    '{"church":""}',
    "not json",
    "null",
    "",
  ];
  for (const content of files) {
    await page.evaluate(() => {
      document.getElementById("toast").textContent = "";
    });
    await restoreFile(page, content);
    assert.deepEqual(await toast(page), { text: "الملف مش صالح", error: true }, content);
    assert.equal(JSON.stringify(await stored(page)), before, content);
  }
  assert.equal(await page.evaluate(() => torvane.names.RN), "settings");
});
