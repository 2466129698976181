// Members: the list with live search and Arabic order, the profile, the sheet and deletion.
import { test } from "node:test";
import assert from "node:assert/strict";
import { fx } from "./harness.mjs";
import {
  useShellAndBrowser,
  openOn,
  show,
  stored,
  live,
  toast,
  texts,
  text,
  breakStorage,
  settled,
  answerConfirm,
} from "./screen.mjs";

const env = useShellAndBrowser();
const admin = fx.session("admin");

function listedNames(page) {
  return texts(page, "#mList .item .t");
}

test("members are listed in Arabic order, also while typing, and the field keeps its focus", async (t) => {
  // Hamza forms sort with the plain alef in Arabic collation, not before it as by code point.
  const names = [
    "يوسف سمير",
    "أحمد رأفت",
    "مينا فادي",
    "بيشوي كمال",
    "جرجس نبيل",
    "كيرلس مجدي",
    "ابانوب عماد",
  ];
  const members = names.map((name, i) =>
    fx.member({ name, phone: i === 2 ? "0122 333 4444" : `0100000000${i}` }),
  );
  const { page } = await openOn(t, env, "members", {
    state: fx.state({ members }),
    session: admin,
  });
  const expected = await page.evaluate(
    (list) => list.slice().sort(new Intl.Collator("ar").compare),
    names,
  );
  assert.notDeepEqual(
    expected,
    names.slice().sort(),
    "the fixture tells collation from code-point order",
  );
  assert.deepEqual(await listedNames(page), expected);
  assert.equal(await text(page, ".page-sub"), `${names.length} مخدومين`);

  await page.click("#mSearch");
  await page.keyboard.type("ي");
  assert.deepEqual(
    await listedNames(page),
    expected.filter((n) => n.includes("ي")),
  );
  assert.equal(await page.evaluate(() => document.activeElement.id), "mSearch");
  await page.keyboard.type("و");
  assert.deepEqual(await listedNames(page), ["يوسف سمير"]);
  await page.keyboard.type(" ");
  assert.deepEqual(await listedNames(page), ["يوسف سمير"], "a trailing blank changes nothing");
  assert.equal(
    await page.evaluate(() =>
      [document.activeElement.id, document.activeElement.selectionStart].join(),
    ),
    "mSearch,3",
  );
  assert.equal(
    await text(page, ".page-sub"),
    `${names.length} مخدومين`,
    "the head counts every member",
  );

  const searches = [
    ["0122 333", ["مينا فادي"]],
    ["01223334444", ["مينا فادي"]],
    ["زكريا", []],
  ];
  for (const [query, found] of searches) {
    await page.fill("#mSearch", query);
    assert.deepEqual(await listedNames(page), found, query);
  }
  assert.equal(await text(page, "#mList .empty"), "مفيش مخدومين");

  await show(page, "home");
  await show(page, "members");
  assert.equal(await page.inputValue("#mSearch"), "زكريا", "the search text is kept");
});

test("a long list draws its first rows at once and the rest after, in order, also for a search", async (t) => {
  const members = Array.from({ length: 150 }, (_, i) =>
    fx.member({ name: `${i % 2 ? "مينا" : "مريم"} ${String(i).padStart(3, "0")}` }),
  );
  const { page } = await openOn(t, env, "members", {
    state: fx.state({ members }),
    session: admin,
  });
  const allIn = () =>
    page.waitForFunction(() => !document.querySelector("#mList .rows-more"), null, {
      timeout: 5000,
    });
  const expected = await page.evaluate(
    (list) => list.slice().sort(new Intl.Collator("ar").compare),
    members.map((m) => m.name),
  );
  const first = await page.evaluate(() => {
    torvane.names.render();
    return [torvane.names.$$("#mList .item").length, !!torvane.names.$("#mList .rows-more")];
  });
  assert.ok(first[0] < 150 && first[1], "the drawing holds the first rows and a marker");
  await allIn();
  assert.deepEqual(await listedNames(page), expected);

  await page.click("#mSearch");
  await page.keyboard.type("مينا");
  await allIn();
  assert.deepEqual(
    await listedNames(page),
    expected.filter((n) => n.startsWith("مينا")),
  );
  assert.equal(await page.evaluate(() => document.activeElement.id), "mSearch");
  // A search typed while rows are still arriving ends the earlier list's slices.
  await page.fill("#mSearch", "");
  await page.fill("#mSearch", "مريم");
  await allIn();
  assert.deepEqual(
    await listedNames(page),
    expected.filter((n) => n.startsWith("مريم")),
  );

  const last = expected.filter((n) => n.startsWith("مريم")).at(-1);
  await page.click(`#mList .item:has-text("${last}")`);
  assert.equal(await page.evaluate(() => torvane.names.RN), "member");
  assert.equal(await text(page, ".page-title"), last);
});

test("list lines: group shown, phone or its absence, and the absence badge from two", async (t) => {
  const family = fx.family({ name: "أسرة مارمرقس" });
  const cls = fx.cls({ name: "تانية إعدادي" });
  const both = fx.member({
    name: "أ في الاتنين",
    familyId: family.id,
    classId: cls.id,
    phone: "0101",
  });
  const familyOnly = fx.member({ name: "ب في الأسرة", familyId: family.id, gender: "مخدومة" });
  const dangling = fx.member({ name: "ج بلا مجموعة", familyId: "fam-gone", classId: "cl-gone" });
  const meetings = [
    fx.meeting({ date: "2024-03-01", att: { [familyOnly.id]: "a", [dangling.id]: "a" } }),
    fx.meeting({ date: "2024-03-08", att: { [familyOnly.id]: "e" } }),
    fx.meeting({ date: "2024-03-15", att: { [familyOnly.id]: "a" } }),
  ];
  const { page } = await openOn(t, env, "members", {
    state: fx.state({
      families: [family],
      classes: [cls],
      members: [dangling, familyOnly, both],
      meetings,
    }),
    session: admin,
  });
  const items = await page.$$eval("#mList .item", (els) =>
    els.map((el) => ({
      badge: el.querySelector(".badge")?.textContent || "",
      lines: [el.children[0].firstElementChild.textContent, el.children[1].textContent],
      side: el.children[0].lastElementChild.textContent,
    })),
  );
  assert.deepEqual(items, [
    { badge: "", lines: ["أ في الاتنين", "تانية إعدادي · 0101"], side: "مخدوم" },
    { badge: "غايب 2", lines: ["ب في الأسرة", "أسرة مارمرقس · بدون رقم"], side: "غايب 2" },
    { badge: "", lines: ["ج بلا مجموعة", "بدون رقم"], side: "مخدوم" },
  ]);

  await page.click(`#mList [data-id="${both.id}"]`);
  assert.equal(await text(page, ".page-title"), "أ في الاتنين");
  assert.equal(await text(page, ".page-sub"), "فصل تانية إعدادي");
  await show(page, "member", { id: familyOnly.id });
  assert.equal(await text(page, ".page-sub"), "أسرة مارمرقس");
  await show(page, "member", { id: dangling.id });
  assert.equal(await text(page, ".page-sub"), "—");
  await show(page, "member", { id: "m-none" });
  assert.equal(await text(page, "#view"), "المخدوم مش موجود");
});

test("list badges and profiles agree with absenceStreak and memberMeetings on a mixed service", async (t) => {
  let seed = 7;
  const random = () => (seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648;
  const classes = [fx.cls({ name: "فصل 1" }), fx.cls({ name: "فصل 2" })];
  const families = [fx.family({ name: "أسرة 1" }), fx.family({ name: "أسرة 2" })];
  const members = Array.from({ length: 24 }, (_, i) =>
    fx.member({
      name: `مخدوم ${i}`,
      classId: i % 5 === 0 ? "" : classes[i % 2].id,
      familyId: i % 3 === 0 ? "" : families[i % 2].id,
    }),
  );
  const types = ["مدارس أحد", "اجتماع أسرة", "قداس", "نهضة"];
  const meetings = Array.from({ length: 40 }, (_, i) => {
    const type = types[i % 4];
    const groupId =
      type === "مدارس أحد"
        ? classes[i % 2].id
        : type === "اجتماع أسرة"
          ? i % 8 === 1
            ? ""
            : families[i % 2].id
          : "";
    const att = {};
    for (const m of members) {
      const r = random();
      if (r < 0.45) att[m.id] = "a";
      else if (r < 0.6) att[m.id] = "p";
      else if (r < 0.75) att[m.id] = "e";
    }
    // Several meetings share a date, so the order within one date matters too.
    return fx.meeting({
      type,
      groupId,
      date: `2024-06-${String(10 + Math.floor(i / 3)).padStart(2, "0")}`,
      att,
    });
  });
  const { page } = await openOn(t, env, "members", {
    state: fx.state({ classes, families, members, meetings }),
    session: admin,
  });
  const figures = await page.evaluate(() =>
    torvane.names.state.members.map((m) => ({
      id: m.id,
      streak: torvane.names.absenceStreak(m.id),
      recent: torvane.names
        .memberMeetings(m.id)
        .slice(0, 6)
        .map((mt) => mt.id),
    })),
  );
  assert.ok(
    figures.some((f) => f.streak >= 2) && figures.some((f) => f.streak < 2),
    "the fixture has both kinds",
  );
  const badges = await page.$$eval("#mList .item", (els) =>
    Object.fromEntries(
      els.map((el) => [el.dataset.id, el.querySelector(".badge")?.textContent || ""]),
    ),
  );
  for (const f of figures) {
    assert.equal(badges[f.id], f.streak >= 2 ? `غايب ${f.streak}` : "", f.id);
    await show(page, "member", { id: f.id });
    const shown = await page.evaluate(() => {
      const cards = document.querySelectorAll("#view .card");
      return {
        // "0 مرة", "1 مرة", "مرتين", "3 مرات" … "10 مرات", "11 مرة"
        streak: ((found) => found && (found[2] ? "2" : found[1]))(
          cards[0].textContent.match(/غياب متتالي(?:(\d+) مر(?:ة|ات)|(مرتين))/),
        ),
        rows: Array.from(
          cards[1].querySelectorAll(".setrow"),
          (el) => el.querySelector(".b").textContent + " " + el.querySelector(".xs").textContent,
        ),
      };
    });
    const expectedRows = await page.evaluate(
      (ids) =>
        ids.map((id) => {
          const mt = torvane.names.meetOf(id);
          return `${mt.type} — ${torvane.names.groupName(mt)} ${torvane.names.fmtDay(mt.date)}`;
        }),
      f.recent,
    );
    assert.equal(Number(shown.streak), f.streak, f.id);
    assert.deepEqual(shown.rows, expectedRows, f.id);
  }
});

test("profile: six newest meetings with their marks, cases, donations and streak", async (t) => {
  const member = fx.member({
    name: "مارك",
    phone: "0122 111 2222",
    birth: "2010-04-09",
    address: "شارع النيل",
    notes: "يحب الترانيم",
  });
  const marks = ["p", "a", "e", undefined, "a", "p", "a", "a"];
  const meetings = marks.map((mark, i) =>
    fx.meeting({
      date: `2024-05-0${i + 1}`,
      att: mark ? { [member.id]: mark } : {},
    }),
  );
  const followups = [
    fx.followup({ memberId: member.id, reason: "مرض", status: "called", openedAt: "2024-05-02" }),
    fx.followup({ memberId: member.id, reason: "امتحانات", status: "weird" }),
    fx.followup({ memberId: "someone-else", reason: "ظروف عائلية" }),
  ];
  const donations = [
    fx.donation({ memberId: member.id, amount: 100, type: "بخور", date: "2024-05-03" }),
    fx.donation({ memberId: member.id, amount: 12.5 }),
    fx.donation({ memberId: "", amount: 999 }),
  ];
  const { page } = await openOn(t, env, "member", {
    state: fx.state({ members: [member], meetings, followups, donations }),
    session: admin,
    args: { id: member.id },
  });
  // Identity, latest marks, the months chart, cases, donations.
  const cards = await page.$$("#view .card");
  const recent = await cards[1].$$eval(".setrow", (rows) =>
    rows.map((r) => [
      r.querySelector(".xs").textContent,
      r.querySelector(".badge").textContent,
      r.querySelector(".badge").className,
    ]),
  );
  assert.deepEqual(recent, [
    ["الأربعاء 08 مايو 2024", "غايب", "badge canceled"],
    ["الثلاثاء 07 مايو 2024", "غايب", "badge canceled"],
    ["الإثنين 06 مايو 2024", "حاضر", "badge ready"],
    ["الأحد 05 مايو 2024", "غايب", "badge canceled"],
    ["السبت 04 مايو 2024", "مسجلش", "badge trial"],
    ["الجمعة 03 مايو 2024", "بعذر", "badge processing"],
  ]);
  const identity = await cards[0].textContent();
  assert.ok(identity.includes("مخدوم · 09 أبريل 2010"), identity);
  assert.ok(identity.includes("مرتين"), "streak of the two newest absences");
  assert.ok(identity.includes("112.50 ج.م"), "total of the member’s donations");
  assert.ok(identity.includes("شارع النيل") && identity.includes("يحب الترانيم"));
  assert.equal(await page.getAttribute('a[href^="tel:"]', "href"), "tel:01221112222");
  assert.equal(await page.getAttribute('a[href*="wa.me"]', "href"), "https://wa.me/201221112222");
  assert.equal(await page.getAttribute('a[href*="wa.me"]', "target"), "_blank");

  const cases = await cards[3].$$eval(".setrow", (rows) =>
    rows.map((r) => [r.querySelector(".b").textContent, r.querySelector(".badge").textContent]),
  );
  assert.deepEqual(cases, [
    ["مرض", "تم الاتصال"],
    ["امتحانات", "مطلوب"],
  ]);
  assert.deepEqual(await cards[4].$$eval(".setrow", (rows) => rows.map((r) => r.textContent)), [
    "بخور · 03 مايو 2024100 ج.م",
    "عطاء · 01 مارس 202412.50 ج.م",
  ]);
  assert.ok(
    await page.$(`[data-act="delMember"][data-id="${member.id}"]`),
    "an admin sees the delete button",
  );

  // In a lower window the cards below it come in the task after the screen change, the same.
  const below = () =>
    page.$$eval("#view .card", (list) => list.slice(3).map((card) => card.outerHTML));
  const whole = await below();
  await page.setViewportSize({ width: 1280, height: 600 });
  const first = await page.evaluate((id) => {
    torvane.names.route("member", { id });
    return torvane.names.$$("#view .card").length;
  }, member.id);
  assert.equal(first, 3, "the member's card, the recent meetings and the chart come first");
  await page.waitForSelector("#view .later[data-done]", { state: "attached" });
  assert.deepEqual(await below(), whole);

  await page.click(`.card-h [data-act="newFollow"][data-id="${member.id}"]`);
  assert.equal(await page.inputValue("#fMem"), member.id, "the new case starts on this member");
  await page.click("#sheetRoot .sheet-x");
  await page.click(`[data-act="openFollow"][data-id="${followups[0].id}"]`);
  assert.equal(await text(page, ".sheet h3"), "افتقاد — مارك");
});

test("an empty profile, and no delete button for a non-admin", async (t) => {
  const member = fx.member({ name: "فادي" });
  const { page } = await openOn(t, env, "member", {
    state: fx.state({ members: [member] }),
    session: fx.session("servant"),
    args: { id: member.id },
  });
  const view = await text(page, "#view");
  for (const note of ["مفيش اجتماعات مسجلة ليه", "مفيش افتقاد", "مفيش تبرعات"])
    assert.ok(view.includes(note), note);
  assert.equal(await page.$('[data-act="delMember"]'), null);
  assert.equal(await page.$('a[href^="tel:"]'), null, "no call link without a phone");
});

test("deleting a member removes cases and marks and keeps donations without the member", async (t) => {
  const gone = fx.member({ name: "رامي" });
  const stays = fx.member({ name: "سامي" });
  const meeting = fx.meeting({ att: { [gone.id]: "p", [stays.id]: "p" } });
  const state = fx.state({
    members: [gone, stays],
    meetings: [meeting],
    followups: [fx.followup({ memberId: gone.id }), fx.followup({ memberId: stays.id })],
    donations: [
      fx.donation({ memberId: gone.id, donor: "رامي الكبير" }),
      fx.donation({ memberId: stays.id }),
    ],
  });
  const { page } = await openOn(t, env, "member", { state, session: admin, args: { id: gone.id } });

  const declined = answerConfirm(page, false);
  await page.click('[data-act="delMember"]');
  await declined;
  assert.equal((await live(page)).members.length, 2, "declining changes nothing");

  const asked = answerConfirm(page);
  await page.click('[data-act="delMember"]');
  assert.equal(
    await asked,
    "المخدوم ده عليه 1 علامة حضور و1 حالة افتقاد و1 تبرع. الحذف هيشيل الحضور والافتقاد (والتبرعات تفضل من غير اسمه)، والأرشفة بتحفظهم. حذف المخدوم وكل سجله؟",
  );
  assert.equal((await toast(page)).text, "اتحذف");
  assert.equal(await text(page, ".page-title"), "المخدومين");
  const record = await stored(page);
  assert.deepEqual(
    record.members.map((m) => m.id),
    [stays.id],
  );
  assert.deepEqual(
    record.followups.map((f) => f.memberId),
    [stays.id],
  );
  assert.deepEqual(
    record.donations.map((d) => [d.memberId, d.donor]),
    [
      ["", "رامي الكبير"],
      [stays.id, ""],
    ],
  );
  assert.deepEqual(record.meetings[0].att, { [stays.id]: "p" });
});

test("the member sheet adds, edits in place and refuses an empty name", async (t) => {
  const family = fx.family({ name: "أسرة الأنبا بولا" });
  const cls = fx.cls({ name: "أولى ثانوي" });
  const { page } = await openOn(t, env, "members", {
    state: fx.state({ families: [family], classes: [cls] }),
    session: admin,
  });
  await page.click('[data-act="editMember"]');
  assert.equal(await text(page, ".sheet h3"), "مخدوم جديد");
  assert.deepEqual(await page.$$eval("#mFam option", (o) => o.map((x) => x.textContent)), [
    "—",
    "أسرة الأنبا بولا",
  ]);
  await page.fill("#mName", "   ");
  await page.click("#mSave");
  assert.deepEqual(await toast(page), { text: "اكتب الاسم", error: true });

  await page.fill("#mName", '  كريم "الصغير" <ب>  ');
  await page.fill("#mPhone", " 0111 ");
  await page.selectOption("#mGender", "مخدومة");
  await page.fill("#mBirth", "2012-06-30");
  await page.selectOption("#mFam", family.id);
  await page.selectOption("#mCls", cls.id);
  await page.fill("#mAddr", " العنوان ");
  await page.fill("#mNotes", " سطر\nسطر تاني ");
  await page.click("#mSave");
  assert.equal((await toast(page)).text, "اتحفظ");
  assert.equal(await page.$("#sheetRoot .sheet"), null);
  let [member] = (await stored(page)).members;
  assert.match(member.id, /^m[0-9a-z]+$/);
  assert.equal(typeof member.at, "number");
  assert.deepEqual(
    [
      member.name,
      member.phone,
      member.gender,
      member.birth,
      member.familyId,
      member.classId,
      member.address,
      member.notes,
    ],
    [
      'كريم "الصغير" <ب>',
      "0111",
      "مخدومة",
      "2012-06-30",
      family.id,
      cls.id,
      "العنوان",
      "سطر\nسطر تاني",
    ],
  );
  assert.deepEqual(await texts(page, "#mList .item .t"), ['كريم "الصغير" <ب>'], "shown literally");

  await page.click("#mList .item");
  await page.click('[data-act="editMember"][data-id]');
  assert.equal(await text(page, ".sheet h3"), "تعديل مخدوم");
  assert.equal(await page.inputValue("#mName"), 'كريم "الصغير" <ب>');
  await page.click("#mSave");
  const [again] = (await stored(page)).members;
  assert.deepEqual(again, member, "saving without changes keeps id, at and every field");
  assert.equal(await text(page, ".page-title"), 'كريم "الصغير" <ب>', "the profile is redrawn");
});

test("a new member whose write fails stays listed and is stored by the next save", async (t) => {
  const { page } = await openOn(t, env, "members", { state: fx.state(), session: admin });
  await page.click('[data-act="editMember"]');
  await page.fill("#mName", "جديد");
  const repair = await breakStorage(page);
  await page.click("#mSave");
  assert.equal(await settled(page), false);
  assert.deepEqual(await toast(page), { text: "تعذر الحفظ — مساحة الجهاز ممتلئة", error: true });
  assert.deepEqual(
    (await live(page)).members.map((m) => m.name),
    ["جديد"],
  );
  assert.deepEqual((await stored(page)).members, []);
  await repair();
  await page.click('[data-act="editMember"]');
  await page.fill("#mName", "تاني");
  await page.click("#mSave");
  assert.equal(await settled(page), true);
  assert.deepEqual((await stored(page)).members.map((m) => m.name).sort(), ["تاني", "جديد"].sort());
});

test("the order follows every change of names: a rename, a new member, equal names in stored order", async (t) => {
  const members = ["مينا", "أحمد", "يوسف"].map((name) => fx.member({ name }));
  const { page } = await openOn(t, env, "members", {
    state: fx.state({ members }),
    session: admin,
  });
  assert.deepEqual(await listedNames(page), ["أحمد", "مينا", "يوسف"]);
  const listedIds = () => page.$$eval("#mList .item", (rows) => rows.map((row) => row.dataset.id));
  // As a pull from another device changes the record: in place, then a redraw.
  const steps = [
    ["list[2].name = 'ابانوب'", ["ابانوب", "أحمد", "مينا"]],
    ["list.push({ ...list[0], id: 'm-copy' })", ["ابانوب", "أحمد", "مينا", "مينا"]],
    ["list[0].name = 'زكريا'", ["ابانوب", "أحمد", "زكريا", "مينا"]],
  ];
  for (const [change, expected] of steps) {
    await page.evaluate(
      `(function (list) { ${change}; })(torvane.record.members); torvane.router.render();`,
    );
    assert.deepEqual(await listedNames(page), expected, change);
    if (expected[3] === "مينا" && expected[2] === "مينا")
      assert.deepEqual(
        (await listedIds()).slice(2),
        [members[0].id, "m-copy"],
        "equal names keep stored order",
      );
  }
});

test("a class whose name starts with the word is not called «فصل» twice in the profile header", async (t) => {
  const cases = [
    ["تانية إعدادي", "فصل تانية إعدادي"],
    ["فصل الملاك ميخائيل", "فصل الملاك ميخائيل"],
    ["الفصل التاني", "الفصل التاني"],
    ["فصلين مع بعض", "فصل فصلين مع بعض"],
  ];
  const classes = cases.map(([name]) => fx.cls({ name }));
  const members = classes.map((cls) => fx.member({ classId: cls.id }));
  const { page } = await openOn(t, env, "members", {
    state: fx.state({ classes, members }),
    session: admin,
  });
  for (const [i, [name, header]] of cases.entries()) {
    await show(page, "member", { id: members[i].id });
    assert.equal(await text(page, ".page-sub"), header, name);
  }
});
