// The role table: what each role may read, write and delete, in and out of its scope.
import { test, describe, before, after } from "node:test";
import assert from "node:assert/strict";
import { startServer, ok, serviceWithRoles, sync, pullAll, uniqueId } from "./harness.mjs";

const SUNDAY = "مدارس أحد";
const LITURGY = "قداس";

describe("roles and scopes", () => {
  let server;
  let svc;
  // Records the leader made, by name, so cases can refer to them.
  const seeded = {};

  async function adminPush(rows) {
    const answer = await sync(server, svc.admin.token, "d-admin", rows);
    assert.equal(answer.rejected, 0, "the leader may write anything");
  }

  async function seed(name, coll, data) {
    const rid = data.id;
    seeded[name] = { coll, rid, data };
    await adminPush([{ coll, rid, data }]);
    return seeded[name];
  }

  async function adminView() {
    const { state } = await pullAll(server, svc.admin.token, "d-admin-view");
    return state;
  }

  before(async () => {
    server = await startServer({ args: ["--threads", "4"] });
    svc = await serviceWithRoles(server);
    const { a, b, c } = svc.classes;
    await seed("memberA", "members", { id: uniqueId("m"), name: "عضو أ", classId: a.id });
    await seed("memberB", "members", { id: uniqueId("m"), name: "عضو ب", classId: b.id });
    await seed("memberC", "members", { id: uniqueId("m"), name: "عضو ج", classId: c.id });
    await seed("memberNone", "members", { id: uniqueId("m"), name: "بلا فصل", classId: "" });
    await seed("memberStar", "members", { id: uniqueId("m"), name: "نجمة", classId: "*" });
    await seed("followA", "followups", {
      id: uniqueId("f"),
      memberId: seeded.memberA.rid,
      status: "open",
    });
    await seed("followC", "followups", {
      id: uniqueId("f"),
      memberId: seeded.memberC.rid,
      status: "open",
    });
    await seed("donationA", "donations", {
      id: uniqueId("d"),
      memberId: seeded.memberA.rid,
      amount: 10,
    });
    await seed("donationC", "donations", {
      id: uniqueId("d"),
      memberId: seeded.memberC.rid,
      amount: 20,
    });
    await seed("meetingA", "meetings", {
      id: uniqueId("mt"),
      type: SUNDAY,
      groupId: a.id,
      att: { [seeded.memberA.rid]: "p" },
    });
    await seed("meetingC", "meetings", {
      id: uniqueId("mt"),
      type: SUNDAY,
      groupId: c.id,
      att: { [seeded.memberC.rid]: "p" },
    });
    await seed("liturgy", "meetings", {
      id: uniqueId("mt"),
      type: LITURGY,
      groupId: "",
      date: "2026-12-27",
      att: { [seeded.memberA.rid]: "p", [seeded.memberB.rid]: "a", [seeded.memberC.rid]: "e" },
    });
    await seed("servant", "servants", { id: uniqueId("sv"), name: "خادم", classId: a.id });
    await seed("family", "families", { id: uniqueId("fam"), name: "أسرة" });
  });
  after(async () => {
    await server.stop();
  });

  test("each role reads exactly its scope", async () => {
    const everything = [
      "memberA",
      "memberB",
      "memberC",
      "memberNone",
      "memberStar",
      "followA",
      "followC",
      "donationA",
      "donationC",
      "meetingA",
      "meetingC",
      "liturgy",
      "servant",
      "family",
    ];
    const table = [
      { role: "admin", sees: everything, classes: ["a", "b", "c"] },
      {
        role: "stage",
        sees: [
          "memberA",
          "memberB",
          "followA",
          "donationA",
          "meetingA",
          "liturgy",
          "servant",
          "family",
        ],
        classes: ["a", "b"],
      },
      {
        role: "servant",
        sees: ["memberA", "followA", "donationA", "meetingA", "liturgy", "servant", "family"],
        classes: ["a"],
      },
    ];
    for (const { role, sees, classes } of table) {
      const { state } = await pullAll(server, svc[role].token, uniqueId(`d-read-${role}`));
      for (const name of everything) {
        const { coll, rid } = seeded[name];
        const row = state.get(`${coll}/${rid}`);
        if (sees.includes(name)) assert.ok(row && row.data, `${role} should see ${name}`);
        else assert.ok(!row || row.del, `${role} must not see ${name}`);
      }
      for (const key of ["a", "b", "c"]) {
        const row = state.get(`classes/${svc.classes[key].id}`);
        assert.equal(Boolean(row && row.data), classes.includes(key), `${role} and class ${key}`);
      }
    }
  });

  test("shared meetings reach every role with only the marks of its members", async () => {
    const marksFor = async (role) => {
      const { state } = await pullAll(server, svc[role].token, uniqueId("d-marks"));
      return state.get(`meetings/${seeded.liturgy.rid}`).data.att;
    };
    const { memberA, memberB, memberC } = seeded;
    assert.deepEqual(await marksFor("servant"), { [memberA.rid]: "p" });
    assert.deepEqual(await marksFor("stage"), { [memberA.rid]: "p", [memberB.rid]: "a" });
    assert.deepEqual(await marksFor("admin"), {
      [memberA.rid]: "p",
      [memberB.rid]: "a",
      [memberC.rid]: "e",
    });
  });

  // Each case: who pushes, what, and whether the server takes it. `seed` makes a fresh record first.
  const fresh = (prefix, data) => () => ({ id: uniqueId(prefix), ...data() });
  const cls = (key) => svc.classes[key].id;
  const member = (key) => seeded[`member${key}`].rid;
  const cases = [
    // members, by classId, before and after the change
    {
      who: "servant",
      coll: "members",
      seed: fresh("m", () => ({ name: "x", classId: cls("a") })),
      edit: { name: "y" },
      accepted: true,
    },
    {
      who: "servant",
      coll: "members",
      seed: fresh("m", () => ({ name: "x", classId: cls("b") })),
      edit: { name: "y" },
      accepted: false,
    },
    {
      who: "servant",
      coll: "members",
      create: () => ({ id: uniqueId("m"), name: "new", classId: cls("a") }),
      accepted: true,
    },
    {
      who: "servant",
      coll: "members",
      create: () => ({ id: uniqueId("m"), name: "new", classId: cls("c") }),
      accepted: false,
    },
    {
      who: "servant",
      coll: "members",
      create: () => ({ id: uniqueId("m"), name: "new", classId: "" }),
      accepted: false,
    },
    {
      who: "servant",
      coll: "members",
      seed: fresh("m", () => ({ name: "x", classId: cls("a") })),
      edit: () => ({ classId: cls("c") }),
      accepted: false,
      why: "moving out of scope",
    },
    {
      who: "servant",
      coll: "members",
      seed: fresh("m", () => ({ name: "x", classId: cls("a") })),
      remove: true,
      accepted: false,
      why: "only the service leader deletes members",
    },
    {
      who: "stage",
      coll: "members",
      seed: fresh("m", () => ({ name: "x", classId: cls("a") })),
      remove: true,
      accepted: false,
      why: "only the service leader deletes members",
    },
    {
      who: "servant",
      coll: "members",
      create: () => ({ id: uniqueId("m"), name: "new", classId: "*" }),
      accepted: false,
      why: '"*" names no class',
    },
    {
      who: "servant",
      coll: "members",
      seed: fresh("m", () => ({ name: "x", classId: cls("a") })),
      edit: { classId: "*" },
      accepted: false,
      why: 'moving to "*"',
    },
    {
      who: "servant",
      coll: "members",
      seed: fresh("m", () => ({ name: "x", classId: cls("c") })),
      remove: true,
      accepted: false,
    },
    {
      who: "stage",
      coll: "members",
      seed: fresh("m", () => ({ name: "x", classId: cls("a") })),
      edit: () => ({ classId: cls("b") }),
      accepted: true,
      why: "moving inside the stage",
    },
    {
      who: "stage",
      coll: "members",
      seed: fresh("m", () => ({ name: "x", classId: cls("b") })),
      edit: { name: "y" },
      accepted: true,
    },
    {
      who: "stage",
      coll: "members",
      seed: fresh("m", () => ({ name: "x", classId: cls("c") })),
      edit: { name: "y" },
      accepted: false,
    },
    {
      who: "stage",
      coll: "members",
      seed: fresh("m", () => ({ name: "x", classId: cls("c") })),
      remove: true,
      accepted: false,
    },
    {
      who: "admin",
      coll: "members",
      seed: fresh("m", () => ({ name: "x", classId: cls("c") })),
      edit: () => ({ classId: "" }),
      accepted: true,
    },
    {
      who: "admin",
      coll: "members",
      seed: fresh("m", () => ({ name: "x", classId: "" })),
      remove: true,
      accepted: true,
    },
    // classes, by their id; a stage leader also reaches classes of his stage
    {
      who: "servant",
      coll: "classes",
      seed: null,
      target: () => svc.classes.a,
      edit: { name: "فصل أ معدل" },
      accepted: true,
    },
    {
      who: "servant",
      coll: "classes",
      seed: null,
      target: () => svc.classes.b,
      edit: { name: "no" },
      accepted: false,
    },
    {
      who: "servant",
      coll: "classes",
      create: () => ({ id: uniqueId("cl"), name: "new", stage: "أولى" }),
      accepted: false,
    },
    {
      who: "stage",
      coll: "classes",
      create: () => ({ id: uniqueId("cl"), name: "جديد", stage: "أولى" }),
      accepted: true,
    },
    {
      who: "stage",
      coll: "classes",
      create: () => ({ id: uniqueId("cl"), name: "جديد", stage: "تانية" }),
      accepted: false,
    },
    {
      who: "stage",
      coll: "classes",
      seed: null,
      target: () => svc.classes.c,
      edit: { name: "no" },
      accepted: false,
    },
    {
      who: "stage",
      coll: "classes",
      seed: fresh("cl", () => ({ name: "x", stage: "أولى" })),
      edit: { stage: "تانية" },
      accepted: false,
      why: "moving a class out of the stage",
    },
    {
      who: "servant",
      coll: "classes",
      create: () => ({ id: "*", name: "all", stage: "أولى" }),
      accepted: false,
      why: 'a class named "*"',
    },
    // servants and families: written by the leader only
    {
      who: "servant",
      coll: "servants",
      seed: fresh("sv", () => ({ name: "x", classId: cls("a") })),
      edit: { name: "y" },
      accepted: false,
    },
    {
      who: "servant",
      coll: "servants",
      create: () => ({ id: uniqueId("sv"), name: "new", classId: cls("a") }),
      accepted: false,
    },
    {
      who: "stage",
      coll: "servants",
      seed: fresh("sv", () => ({ name: "x" })),
      remove: true,
      accepted: false,
    },
    {
      who: "stage",
      coll: "families",
      seed: fresh("fam", () => ({ name: "x" })),
      edit: { name: "y" },
      accepted: false,
    },
    {
      who: "servant",
      coll: "families",
      seed: fresh("fam", () => ({ name: "x" })),
      remove: true,
      accepted: false,
    },
    {
      who: "admin",
      coll: "servants",
      seed: fresh("sv", () => ({ name: "x" })),
      edit: { name: "y" },
      accepted: true,
    },
    {
      who: "admin",
      coll: "families",
      seed: fresh("fam", () => ({ name: "x" })),
      remove: true,
      accepted: true,
    },
    // follow-ups and donations, by their member
    {
      who: "servant",
      coll: "followups",
      seed: fresh("f", () => ({ memberId: member("A"), status: "open" })),
      edit: { status: "called" },
      accepted: true,
    },
    {
      who: "servant",
      coll: "followups",
      seed: fresh("f", () => ({ memberId: member("C"), status: "open" })),
      edit: { status: "called" },
      accepted: false,
    },
    {
      who: "servant",
      coll: "followups",
      create: () => ({ id: uniqueId("f"), memberId: member("A"), status: "open" }),
      accepted: true,
    },
    {
      who: "servant",
      coll: "followups",
      create: () => ({ id: uniqueId("f"), memberId: member("B"), status: "open" }),
      accepted: false,
    },
    {
      who: "servant",
      coll: "followups",
      seed: fresh("f", () => ({ memberId: member("A"), status: "open" })),
      remove: true,
      accepted: true,
    },
    {
      who: "stage",
      coll: "followups",
      seed: fresh("f", () => ({ memberId: member("B"), status: "open" })),
      remove: true,
      accepted: true,
    },
    {
      who: "stage",
      coll: "followups",
      seed: fresh("f", () => ({ memberId: member("C"), status: "open" })),
      remove: true,
      accepted: false,
    },
    {
      who: "servant",
      coll: "donations",
      seed: fresh("d", () => ({ memberId: member("A"), amount: 5 })),
      edit: { amount: 6 },
      accepted: true,
    },
    {
      who: "servant",
      coll: "donations",
      seed: fresh("d", () => ({ memberId: member("C"), amount: 5 })),
      edit: { amount: 6 },
      accepted: false,
    },
    {
      who: "servant",
      coll: "donations",
      create: () => ({ id: uniqueId("d"), memberId: member("A"), amount: 1 }),
      accepted: true,
    },
    {
      who: "servant",
      coll: "donations",
      create: () => ({ id: uniqueId("d"), memberId: member("C"), amount: 1 }),
      accepted: false,
    },
    {
      who: "servant",
      coll: "donations",
      create: () => ({ id: uniqueId("d"), memberId: "", donor: "x", amount: 1 }),
      accepted: false,
    },
    {
      who: "servant",
      coll: "donations",
      seed: fresh("d", () => ({ memberId: member("C"), amount: 5 })),
      remove: true,
      accepted: false,
    },
    {
      who: "servant",
      coll: "donations",
      seed: fresh("d", () => ({ memberId: member("A"), amount: 5 })),
      remove: true,
      accepted: false,
      why: "only the service leader deletes donations",
    },
    {
      who: "stage",
      coll: "donations",
      seed: fresh("d", () => ({ memberId: member("B"), amount: 5 })),
      remove: true,
      accepted: false,
      why: "only the service leader deletes donations",
    },
    {
      who: "admin",
      coll: "donations",
      seed: fresh("d", () => ({ memberId: member("C"), amount: 5 })),
      remove: true,
      accepted: true,
    },
    {
      who: "servant",
      coll: "meetings",
      seed: fresh("mt", () => ({ type: LITURGY, groupId: "", date: "2026-12-20", att: {} })),
      edit: { date: "2030-01-01", att: { x: "p" } },
      accepted: true,
      stored: (data) => ({ ...data, date: "2026-12-20", att: {} }),
      why: "a meeting of the whole church keeps all but the servant's own marks",
    },
    {
      who: "stage",
      coll: "classes",
      seed: fresh("cl", () => ({ name: "x", stage: "أولى" })),
      remove: true,
      accepted: false,
      why: "only the service leader deletes classes",
    },
    // Sunday-school meetings, by their class
    {
      who: "servant",
      coll: "meetings",
      seed: fresh("mt", () => ({ type: SUNDAY, groupId: cls("a"), att: {} })),
      edit: () => ({ att: { [member("A")]: "p" } }),
      accepted: true,
    },
    {
      who: "servant",
      coll: "meetings",
      seed: fresh("mt", () => ({ type: SUNDAY, groupId: cls("c"), att: {} })),
      edit: { att: { x: "p" } },
      accepted: false,
    },
    {
      who: "servant",
      coll: "meetings",
      create: () => ({ id: uniqueId("mt"), type: SUNDAY, groupId: cls("a"), att: {} }),
      accepted: true,
    },
    {
      who: "servant",
      coll: "meetings",
      create: () => ({ id: uniqueId("mt"), type: SUNDAY, groupId: cls("b"), att: {} }),
      accepted: false,
    },
    {
      who: "servant",
      coll: "meetings",
      seed: fresh("mt", () => ({ type: SUNDAY, groupId: cls("a"), att: {} })),
      remove: true,
      accepted: true,
    },
    {
      who: "stage",
      coll: "meetings",
      seed: fresh("mt", () => ({ type: SUNDAY, groupId: cls("c"), att: {} })),
      remove: true,
      accepted: false,
    },
    // shared meetings: any role may add them and mark its own members; only the leader deletes them
    {
      who: "servant",
      coll: "meetings",
      seed: fresh("mt", () => ({ type: LITURGY, groupId: "", att: {} })),
      remove: true,
      accepted: false,
    },
    {
      who: "admin",
      coll: "meetings",
      seed: fresh("mt", () => ({ type: LITURGY, groupId: "", att: {} })),
      remove: true,
      accepted: true,
    },
    {
      who: "servant",
      coll: "meetings",
      create: () => ({
        id: uniqueId("mt"),
        type: LITURGY,
        groupId: "",
        att: { [member("A")]: "p", [member("C")]: "p" },
      }),
      accepted: true,
      stored: (data) => ({ ...data, att: { [member("A")]: "p" } }),
      why: "marks of other classes are dropped",
    },
    // unknown collections are refused, not stored
    { who: "admin", coll: "secrets", create: () => ({ id: uniqueId("x") }), accepted: false },
  ];

  for (const [index, c] of cases.entries()) {
    const action = c.remove ? "deletes" : c.create ? "creates" : "changes";
    const name = `${index + 1}: ${c.who} ${action} ${c.coll}${c.accepted ? "" : " (refused)"}${c.why ? `, ${c.why}` : ""}`;
    test(name, async () => {
      let before = null;
      if (c.seed) {
        before = c.seed();
        await adminPush([{ coll: c.coll, rid: before.id, data: before }]);
      } else if (c.target) {
        before = c.target();
      }
      let row;
      let expected;
      if (c.remove) {
        row = { coll: c.coll, rid: before.id, del: 1 };
      } else if (c.create) {
        const data = c.create();
        row = { coll: c.coll, rid: data.id, data };
        expected = c.stored ? c.stored(data) : data;
      } else {
        const edit = typeof c.edit === "function" ? c.edit() : c.edit || {};
        const data = { ...before, ...edit };
        row = { coll: c.coll, rid: data.id, data };
        expected = c.stored ? c.stored(data) : data;
      }
      const answer = await sync(server, svc[c.who].token, uniqueId(`d-${c.who}`), [row]);
      assert.equal(answer.rejected, c.accepted ? 0 : 1, "rejected count");
      const stored = (await adminView()).get(`${row.coll}/${row.rid}`);
      if (!c.accepted) {
        if (before && c.coll !== "secrets")
          assert.deepEqual(stored && stored.data, before, "a refused row changes nothing");
        else assert.equal(stored, undefined, "a refused row is not stored");
        return;
      }
      if (c.remove) assert.equal(stored.del, 1);
      else assert.deepEqual(stored.data, expected);
    });
  }

  test("a servant marking a shared meeting keeps the marks of other classes", async () => {
    const { memberA, memberB, memberC, liturgy } = seeded;
    const pushed = {
      ...liturgy.data,
      date: "2030-01-01",
      att: { [memberA.rid]: "a", [memberC.rid]: "p" },
    };
    const answer = await sync(server, svc.servant.token, "d-servant-marks", [
      { coll: "meetings", rid: liturgy.rid, data: pushed },
    ]);
    assert.equal(answer.rejected, 0);
    const stored = (await adminView()).get(`meetings/${liturgy.rid}`).data;
    assert.deepEqual(stored.att, { [memberA.rid]: "a", [memberB.rid]: "a", [memberC.rid]: "e" });
    assert.equal(stored.date, liturgy.data.date, "a scoped account changes only marks");
    const echoed = answer.changes.find((r) => r.rid === liturgy.rid);
    assert.deepEqual(echoed.data.att, { [memberA.rid]: "a" });
  });

  test("a servant's marks on his own class's meeting for members of other classes are not stored", async () => {
    const { memberA, memberB, memberC, meetingA } = seeded;
    const marks = { [memberA.rid]: "a", [memberB.rid]: "p", [memberC.rid]: "p" };
    const made = { id: uniqueId("mt"), type: SUNDAY, groupId: svc.classes.a.id, att: marks };
    const answer = await sync(server, svc.servant.token, "d-servant-class-marks", [
      { coll: "meetings", rid: meetingA.rid, data: { ...meetingA.data, att: marks } },
      { coll: "meetings", rid: made.id, data: made },
    ]);
    assert.equal(answer.rejected, 0);
    const view = await adminView();
    for (const rid of [meetingA.rid, made.id])
      assert.deepEqual(view.get(`meetings/${rid}`).data.att, { [memberA.rid]: "a" }, rid);
    // The stage leader reaches classes a and b, so a mark of class b is his to set there.
    await sync(server, svc.stage.token, "d-stage-class-marks", [
      { coll: "meetings", rid: made.id, data: { ...made, att: marks } },
    ]);
    assert.deepEqual((await adminView()).get(`meetings/${made.id}`).data.att, {
      [memberA.rid]: "a",
      [memberB.rid]: "p",
    });
  });

  test("a member moved out of a servant's class leaves the servant's devices, with its follow-ups", async () => {
    const { a, b, c } = svc.classes;
    const moving = { id: uniqueId("m"), name: "ينقل", classId: a.id };
    const follow = { id: uniqueId("f"), memberId: moving.id, status: "open" };
    const gift = { id: uniqueId("d"), memberId: moving.id, amount: 3 };
    await adminPush([
      { coll: "members", rid: moving.id, data: moving },
      { coll: "followups", rid: follow.id, data: follow },
      { coll: "donations", rid: gift.id, data: gift },
    ]);
    const servantDevice = uniqueId("d-serv");
    const stageDevice = uniqueId("d-stage");
    const servantStart = await pullAll(server, svc.servant.token, servantDevice);
    const stageStart = await pullAll(server, svc.stage.token, stageDevice);
    assert.ok(servantStart.state.get(`members/${moving.id}`).data);
    assert.ok(servantStart.state.get(`followups/${follow.id}`).data);

    await adminPush([{ coll: "members", rid: moving.id, data: { ...moving, classId: b.id } }]);
    const servantNext = await pullAll(
      server,
      svc.servant.token,
      servantDevice,
      servantStart.cursor,
    );
    for (const key of [`members/${moving.id}`, `followups/${follow.id}`, `donations/${gift.id}`]) {
      assert.equal(servantNext.state.get(key)?.del, 1, `${key} is deleted on the servant's device`);
    }
    const stageNext = await pullAll(server, svc.stage.token, stageDevice, stageStart.cursor);
    assert.equal(
      stageNext.state.get(`members/${moving.id}`).data.classId,
      b.id,
      "still in the stage: updated, not deleted",
    );

    await adminPush([{ coll: "members", rid: moving.id, data: { ...moving, classId: c.id } }]);
    const stageLast = await pullAll(server, svc.stage.token, stageDevice, stageNext.cursor);
    assert.equal(stageLast.state.get(`members/${moving.id}`)?.del, 1, "out of the stage now");
    assert.equal(stageLast.state.get(`followups/${follow.id}`)?.del, 1);

    await adminPush([{ coll: "members", rid: moving.id, data: { ...moving, classId: a.id } }]);
    const servantBack = await pullAll(server, svc.servant.token, servantDevice, servantNext.cursor);
    assert.deepEqual(
      servantBack.state.get(`members/${moving.id}`).data,
      moving,
      "back in scope: sent again",
    );
    assert.deepEqual(servantBack.state.get(`followups/${follow.id}`).data, follow);
  });

  test("when the leader changes an account's class, its devices get the new class and lose the old", async () => {
    const { a, c } = svc.classes;
    const mover = await ok(server, "/account/save", {
      token: svc.admin.token,
      id: "",
      name: "متنقل",
      role: "servant",
      stage: "",
      classes: a.id,
      servantId: "",
      pin: "3030",
    });
    const login = await ok(server, "/login", {
      code: svc.code,
      accountId: mover.account.id,
      pin: "3030",
    });
    const device = uniqueId("d-mover");
    const start = await pullAll(server, login.token, device);
    assert.ok(start.state.get(`members/${seeded.memberA.rid}`).data);
    assert.ok(!start.state.get(`members/${seeded.memberC.rid}`));

    await ok(server, "/account/save", {
      token: svc.admin.token,
      id: mover.account.id,
      name: "متنقل",
      role: "servant",
      stage: "",
      classes: c.id,
      servantId: "",
      pin: "",
    });
    // The first answer after the change is lost on the way: the device asks again from its old cursor.
    const lost = await sync(server, login.token, device, [], start.cursor);
    assert.ok(lost.rev > start.cursor, "an answer with a scope change moves the cursor");
    const next = await pullAll(server, login.token, device, start.cursor);
    assert.deepEqual(
      next.last.account.classes,
      [c.id],
      "the answer carries the account as it is now",
    );
    assert.equal(next.state.get(`members/${seeded.memberA.rid}`)?.del, 1);
    assert.equal(next.state.get(`meetings/${seeded.meetingA.rid}`)?.del, 1);
    assert.equal(next.state.get(`classes/${a.id}`)?.del, 1);
    assert.ok(
      next.state.get(`members/${seeded.memberC.rid}`).data,
      "records of the new class arrive",
    );
    assert.ok(next.state.get(`followups/${seeded.followC.rid}`).data);
    assert.ok(next.state.get(`meetings/${seeded.meetingC.rid}`).data);
    const liturgy = next.state.get(`meetings/${seeded.liturgy.rid}`).data;
    assert.deepEqual(
      Object.keys(liturgy.att),
      [seeded.memberC.rid],
      "shared marks follow the new class",
    );

    await ok(server, "/account/save", {
      token: svc.admin.token,
      id: mover.account.id,
      name: "متنقل",
      role: "admin",
      stage: "",
      classes: "",
      servantId: "",
      pin: "",
    });
    const promoted = await pullAll(server, login.token, device, next.cursor);
    assert.ok(
      promoted.state.get(`members/${seeded.memberNone.rid}`).data,
      "a leader gets everything",
    );
    assert.ok(promoted.state.get(`members/${seeded.memberB.rid}`).data);
  });
});
