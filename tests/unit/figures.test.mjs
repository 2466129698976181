// Derived figures over small service records, checked against hand-worked results, and the
// one-pass roster and streak figures against a plain reading of their definitions on a record full
// of same-day meetings and moved members.
import { test, mock } from "node:test";
import assert from "node:assert/strict";
import { fx, isoDaysFromToday, TODAY } from "../web/harness.mjs";
import * as service from "../../web/record/record.js";
import { clsOf, famOf, meetOf, mem, svt } from "../../web/record/lookups.js";
import {
  absenceStreak,
  absenceStreaks,
  attStats,
  attStatsMany,
  bdText,
  birthdaysThisMonth,
  donTotal,
  groupMembers,
  groupName,
  lastMeetings,
  lateFollows,
  memberMeetings,
  monthDons,
  needsFollow,
  openFollow,
} from "../../web/figures/figures.js";

const { defaultState, setState } = service;

// Today is the fixtures' today, as in the pages of the browser tests.
mock.timers.enable({ apis: ["Date"], now: TODAY });

// Puts a record in place of the service record and gives fn(arg) on it.
function withRecord(rec, fn, arg) {
  setState(rec);
  return fn(arg);
}

test("attendance percentages and counts", () => {
  const members = Array.from({ length: 8 }, (_, i) => fx.member({ name: `م${i}`, classId: "c1" }));
  const others = [fx.member({ classId: "c2" })];
  const one = fx.meeting({
    type: "مدارس أحد",
    groupId: "c1",
    att: {
      [members[0].id]: "p",
      [members[1].id]: "a",
      [members[2].id]: "e",
      [others[0].id]: "p",
      nobody: "p",
    },
  });
  const two = fx.meeting({ type: "مدارس أحد", groupId: "c2", att: {} });
  const three = fx.meeting({
    type: "اجتماع أسرة",
    groupId: "f-none",
    att: { [members[0].id]: "p" },
  });
  const allAbsent = fx.meeting({
    type: "مدارس أحد",
    groupId: "c1",
    date: "2024-03-08",
    att: Object.fromEntries(members.map((m) => [m.id, "a"])),
  });
  const record = fx.state({
    members: [...members, ...others],
    meetings: [one, two, three, allAbsent],
  });
  const got = withRecord(record, () => service.state.meetings.map((mt) => attStats(mt)));
  assert.deepEqual(
    got[0],
    { p: 1, a: 1, e: 1, total: 8, pct: 13 },
    "one of eight, marks off the roster ignored",
  );
  assert.deepEqual(got[1], { p: 0, a: 0, e: 0, total: 1, pct: 0 });
  assert.deepEqual(got[2], { p: 0, a: 0, e: 0, total: 0, pct: 0 }, "empty roster");
  assert.deepEqual(got[3], { p: 0, a: 8, e: 0, total: 8, pct: 0 });

  const three3 = Array.from({ length: 3 }, () => fx.member());
  const liturgy = fx.meeting({ type: "قداس", att: { [three3[0].id]: "p", [three3[1].id]: "p" } });
  const pct = withRecord(
    fx.state({ members: three3, meetings: [liturgy] }),
    () => attStats(service.state.meetings[0]).pct,
  );
  assert.equal(pct, 67, "two of three");
});

test("a member who moved family counts in the new family only", () => {
  const oldFam = fx.family({ name: "القديمة" });
  const newFam = fx.family({ name: "الجديدة" });
  const mover = fx.member({ familyId: newFam.id });
  const stay = fx.member({ familyId: oldFam.id });
  const oldMeeting = fx.meeting({
    type: "اجتماع أسرة",
    groupId: oldFam.id,
    date: "2024-01-05",
    att: { [mover.id]: "p", [stay.id]: "a" },
  });
  const newMeeting = fx.meeting({
    type: "اجتماع أسرة",
    groupId: newFam.id,
    date: "2024-01-04",
    att: {},
  });
  const record = fx.state({
    families: [oldFam, newFam],
    members: [mover, stay],
    meetings: [oldMeeting, newMeeting],
  });
  const got = withRecord(
    record,
    (id) => ({
      old: attStats(service.state.meetings[0]),
      fresh: attStats(service.state.meetings[1]),
      roster: groupMembers("اجتماع أسرة", service.state.families[0].id).map((m) => m.id),
      meetings: memberMeetings(id).map((m) => m.id),
    }),
    mover.id,
  );
  assert.deepEqual(got.old, { p: 0, a: 1, e: 0, total: 1, pct: 0 });
  assert.deepEqual(got.fresh, { p: 0, a: 0, e: 0, total: 1, pct: 0 });
  assert.deepEqual(got.roster, [stay.id]);
  assert.deepEqual(got.meetings, [newMeeting.id]);
});

test("absence streaks and who needs follow-up", () => {
  const m = fx.member({ name: "الغايب", classId: "c1" });
  const marks = ["a", "e", "a", "", "p", "a"]; // newest first
  const meetings = marks
    .map((mark, i) =>
      fx.meeting({
        type: "مدارس أحد",
        groupId: "c1",
        date: `2024-02-${String(20 - i).padStart(2, "0")}`,
        att: mark ? { [m.id]: mark } : {},
      }),
    )
    .reverse();
  const streak = withRecord(
    fx.state({ members: [m], meetings }),
    (id) => [absenceStreak(id), absenceStreak("nobody")],
    m.id,
  );
  assert.deepEqual(streak, [2, 0]);

  // Two meetings of the group on one day (twins) are one day: the mark of the one made first
  // stands, whatever the stored order.
  const tie = fx.member({ classId: "c1" });
  const day = (mark, at) =>
    fx.meeting({
      type: "مدارس أحد",
      groupId: "c1",
      date: "2024-03-01",
      at,
      att: { [tie.id]: mark },
    });
  const older = fx.meeting({
    type: "مدارس أحد",
    groupId: "c1",
    date: "2024-02-01",
    att: { [tie.id]: "a" },
  });
  for (const [name, meetings, want] of [
    ["present made first", [day("p", 1), day("a", 2), older], 0],
    ["present made first, stored last", [older, day("a", 2), day("p", 1)], 0],
    ["absent made first", [day("p", 2), day("a", 1), older], 2],
  ]) {
    const got = withRecord(
      fx.state({ members: [tie], meetings }),
      (id) => [absenceStreak(id), memberMeetings(id).length],
      tie.id,
    );
    assert.deepEqual(got, [want, 2], name);
  }

  const three = fx.member({ name: "ثلاثة", classId: "c1" });
  const two = fx.member({ name: "اتنين", classId: "c1" });
  const held = fx.member({ name: "معاه افتقاد", classId: "c1" });
  const absent3 = [1, 2, 3].map((d) =>
    fx.meeting({
      type: "مدارس أحد",
      groupId: "c1",
      date: `2024-04-0${d}`,
      att: { [three.id]: "a", [held.id]: "a", [two.id]: d === 1 ? "p" : "a" },
    }),
  );
  const cases = [
    ["threshold 3", 3, [three.id]],
    ["threshold stored as 0 gives 3", 0, [three.id]],
    ["threshold as text without a number gives 3", "كتير", [three.id]],
    ["threshold 2", 2, [three.id, two.id]],
    ["threshold as text holding 2", "2 مرات", [three.id, two.id]],
  ];
  for (const [name, threshold, want] of cases) {
    const record = fx.state({
      members: [three, two, held],
      meetings: absent3,
      followups: [
        fx.followup({ memberId: held.id, status: "called" }),
        fx.followup({ memberId: three.id, status: "done" }),
      ],
      settings: { currency: "ج.م", absentThreshold: threshold },
    });
    assert.deepEqual(
      withRecord(record, () => needsFollow().map((x) => x.id)),
      want,
      name,
    );
  }
});

test("late follow-ups, open follow-ups and the newest meetings", () => {
  const today = isoDaysFromToday(0);
  const yesterday = isoDaysFromToday(-1);
  const record = fx.state({
    followups: [
      fx.followup({ id: "today", memberId: "m1", nextAt: today }),
      fx.followup({ id: "yesterday", memberId: "m1", nextAt: yesterday, status: "visited" }),
      fx.followup({ id: "closed", memberId: "m1", nextAt: yesterday, status: "done" }),
      fx.followup({ id: "undated", memberId: "m2", nextAt: "" }),
    ],
    meetings: [
      fx.meeting({ id: "old", date: "2024-01-01" }),
      fx.meeting({ id: "first", date: "2024-05-01" }),
      fx.meeting({ id: "second", date: "2024-05-01" }),
      fx.meeting({ id: "mid", date: "2024-03-01" }),
    ],
  });
  const got = withRecord(record, () => ({
    late: lateFollows().map((f) => f.id),
    open: openFollow("m1").map((f) => f.id),
    one: lastMeetings(1).map((m) => m.id),
    dflt: lastMeetings().map((m) => m.id),
    zero: lastMeetings(0).map((m) => m.id),
    all: lastMeetings(10).map((m) => m.id),
  }));
  assert.deepEqual(got.late, ["yesterday"]);
  assert.deepEqual(got.open, ["today", "yesterday"]);
  assert.deepEqual(got.one, ["first"]);
  assert.deepEqual(got.dflt, ["first", "second", "mid"]);
  assert.deepEqual(got.zero, ["first", "second", "mid"]);
  assert.deepEqual(got.all, ["first", "second", "mid", "old"]);
});

test("group names, lookups, birthdays and donations", () => {
  const fam = fx.family({ name: "أسرة <مار> مرقس" });
  const cls = fx.cls({ name: "فصل أولى" });
  const month = isoDaysFromToday(0).slice(5, 7);
  const otherMonth = month === "01" ? "02" : "01";
  const record = fx.state({
    families: [fam],
    classes: [cls],
    members: [
      fx.member({ id: "b12", name: "اتناشر", birth: `2011-${month}-12` }),
      fx.member({ id: "b05", name: "خمسة", birth: `2015-${month}-05` }),
      fx.member({ id: "other", name: "شهر تاني", birth: `2015-${otherMonth}-01` }),
      fx.member({ id: "none", name: "من غير", birth: "" }),
      fx.member({ id: "b05b", name: "خمسة تاني", birth: `2009-${month}-05` }),
    ],
    donations: [
      fx.donation({ date: "2024-03-02", amount: 0.1 }),
      fx.donation({ date: "2024-03-30", amount: "0.2" }),
      fx.donation({ date: "2024-04-01", amount: 50 }),
      fx.donation({ date: "2024-030-1", amount: 7 }),
    ],
  });
  const got = withRecord(
    record,
    ([famId, clsId]) => ({
      names: [
        groupName({ type: "اجتماع أسرة", groupId: famId }),
        groupName({ type: "اجتماع أسرة", groupId: "gone" }),
        groupName({ type: "مدارس أحد", groupId: clsId }),
        groupName({ type: "مدارس أحد", groupId: "gone" }),
        groupName({ type: "قداس", groupId: "" }),
        groupName({ type: "نهضة", groupId: "" }),
      ],
      lookups: [
        mem("b05") && mem("b05").name,
        mem("gone"),
        famOf(famId) && famOf(famId).id,
        clsOf("gone"),
        svt(""),
        meetOf("x"),
      ],
      birthdays: birthdaysThisMonth().map((m) => m.id),
      bd: [
        bdText({ birth: "2024-03-05" }),
        bdText({ birth: "2000-02-29" }),
        bdText({ birth: "" }),
        bdText({ birth: "2024-12-31" }),
      ],
      march: monthDons("2024-03").length,
      total: donTotal(monthDons("2024-03")),
      whole: donTotal(service.state.donations),
    }),
    [fam.id, cls.id],
  );
  assert.deepEqual(got.names, [
    "أسرة <مار> مرقس",
    "أسرة",
    "فصل أولى",
    "الخدمة",
    "الكنيسة",
    "الخدمة",
  ]);
  assert.deepEqual(got.lookups, ["خمسة", null, fam.id, null, null, null]);
  assert.deepEqual(got.birthdays, ["b05", "b05b", "b12"]);
  assert.deepEqual(got.bd, ["5 مارس", "29 فبراير", "", "31 ديسمبر"]);
  assert.equal(got.march, 3);
  assert.equal(got.total, 7.3);
  assert.equal(got.whole, 57.3);
});

test("roster and streak figures agree with their plain definitions on a tangled record", () => {
  const agree = (() => {
    // A seeded record with many same-day meetings, moved members, marks off the roster,
    // duplicated ids and members without a family or class.
    let seed = 12345;
    const rnd = () => {
      seed = (seed * 1103515245 + 12345) & 0x7fffffff;
      return seed / 0x7fffffff;
    };
    const pick = (list) => list[Math.floor(rnd() * list.length)];
    const fams = ["f1", "f2", ""];
    const clss = ["c1", "c2", "c3", ""];
    const members = Array.from({ length: 60 }, (_, i) => ({
      id: i === 59 ? "m3" : "m" + i,
      name: "x",
      familyId: pick(fams),
      classId: pick(clss),
    }));
    const types = ["مدارس أحد", "اجتماع أسرة", "قداس", "نهضة"];
    const meetings = Array.from({ length: 120 }, (_, i) => {
      const type = pick(types);
      const att = {};
      for (const m of members) if (rnd() < 0.5) att[m.id] = pick(["p", "a", "a", "e", "x"]);
      return {
        id: "mt" + i,
        type,
        groupId: type === "مدارس أحد" ? pick(clss) : type === "اجتماع أسرة" ? pick(fams) : "",
        date: "2024-01-0" + (1 + Math.floor(rnd() * 5)),
        att,
      };
    });
    setState({
      ...defaultState(),
      members,
      meetings,
      settings: { ...defaultState().settings, absentThreshold: 2 },
    });

    const first = (id) => service.state.members.find((m) => m.id === id) || null;
    const onRoster = (mt, m) =>
      mt.type === "اجتماع أسرة"
        ? m.familyId === mt.groupId
        : mt.type === "مدارس أحد"
          ? m.classId === mt.groupId
          : true;
    const plainRoster = (mt) => service.state.members.filter((m) => onRoster(mt, m));
    // A day is the meetings of one type, group and date; its marks are those of the one made
    // first (then by id), then of the others for members still unmarked.
    const dayKey = (mt) => [mt.type, mt.groupId, mt.date].join("|");
    const twins = (mt) =>
      service.state.meetings
        .filter((x) => dayKey(x) === dayKey(mt))
        .sort((x, y) => (x.at || 0) - (y.at || 0) || (x.id < y.id ? -1 : x.id > y.id ? 1 : 0));
    const dayMarks = (mt) => {
      const att = {};
      for (const x of twins(mt))
        for (const [id, v] of Object.entries(x.att)) if (!(id in att)) att[id] = v;
      return att;
    };
    const plainStats = (mt) => {
      const roster = plainRoster(mt);
      const att = dayMarks(mt);
      const s = { p: 0, a: 0, e: 0, total: roster.length, pct: 0 };
      for (const m of roster) if (["p", "a", "e"].includes(att[m.id])) s[att[m.id]]++;
      s.pct = s.total ? Math.round((100 * s.p) / s.total) : 0;
      return s;
    };
    // Newest first, one entry a day: the day's first-made meeting where the first of it stands.
    const newest = (list) =>
      list
        .map((mt, i) => [mt, i])
        .sort((x, y) => (x[0].date < y[0].date ? 1 : x[0].date > y[0].date ? -1 : x[1] - y[1]))
        .map((x) => x[0])
        .filter((mt, i, all) => all.findIndex((x) => dayKey(x) === dayKey(mt)) === i)
        .map((mt) => twins(mt)[0]);
    const plainStreak = (id) => {
      const m = first(id);
      if (!m) return 0;
      let n = 0;
      for (const mt of newest(service.state.meetings.filter((x) => plainRoster(x).includes(m)))) {
        const mark = dayMarks(mt)[id];
        if (mark === "p") break;
        if (mark === "a") n++;
      }
      return n;
    };
    const bad = [];
    // One meeting's figures, and those of many meetings at once.
    const many = attStatsMany(service.state.meetings);
    service.state.meetings.forEach((mt, i) => {
      if (JSON.stringify(attStats(mt)) !== JSON.stringify(plainStats(mt)))
        bad.push(["stats", mt.id]);
      if (JSON.stringify(many[i]) !== JSON.stringify(plainStats(mt)))
        bad.push(["stats of many", mt.id]);
    });
    // One member at a time, a roster's worth at once, and everyone at once.
    const asked = new Set(service.state.members.slice(10).map((m) => m.id));
    const ofMany = absenceStreaks([...asked]);
    const ofAll = absenceStreaks();
    for (const m of service.state.members) {
      if (absenceStreak(m.id) !== plainStreak(m.id))
        bad.push(["streak", m.id, absenceStreak(m.id), plainStreak(m.id)]);
      const many = asked.has(m.id) ? ofMany.get(m.id) : ofMany.has(m.id) ? -1 : plainStreak(m.id);
      if (many !== plainStreak(m.id) || ofAll.get(m.id) !== plainStreak(m.id))
        bad.push(["streaks", m.id, many, ofAll.get(m.id), plainStreak(m.id)]);
      const mine = memberMeetings(m.id)
        .map((x) => x.id)
        .join();
      const plain = newest(
        service.state.meetings.filter((x) => plainRoster(x).includes(first(m.id))),
      )
        .map((x) => x.id)
        .join();
      if (mine !== plain) bad.push(["meetings", m.id]);
    }
    const needs = needsFollow()
      .map((m) => m.id)
      .join();
    const plainNeeds = service.state.members
      .filter((m) => plainStreak(m.id) >= 2)
      .map((m) => m.id)
      .join();
    if (needs !== plainNeeds) bad.push(["needs", needs, plainNeeds]);
    const streaks = service.state.members.map((m) => plainStreak(m.id));
    return { bad, spread: new Set(streaks).size };
  })();
  assert.deepEqual(agree.bad, []);
  assert.ok(agree.spread >= 3, "the record should give a range of streaks");
});
