// Ways around the scopes that a scoped account might try: re-creating records under ids it
// learned, syncing with another account's device id, and turning a class meeting into a shared one.
import { test, describe, before, after } from "node:test";
import assert from "node:assert/strict";
import { startServer, serviceWithRoles, makeAccount, sync, pullAll, uniqueId } from "./harness.mjs";

const SUNDAY = "مدارس أحد";

describe("scopes that cannot be walked around", () => {
  let server;
  let svc;
  before(async () => {
    server = await startServer({ args: ["--threads", "4"] });
    svc = await serviceWithRoles(server);
  });
  after(async () => {
    await server.stop();
  });

  const put = (coll, data) => ({ coll, rid: data.id, data });
  const del = (coll, rid) => ({ coll, rid, del: 1 });
  const leaderPush = async (rows) => {
    const answer = await sync(server, svc.admin.token, "d-leader", rows);
    assert.equal(answer.rejected, 0);
  };
  const seen = async (account, rid) => {
    const { state } = await pullAll(server, account.token, uniqueId("d-look"));
    return [...state.values()].some((row) => row.rid === rid && row.data);
  };

  // Each case: what the leader leaves on the server, what the scoped account pushes, and the
  // record hanging on it that the account must never receive.
  const cases = [
    {
      name: "a deleted member of another class, re-created in the servant's class",
      who: "servant",
      setup: async () => {
        const member = { id: uniqueId("m"), name: "ج", classId: svc.classes.c.id };
        const donation = { id: uniqueId("d"), memberId: member.id, amount: 50 };
        await leaderPush([put("members", member), put("donations", donation)]);
        await leaderPush([del("members", member.id)]);
        return {
          push: [put("members", { ...member, classId: svc.classes.a.id })],
          hidden: donation.id,
        };
      },
    },
    {
      name: "a follow-up whose member never reached the server",
      who: "servant",
      setup: async () => {
        const memberId = uniqueId("m");
        const followup = { id: uniqueId("f"), memberId, status: "open" };
        await leaderPush([put("followups", followup)]);
        return {
          push: [put("members", { id: memberId, name: "جديد", classId: svc.classes.a.id })],
          hidden: followup.id,
        };
      },
    },
    {
      name: "a deleted class of another stage, re-created in the stage leader's stage",
      who: "stage",
      setup: async () => {
        const cls = { id: uniqueId("cl"), name: "فصل د", stage: "تانية" };
        const member = { id: uniqueId("m"), name: "د", classId: cls.id };
        await leaderPush([put("classes", cls), put("members", member)]);
        await leaderPush([del("classes", cls.id)]);
        return { push: [put("classes", { ...cls, stage: "أولى" })], hidden: member.id };
      },
    },
    {
      name: "a class that never reached the server, with members under its id",
      who: "stage",
      setup: async () => {
        const classId = uniqueId("cl");
        const member = { id: uniqueId("m"), name: "ه", classId };
        await leaderPush([put("members", member)]);
        return {
          push: [put("classes", { id: classId, name: "فصل ه", stage: "أولى" })],
          hidden: member.id,
        };
      },
    },
  ];

  for (const c of cases) {
    test(`re-creation never hands over what hangs on a record: ${c.name}`, async () => {
      const { push, hidden } = await c.setup();
      await sync(server, svc[c.who].token, uniqueId("d-push"), push);
      assert.equal(await seen(svc[c.who], hidden), false, "the hanging record stays out of reach");
      assert.equal(await seen(svc.admin, hidden), true, "and stays on the server");
    });
  }

  test("a servant on another account's device learns nothing outside his scope", async () => {
    const outside = { id: uniqueId("m"), name: "برة", classId: svc.classes.c.id };
    await leaderPush([put("members", outside)]);
    await leaderPush([del("members", outside.id)]);
    const pc = uniqueId("d-parish-pc");
    const { cursor } = await pullAll(server, svc.admin.token, pc);
    const answer = await sync(server, svc.servant.token, pc, [], cursor);
    const { state: mine } = await pullAll(server, svc.servant.token, uniqueId("d-own"));
    const visible = new Set([...mine.values()].map((row) => row.rid));
    const told = answer.changes.filter((row) => !visible.has(row.rid)).map((row) => row.rid);
    assert.deepEqual(told, [], "no row names a record the servant never saw");
  });

  test("a servant cannot make his class meeting shared by changing its type", async () => {
    const meeting = {
      id: uniqueId("mt"),
      type: SUNDAY,
      groupId: svc.classes.a.id,
      date: "2026-12-27",
      att: {},
    };
    await leaderPush([put("meetings", meeting)]);
    const answer = await sync(server, svc.servant.token, uniqueId("d-servant"), [
      put("meetings", { ...meeting, type: "قداس" }),
    ]);
    assert.equal(answer.rejected, 1);
    const other = await makeAccount(server, svc.admin, {
      name: uniqueId("خادم ج "),
      role: "servant",
      classes: svc.classes.c.id,
      pin: "2580",
    });
    assert.equal(await seen(other, meeting.id), false, "another class does not receive it");
    const { state } = await pullAll(server, svc.admin.token, uniqueId("d-leader-view"));
    assert.equal(state.get(`meetings/${meeting.id}`).data.type, SUNDAY);
  });
});
