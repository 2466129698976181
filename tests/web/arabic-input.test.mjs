// Digits typed in either Arabic form, Arabic-aware search, and numbers, codes and phones inside
// Arabic lines on screen and on paper, in real Chromium at a phone's width and a laptop's.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { useShellAndBrowser, openChecked, fx, isoDaysFromToday } from "./harness.mjs";
import { linesOnPaper, readRightToLeft } from "./screen.mjs";
import { tempFolder } from "../helpers.mjs";

const env = useShellAndBrowser();
const WIDTHS = [360, 1280];
const admin = fx.session("admin");

async function openAt(t, width, state, options = {}) {
  const opened = await openChecked(t, env, {
    state,
    session: admin,
    viewport: { width, height: 800 },
    ...options,
  });
  await opened.page.waitForSelector("#view");
  return opened.page;
}

const live = (page) => page.evaluate(() => JSON.parse(JSON.stringify(torvane.names.state)));
const go = (page, screen, args) =>
  page.evaluate(([s, a]) => torvane.names.route(s, a), [screen, args || {}]);

for (const width of WIDTHS) {
  test(`${width} px: digits of either Arabic form are taken and stored as ASCII in every field kind`, async (t) => {
    const page = await openAt(t, width, fx.state({ seq: { receipt: 1 } }));

    // Amounts, in both forms, with the Arabic decimal separator.
    for (const [typed, shown, amount] of [
      ["١٢٥٠", "1250", 1250],
      ["۷۵٫۵", "75٫5", 75.5],
    ]) {
      await go(page, "donations");
      await page.click('[data-act="newDonation"]');
      await page.fill("#dAmt", typed);
      assert.equal(await page.inputValue("#dAmt"), shown, `amount field shows "${typed}"`);
      await page.click("#dSave");
      const saved = (await live(page)).donations.at(-1);
      assert.equal(saved.amount, amount, `amount "${typed}"`);
    }

    // A phone typed in Arabic-Indic digits is stored in ASCII and its links call and chat.
    await go(page, "members");
    await page.click('[data-act="editMember"]');
    await page.fill("#mName", "مينا");
    await page.fill("#mPhone", "٠١٠ ١١١١ ٢٢٢٢");
    assert.equal(await page.inputValue("#mPhone"), "010 1111 2222");
    await page.click("#mSave");
    const member = (await live(page)).members[0];
    assert.equal(member.phone, "010 1111 2222");
    await go(page, "member", { id: member.id });
    const links = await page.$$eval("#view a[href]", (list) => list.map((a) => a.href));
    assert.deepEqual(links, ["tel:01011112222", "https://wa.me/201011112222"]);

    // The absence threshold.
    await go(page, "settings");
    await page.fill("#stAbs", "٥");
    await page.click('[data-act="saveChurchDefaults"]');
    assert.equal((await live(page)).settings.absentThreshold, 5);

    // A meeting time typed by hand.
    await go(page, "classes");
    await page.click('[data-act="editClass"]');
    await page.fill("#cName", "أولى");
    await page.fill("#cTime", "٩:٣٠ ص");
    await page.click("#cSave");
    assert.equal((await live(page)).classes[0].time, "9:30 ص");
  });
}

test("a phone stored in Arabic-Indic digits before still calls and chats", async (t) => {
  const member = fx.member({ name: "مريم", phone: "۰۱۲ ۳۴۵ ۶۷۸۹۰" });
  const page = await openAt(t, 360, fx.state({ members: [member] }));
  await go(page, "member", { id: member.id });
  const links = await page.$$eval("#view a[href]", (list) => list.map((a) => a.href));
  assert.deepEqual(links, ["tel:01234567890", "https://wa.me/201234567890"]);
});

test("PIN and service-code fields on the login screens take both digit forms", async (t) => {
  const { page } = await openChecked(t, env, { viewport: { width: 360, height: 800 } });
  await page.waitForSelector('[data-act="lcreateMode"]');
  await page.click('[data-act="lcreateMode"]');
  await page.fill("#ncPin", "١٢۳۴٥");
  assert.equal(await page.inputValue("#ncPin"), "12345");
  await page.click('[data-act="lback"]');
  await page.click('[data-act="ljoinMode"]');
  await page.fill("#jnCode", "abcd-٢٣٤٥");
  assert.equal(await page.inputValue("#jnCode"), "abcd-2345");
  assert.equal(
    await page.evaluate(() => torvane.names.typedCode(torvane.names.$("#jnCode").value)),
    "ABCD2345",
  );
});

// [query, whether each name is found]: hamza forms, final ya, ta marbuta, tatweel, short vowels,
// digits of either form and phones typed without their spaces.
const PEOPLE = [
  { name: "أبانوب سمير", phone: "010 1111 2222" },
  { name: "إسحق", phone: "" },
  { name: "آية", phone: "" },
  { name: "مَرْيَم", phone: "0122 333 4444" },
  { name: "بيشوي", phone: "" },
  { name: "مينا", phone: "" },
];
const SEARCHES = [
  ["ابانوب", ["أبانوب سمير"]],
  ["أبانوب", ["أبانوب سمير"]],
  ["اسحق", ["إسحق"]],
  ["ايه", ["آية"]],
  ["آيه", ["آية"]],
  ["مريم", ["مَرْيَم"]],
  ["بيشوى", ["بيشوي"]],
  ["مينــا", ["مينا"]],
  ["01011112222", ["أبانوب سمير"]],
  ["٠١٠١١١١", ["أبانوب سمير"]],
  ["۰۱۲۲ ۳۳۳", ["مَرْيَم"]],
  ["بولا", []],
];

for (const width of WIDTHS) {
  test(`${width} px: the member list, the roster and the member picker find what is meant`, async (t) => {
    const members = PEOPLE.map((p) => fx.member(p));
    const meeting = fx.meeting({ id: "mt1", type: "قداس" });
    const page = await openAt(t, width, fx.state({ members, meetings: [meeting] }));

    const found = {};
    await go(page, "members");
    for (const [query] of SEARCHES) {
      await page.fill("#mSearch", query);
      found[query] = {
        members: await page.$$eval("#mList .item .t", (l) => l.map((e) => e.textContent)),
      };
    }
    await page.fill("#mSearch", "");
    await go(page, "meeting", { id: "mt1" });
    for (const [query] of SEARCHES) {
      await page.fill("#attSearch", query);
      found[query].roster = await page.$$eval("#attList .att .nm", (l) =>
        l.map((e) => e.textContent),
      );
    }
    await page.fill("#attSearch", "");
    await page.evaluate(() => torvane.names.ACTIONS.newFollow({ dataset: {} }));
    for (const [query] of SEARCHES) {
      await page.fill("#fMemFind", query);
      found[query].picker = await page.$$eval("#fMem option", (l) => l.map((e) => e.textContent));
    }
    for (const [query, want] of SEARCHES) {
      const sorted = [...want].sort();
      assert.deepEqual([...found[query].members].sort(), sorted, `members "${query}"`);
      assert.deepEqual([...found[query].roster].sort(), sorted, `roster "${query}"`);
      assert.deepEqual([...found[query].picker].sort(), sorted, `picker "${query}"`);
    }
  });
}

for (const width of WIDTHS) {
  test(`${width} px: the receipt and the attendance sheet print numbers, codes and phones in reading order`, async (t) => {
    const member = fx.member({ name: "أبانوب", phone: "010 1111 2222" });
    const donation = fx.donation({ no: "R-002", date: "2026-12-30", memberId: member.id });
    const meeting = fx.meeting({ date: "2026-12-30", att: { [member.id]: "p" } });
    const state = fx.state({
      members: [member],
      donations: [donation],
      meetings: [meeting],
      church: { ...fx.state().church, phone: "02 2345 6789" },
    });
    const page = await openAt(t, width, state);
    await page.evaluate(() => {
      window.print = () => {};
    });
    const dir = tempFolder("print");
    const printed = async (call, name) => {
      await page.evaluate(call);
      const file = path.join(dir, name);
      fs.writeFileSync(file, await page.pdf());
      return linesOnPaper(file);
    };

    const receipt = await printed(
      () => torvane.names.printReceipt(torvane.record.donations[0]),
      "receipt.pdf",
    );
    const head = receipt.find((words) => words.includes("R-002"));
    assert.equal(readRightToLeft(head), "رقم R-002 · 30 ديسمبر 2026");
    assert.ok(
      receipt.some((words) => words.join(" ") === "02 2345 6789"),
      "the service's phone reads left to right",
    );

    const sheet = await printed(
      () => torvane.names.printAttendance(torvane.record.meetings[0]),
      "attendance.pdf",
    );
    const row = sheet.find((words) => words.includes("1111"));
    const phone = row.slice(row.indexOf("010"), row.indexOf("2222") + 1).join(" ");
    assert.equal(phone, "010 1111 2222", "the member's phone reads left to right");
    for (const words of [...receipt, ...sheet])
      assert.ok(!words.join(" ").includes("\u2913"), "the tools overlay is not on paper");
  });
}

test("phones and receipt numbers inside Arabic lines on screen are isolated left to right", async (t) => {
  const member = fx.member({ name: "أبانوب", phone: "010 1111 2222" });
  const donation = fx.donation({ no: "R-002", date: todayish(), memberId: member.id });
  const page = await openAt(t, 360, fx.state({ members: [member], donations: [donation] }));
  await page.evaluate(
    (month) => {
      torvane.names.UI.donMonth = month;
    },
    donation.date.slice(0, 7),
  );
  const isolated = async (selector) =>
    page.$$eval(`${selector} bdi[dir="ltr"]`, (list) => list.map((b) => b.textContent));
  await go(page, "members");
  assert.deepEqual(await isolated("#mList"), ["010 1111 2222"]);
  await go(page, "donations");
  assert.deepEqual(await isolated("#view .list"), ["R-002"]);
  // Drawn left to right: the first group of digits lies left of the last.
  const order = await page.evaluate(() => {
    torvane.names.route("members");
    const bdi = document.querySelector("#mList bdi");
    const range = document.createRange();
    const text = bdi.firstChild;
    range.setStart(text, 0);
    range.setEnd(text, 3);
    const first = range.getBoundingClientRect().left;
    range.setStart(text, text.length - 4);
    range.setEnd(text, text.length);
    return first < range.getBoundingClientRect().left;
  });
  assert.equal(order, true);
});

function todayish() {
  return `${isoDaysFromToday(0).slice(0, 7)}-10`;
}

test("counted nouns follow Arabic number agreement", async (t) => {
  const page = await openAt(t, 360, fx.state());
  const cases = [
    [0, "cls", "0 فصل"],
    [1, "cls", "1 فصل"],
    [2, "cls", "فصلين"],
    [3, "cls", "3 فصول"],
    [10, "cls", "10 فصول"],
    [11, "cls", "11 فصل"],
    [100, "cls", "100 فصل"],
    [103, "cls", "103 فصول"],
    [5, "meeting", "5 اجتماعات"],
    [2, "times", "مرتين"],
    [2, "member", "2 مخدوم"],
    [7, "member", "7 مخدومين"],
  ];
  const got = await page.evaluate(
    (list) => list.map(([n, noun]) => torvane.names.countedText(n, torvane.names.NOUN[noun])),
    cases,
  );
  assert.deepEqual(
    got,
    cases.map((c) => c[2]),
  );
});

test("a Latin group name in an Arabic line keeps its place before the separator", async (t) => {
  const family = fx.family({ name: "Youth 2" });
  const member = fx.member({ name: "مينا", familyId: family.id, phone: "010 1111 2222" });
  const page = await openAt(t, 360, fx.state({ families: [family], members: [member] }));
  await go(page, "members");
  // Isolated, the name and the phone each stay whole on their side of the dot: read from the
  // right, the group comes first.
  const order = await page.evaluate(() => {
    const [group, phone] = document.querySelectorAll("#mList .s bdi");
    return [
      group.textContent,
      phone.textContent,
      group.getBoundingClientRect().left > phone.getBoundingClientRect().left,
    ];
  });
  assert.deepEqual(order, ["Youth 2", "010 1111 2222", true]);
});
