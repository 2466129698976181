// Donations screen: recording with receipt numbers, totals, donor names and deletion.
import { test } from "node:test";
import assert from "node:assert/strict";
import { fx, isoDaysFromToday } from "./harness.mjs";
import {
  useShellAndBrowser,
  openOn,
  show,
  stored,
  live,
  toast,
  texts,
  text,
  parts,
  breakStorage,
  settled,
  answerConfirm,
} from "./screen.mjs";

const env = useShellAndBrowser();
const admin = fx.session("admin");

function thisMonth() {
  return isoDaysFromToday(0).slice(0, 7);
}

async function recordDonation(page, { amount, member, donor, note } = {}) {
  await page.click('[data-act="newDonation"]');
  await page.waitForSelector("#dSave");
  if (member !== undefined) await page.selectOption("#dMem", member);
  if (donor !== undefined) await page.fill("#dName", donor);
  if (amount !== undefined) await page.fill("#dAmt", String(amount));
  if (note !== undefined) await page.fill("#dNote", note);
  await page.click("#dSave");
}

test("receipt numbers follow the counter and are never reissued", async (t) => {
  const cases = [
    { counter: 7, presses: 1, numbers: ["R-007"], after: 8 },
    { counter: 999, presses: 2, numbers: ["R-999", "R-1000"], after: 1001 },
  ];
  for (const c of cases) {
    const { page } = await openOn(t, env, "donations", {
      state: fx.state({ seq: { receipt: c.counter } }),
      session: admin,
    });
    for (let i = 0; i < c.presses; i++) {
      await recordDonation(page, { amount: 10 });
      assert.equal((await toast(page)).text, `اتسجل التبرع — ${c.numbers[i]}`);
    }
    const record = await stored(page);
    assert.deepEqual(
      record.donations.map((d) => d.no),
      c.numbers,
    );
    assert.equal(record.seq.receipt, c.after);
    assert.equal(await page.$("#sheetRoot .sheet"), null, "the sheet closes");
  }

  const { page } = await openOn(t, env, "donations", {
    state: fx.state({ seq: { receipt: 5 } }),
    session: admin,
  });
  await recordDonation(page, { amount: 10 });
  await recordDonation(page, { amount: 20 });
  const newest = (await stored(page)).donations.find((d) => d.no === "R-006");
  const asked = answerConfirm(page);
  await page.click(`[data-act="delDon"][data-id="${newest.id}"]`);
  assert.equal(await asked, "حذف التبرع؟");
  await recordDonation(page, { amount: 30 });
  const record = await stored(page);
  assert.deepEqual(
    record.donations.map((d) => d.no),
    ["R-005", "R-007"],
  );
  assert.equal(record.seq.receipt, 8);
});

test("declining the deletion keeps the donation", async (t) => {
  const donation = fx.donation({ date: `${thisMonth()}-02` });
  const { page } = await openOn(t, env, "donations", {
    state: fx.state({ donations: [donation] }),
    session: admin,
  });
  const asked = answerConfirm(page, false);
  await page.click(`[data-act="delDon"][data-id="${donation.id}"]`);
  await asked;
  assert.equal((await live(page)).donations.length, 1);
  assert.equal((await texts(page, "#view .list .item")).length, 1);
});

test("amounts: fractions shown with two decimals, zero and empty refused", async (t) => {
  const { page } = await openOn(t, env, "donations", {
    state: fx.state({ seq: { receipt: 3 } }),
    session: admin,
  });
  for (const [amount, message] of [
    ["", "اكتب المبلغ"],
    ["0", "المبلغ لازم يكون أكبر من صفر"],
    ["-5", "المبلغ مينفعش يكون بالسالب"],
  ]) {
    await recordDonation(page, { amount });
    assert.deepEqual(await toast(page), { text: message, error: true }, `amount "${amount}"`);
    assert.ok(await page.$("#sheetRoot #dSave"), "the sheet stays open");
    await page.click("#sheetRoot .sheet-x");
  }
  assert.equal((await stored(page)).seq.receipt, 3, "the counter is untouched");

  await recordDonation(page, { amount: "12.5" });
  const record = await stored(page);
  assert.equal(record.donations[0].amount, 12.5);
  assert.match(await text(page, "#view .list .item .amt"), /^12\.50 ج\.م$/);
});

test("donor shown: member name, then the typed name once the member is deleted", async (t) => {
  const member = fx.member({ name: "مينا عادل" });
  const { page } = await openOn(t, env, "donations", {
    state: fx.state({ members: [member] }),
    session: admin,
  });
  await recordDonation(page, { amount: 50, member: member.id, donor: "أسرة المرحوم" });
  await recordDonation(page, { amount: 20 });
  let names = await texts(page, "#view .list .item .t");
  assert.ok(names.includes("مينا عادل"), names.join());
  assert.ok(names.includes("فاعل خير"), names.join());
  assert.equal(
    (await stored(page)).donations[0].donor,
    "أسرة المرحوم",
    "the typed name is kept beside the member",
  );

  await show(page, "member", { id: member.id });
  const asked = answerConfirm(page);
  await page.click('[data-act="delMember"]');
  await asked;
  await show(page, "donations");
  names = await texts(page, "#view .list .item .t");
  assert.ok(names.includes("أسرة المرحوم"), names.join());
  assert.ok(!names.includes("مينا عادل"));
});

test("month view: totals, types in order of first occurrence, other months and a cleared month", async (t) => {
  const month = thisMonth();
  const donations = [
    fx.donation({ date: `${month}-03`, type: "بخور", amount: 0.1 }),
    fx.donation({ date: `${month}-09`, type: "عطاء", amount: 0.2, note: "عيد" }),
    fx.donation({ date: "2020-01-05", type: "رحلات", amount: 100 }),
  ];
  const { page } = await openOn(t, env, "donations", {
    state: fx.state({ donations }),
    session: admin,
  });
  assert.match(await text(page, ".page-sub"), /^تبرعين في الشهر$/);
  const tiles = await texts(page, ".stats .stat .val");
  assert.deepEqual(tiles, ["0.30 ج.م", "2"]);
  const byType = await parts(page, ".card .row.between");
  assert.deepEqual(
    byType,
    [
      ["عطاء", "0.20 ج.م"],
      ["بخور", "0.10 ج.م"],
    ],
    "newest first, so عطاء comes first",
  );
  assert.deepEqual(await texts(page, "#view .list .item .t"), ["فاعل خير", "فاعل خير"]);
  assert.match((await texts(page, "#view .list .item"))[0], /عيد$/, "the note has its own line");

  await page.fill("#donMonth", "2020-01");
  assert.deepEqual(await texts(page, ".stats .stat .val"), ["100 ج.م", "1"]);
  assert.deepEqual(await texts(page, "#view .list .item .s"), [
    "رحلات · 05 يناير 2020 · نقدي · R-001",
  ]);

  await page.fill("#donMonth", "");
  assert.deepEqual(await texts(page, ".stats .stat .val"), ["0 ج.م", "0"]);
  assert.equal(await text(page, "#view .empty"), "مفيش تبرعات في الشهر ده");
  assert.equal(await page.$(".card .card-t"), null, "no by-type card");
});

test("a donation whose write fails stays with its number and is stored by the next save", async (t) => {
  const { page } = await openOn(t, env, "donations", {
    state: fx.state({ seq: { receipt: 4 } }),
    session: admin,
  });
  const repair = await breakStorage(page);
  await recordDonation(page, { amount: 25 });
  assert.equal(await settled(page), false);
  assert.deepEqual(await toast(page), { text: "تعذر الحفظ — مساحة الجهاز ممتلئة", error: true });
  assert.equal(await page.$("#sheetRoot #dSave"), null, "the sheet closed");
  let record = await live(page);
  assert.deepEqual(
    record.donations.map((d) => [d.no, d.amount]),
    [["R-004", 25]],
  );
  assert.equal(record.seq.receipt, 5);
  assert.deepEqual((await stored(page)).donations, []);

  await repair();
  await recordDonation(page, { amount: 10 });
  assert.equal(await settled(page), true);
  record = await stored(page);
  assert.deepEqual(
    record.donations.map((d) => [d.no, d.amount]),
    [
      ["R-004", 25],
      ["R-005", 10],
    ],
  );
  assert.equal(record.seq.receipt, 6);
});

test("a day's gifts list the last recorded first; donors with numbers sort by their value", async (t) => {
  const { page } = await openOn(t, env, "donations", { state: fx.state(), session: admin });
  for (const donor of ["متبرع 2", "متبرع 10", "متبرع 1"])
    await recordDonation(page, { amount: 10, donor });
  assert.deepEqual(await texts(page, "#view .list .item .t"), ["متبرع 1", "متبرع 10", "متبرع 2"]);
  await page.click('[data-act="yearStatement"]');
  await page.waitForSelector("#ysDonor");
  assert.deepEqual(await texts(page, "#ysDonor option"), ["متبرع 1", "متبرع 2", "متبرع 10"]);
});
