// Every field of every operation and of every stored record is read with its type: a value of
// any other type is refused or treated as absent, and never makes the server fail.
import { test } from "node:test";
import assert from "node:assert/strict";
import { randomBytes } from "node:crypto";
import { startServer, ok, sync, serviceWithRoles, pullAll } from "./harness.mjs";

const WRONG = [
  null,
  true,
  false,
  0,
  -1,
  1.5,
  1e300,
  "",
  "x",
  "a\u0000b",
  // Too long for an id, and random, so that no database can compress it into an index.
  randomBytes(1500).toString("hex"),
  [],
  ["x", 1],
  {},
  { a: 1 },
];

// Each reader a user meets, for every role; none may answer a server failure.
async function readEverything(server, svc) {
  const answers = [];
  const note = async (what, promise) => answers.push({ what, ...(await promise) });
  for (const [role, who] of Object.entries({
    admin: svc.admin,
    stage: svc.stage,
    servant: svc.servant,
  })) {
    await note(
      `${role} /sync`,
      server.call("/sync", { token: who.token, deviceId: `r-${role}`, cursor: 0 }),
    );
    await note(`${role} /peers`, server.call("/peers", { token: who.token }));
  }
  await note("/classes", server.call("/classes", { code: svc.code }));
  await note("/accounts", server.call("/accounts", { code: svc.code }));
  await note(
    "/register",
    server.call("/register", {
      code: svc.code,
      name: "طالب",
      phone: String(Math.random()).slice(2, 10),
      classId: svc.classes.a.id,
      pin: "1234",
    }),
  );
  await note("/requests/list", server.call("/requests/list", { token: svc.admin.token }));
  await note("/account/list", server.call("/account/list", { token: svc.admin.token }));
  return answers;
}

function assertNoFailure(answers, context) {
  for (const answer of answers)
    assert.ok(
      answer.status < 500,
      `${context}: ${(answer.what ?? "").slice(0, 200)} answered ${answer.status} ${JSON.stringify(answer.body)}`,
    );
}

test("a wrong type in any field of any operation is answered without a server failure", async () => {
  const server = await startServer({ args: ["--threads", "4"] });
  try {
    const svc = await serviceWithRoles(server);
    const request = await ok(server, "/register", {
      code: svc.code,
      name: "طالب",
      phone: "0100",
      classId: svc.classes.a.id,
      pin: "1234",
    });
    const change = {
      coll: "members",
      rid: "m-typed",
      data: { id: "m-typed", classId: svc.classes.a.id },
    };
    const operations = {
      "/new": { name: "x", adminName: "x", pin: "1234" },
      "/claim": { code: svc.code, name: "x", pin: "1234", adminPin: "0000" },
      "/accounts": { code: svc.code },
      "/login": { code: svc.code, accountId: svc.servant.account.id, pin: "0000" },
      "/classes": { code: svc.code },
      "/register": {
        code: svc.code,
        name: "x",
        phone: "0199",
        classId: svc.classes.a.id,
        pin: "1234",
      },
      "/register/status": { requestId: request.requestId, reqToken: request.reqToken },
      "/sync": {
        token: svc.servant.token,
        deviceId: "d",
        label: "l",
        cursor: 0,
        changes: [change],
      },
      "/peers": { token: svc.servant.token },
      "/account/list": { token: svc.admin.token },
      "/account/save": {
        token: svc.admin.token,
        id: svc.servant.account.id,
        name: "خادم أ",
        role: "servant",
        stage: "",
        classes: [svc.classes.a.id],
        servantId: "",
        pin: "",
      },
      "/account/delete": { token: svc.admin.token, accountId: "nobody" },
      "/account/pin": {
        token: svc.stage.token,
        accountId: svc.stage.account.id,
        oldPin: "0000",
        pin: "5678",
      },
      "/requests/list": { token: svc.admin.token },
      "/requests/decide": { token: svc.admin.token, requestId: "nobody", approve: false },
      "/church/delete": { token: svc.admin.token, confirm: "not the code" },
      "/church/recovery-pin": { token: svc.admin.token, adminPin: "0000", pin: "8080" },
    };
    const rowFields = { coll: "members", rid: "m-typed", del: 0, data: change.data };
    const answers = [];
    for (const [path, body] of Object.entries(operations)) {
      for (const field of Object.keys(body)) {
        for (const value of WRONG) {
          const { status, body: answer } = await server.call(path, { ...body, [field]: value });
          answers.push({ what: `${path} ${field}=${JSON.stringify(value)}`, status, body: answer });
        }
      }
    }
    for (const field of Object.keys(rowFields)) {
      for (const value of WRONG) {
        const row = { ...rowFields, [field]: value };
        const { status, body } = await server.call("/sync", {
          ...operations["/sync"],
          changes: [row],
        });
        answers.push({ what: `/sync changes[0].${field}=${JSON.stringify(value)}`, status, body });
      }
    }
    assertNoFailure(answers, "operation fields");
    assertNoFailure(await readEverything(server, svc), "after them");
  } finally {
    await server.stop();
  }
});

test("a wrong type in any field of any stored record is read as absent by every reader", async () => {
  const server = await startServer({ args: ["--threads", "4"] });
  try {
    const svc = await serviceWithRoles(server);
    const member = { id: "m-a", name: "عضو", classId: svc.classes.a.id };
    await sync(server, svc.admin.token, "d-seed", [
      { coll: "members", rid: member.id, data: member },
    ]);
    const records = {
      classes: { name: "فصل", stage: "أولى" },
      members: { name: "عضو", classId: svc.classes.a.id, familyId: "" },
      meetings: {
        type: "مدارس أحد",
        groupId: svc.classes.a.id,
        date: "2026-01-04",
        att: { "m-a": 1 },
      },
      followups: { memberId: "m-a", state: "open" },
      donations: { memberId: "m-a", amount: 10 },
      servants: { name: "خادم" },
      families: { name: "أسرة" },
    };
    const pushers = { admin: svc.admin, stage: svc.stage, servant: svc.servant };
    let n = 0;
    const answers = [];
    for (const [coll, fields] of Object.entries(records)) {
      for (const field of ["id", ...Object.keys(fields)]) {
        for (const value of WRONG) {
          for (const [role, who] of Object.entries(pushers)) {
            n += 1;
            const rid = `${coll.slice(0, 2)}-${n}`;
            const data = { id: rid, ...fields, [field]: value };
            const { status, body } = await server.call("/sync", {
              token: who.token,
              deviceId: `p-${role}`,
              cursor: 0,
              changes: [{ coll, rid, data }],
            });
            answers.push({
              what: `${role} pushes ${coll}.${field}=${JSON.stringify(value)}`,
              status,
              body,
            });
          }
        }
      }
      // The marks of a shared meeting, written by every role over the same record.
      for (const value of WRONG) {
        for (const [role, who] of Object.entries(pushers)) {
          const data = {
            id: "mt-shared",
            type: "اجتماع",
            date: "2026-01-05",
            att: { "m-a": value, x: value },
          };
          const { status, body } = await server.call("/sync", {
            token: who.token,
            deviceId: `p-${role}`,
            cursor: 0,
            changes: [
              { coll: "meetings", rid: "mt-shared", data: { ...data, att: value } },
              { coll: "meetings", rid: "mt-shared", data },
            ],
          });
          answers.push({
            what: `${role} pushes shared marks ${JSON.stringify(value)}`,
            status,
            body,
          });
        }
      }
    }
    assertNoFailure(answers, "pushes");
    assertNoFailure(await readEverything(server, svc), "reading them");
    const { state } = await pullAll(server, svc.stage.token, "d-stage-all");
    assert.ok(state.size > 0, "the stage leader's pull went through");
  } finally {
    await server.stop();
  }
});
