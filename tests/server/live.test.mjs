// Sync requests that wait for news: a pull that finds nothing waits when the device asks, and is
// answered as soon as a change its account sees commits, through another server process on the
// same PostgreSQL database too; older clients are answered at once. Waiting requests keep their
// places among their address's connections and are not cut by the idle limit; stopping the server
// answers them.
import { test } from "node:test";
import assert from "node:assert/strict";
import { Agent, request } from "node:http";
import { BACKEND, ok, serviceWithRoles, startServer, sync, uniqueId } from "./harness.mjs";
import { sleep } from "../helpers.mjs";

// One call on a connection of its own (or of the agent); yields the status, the answer and
// whether the server asked to close the connection.
function postAlone(port, path, body, agent = false) {
  return new Promise((resolve, reject) => {
    const text = JSON.stringify(body);
    const req = request(
      {
        host: "127.0.0.1",
        port,
        path: "/api/v2" + path,
        method: "POST",
        agent,
        headers: { "content-type": "application/json", "content-length": Buffer.byteLength(text) },
        timeout: 30000,
      },
      (res) => {
        let data = "";
        res.on("data", (chunk) => (data += chunk));
        res.on("end", () =>
          resolve({
            status: res.statusCode,
            body: JSON.parse(data),
            closing: res.headers.connection === "close",
          }),
        );
      },
    );
    req.on("error", reject);
    req.end(text);
  });
}

// Notes when a promise settles, so a test can tell whether an answer came yet.
function watched(promise) {
  const held = { done: false, value: null };
  held.promise = promise.then((value) => {
    held.done = true;
    held.value = value;
    return value;
  });
  return held;
}

function member(classId) {
  const id = uniqueId("m");
  return { coll: "members", rid: id, data: { id, name: "مخدوم", classId } };
}

// Where the service stands now, for a device that holds everything (the token's own, by default
// one of its own).
async function cursorOf(server, token, deviceId = "dlooker") {
  const answer = await sync(server, token, deviceId, [], 0);
  return answer.rev;
}

test("every answer says how long the server waits; an older client's pull is answered at once", async () => {
  const server = await startServer();
  try {
    const { admin } = await serviceWithRoles(server);
    const cursor = await cursorOf(server, admin.token);
    const answer = await sync(server, admin.token, "dold", [], cursor);
    assert.equal(answer.waits, 25);
    assert.deepEqual(answer.changes, []);
    // A waiting pull with nothing new is answered when its time is up.
    const started = Date.now();
    const waited = await ok(server, "/sync", {
      token: admin.token,
      deviceId: "dnew",
      cursor,
      changes: [],
      wait: 1,
    });
    assert.deepEqual(waited.changes, []);
    assert.ok(Date.now() - started >= 900, "the pull waited");
  } finally {
    await server.stop();
  }
});

test("a waiting pull is answered by the first change its account sees, pushed through another process on PostgreSQL", async () => {
  const server = await startServer();
  // Two processes on one database where the engine allows it; SQLite has one.
  const other =
    BACKEND === "postgresql" ? await startServer({ database: server.database }) : server;
  try {
    const { admin, servant, classes } = await serviceWithRoles(server);
    const cursor = await cursorOf(other, servant.token, "dservant");
    const waiting = watched(
      other.call("/sync", {
        token: servant.token,
        deviceId: "dservant",
        cursor,
        changes: [],
        wait: 20,
      }),
    );
    // A change of another class is not news for the servant.
    await sync(server, admin.token, "dadmin", [member(classes.c.id)]);
    await sleep(700);
    assert.equal(waiting.done, false, "a change outside the servant's class answered the wait");
    const mine = member(classes.a.id);
    await sync(server, admin.token, "dadmin", [mine]);
    const { status, body } = await waiting.promise;
    assert.equal(status, 200);
    assert.deepEqual(
      body.changes.map((row) => row.rid),
      [mine.rid],
    );
    assert.ok(body.rev > cursor);
  } finally {
    if (other !== server) await other.stop();
    await server.stop();
  }
});

test("an approved join request's servant record answers a leader's waiting pull", async () => {
  const server = await startServer();
  try {
    const { code, admin, classes } = await serviceWithRoles(server);
    const sent = await ok(server, "/register", {
      code,
      name: "بيتر",
      phone: "01009876543",
      classId: classes.b.id,
      pin: "9753",
    });
    const cursor = await cursorOf(server, admin.token, "dadmin");
    const waiting = server.call("/sync", {
      token: admin.token,
      deviceId: "dadmin",
      cursor,
      changes: [],
      wait: 20,
    });
    await sleep(300);
    await ok(server, "/requests/decide", {
      token: admin.token,
      requestId: sent.requestId,
      approve: true,
    });
    const { body } = await waiting;
    assert.deepEqual(
      body.changes.map((row) => [row.coll, row.data.name]),
      [["servants", "بيتر"]],
    );
  } finally {
    await server.stop();
  }
});

test("a stopped account's waiting pull is answered at once with its ended token; a changed one's with its new scope", async () => {
  const server = await startServer();
  try {
    const { admin, servant, stage, classes } = await serviceWithRoles(server);
    const wait = (who, deviceId) =>
      cursorOf(server, who.token, deviceId).then((cursor) =>
        server.call("/sync", { token: who.token, deviceId, cursor, changes: [], wait: 20 }),
      );
    const stopped = wait(servant, "dservant");
    const moved = wait(stage, "dstage");
    await sleep(300);
    await ok(server, "/account/delete", { token: admin.token, accountId: servant.account.id });
    assert.equal((await stopped).body.error, "bad_token");
    await ok(server, "/account/save", {
      token: admin.token,
      id: stage.account.id,
      name: stage.account.name,
      role: "servant",
      stage: "",
      classes: classes.c.id,
      servantId: "",
    });
    const { body } = await moved;
    assert.deepEqual(body.account.classes, [classes.c.id]);
  } finally {
    await server.stop();
  }
});

test("waiting pulls keep their places among their address's connections, outlast the idle limit, and keep their connections when woken together", async (t) => {
  const server = await startServer({
    args: ["--connections-per-address", "6", "--idle-timeout", "1", "--threads", "2"],
  });
  try {
    const { admin, code } = await serviceWithRoles(server);
    const cursor = await cursorOf(server, admin.token, "dadmin");
    // Five devices of the leader, each with its session.
    const onDevice = async (deviceId) =>
      (await ok(server, "/login", { code, accountId: admin.account.id, pin: "2468", deviceId }))
        .token;
    const tokens = [];
    for (let i = 0; i < 5; i += 1) tokens.push(await onDevice(`dwait${i}`));
    const agent = new Agent({ keepAlive: true, maxSockets: Infinity });
    t.after(() => agent.destroy());
    // Each wait gets time to be parked before the next connection opens.
    const waits = [];
    for (let i = 0; i < 5; i += 1) {
      waits.push(
        postAlone(
          server.port,
          "/sync",
          {
            token: tokens[i],
            deviceId: `dwait${i}`,
            cursor,
            changes: [],
            wait: 20,
          },
          agent,
        ),
      );
      await sleep(400);
    }
    // Past the idle limit, with five waiting, the sixth place is still free.
    await sleep(1500);
    const change = member("");
    const pushed = await postAlone(server.port, "/sync", {
      token: admin.token,
      deviceId: "dadmin",
      cursor,
      changes: [change],
    });
    assert.equal(pushed.body.ok, true);
    for (const answer of await Promise.all(waits)) {
      assert.equal(answer.body.ok, true);
      assert.equal(answer.closing, false, "a woken wait lost its connection to the cap");
      assert.deepEqual(
        answer.body.changes.map((row) => row.rid),
        [change.rid],
      );
    }
  } finally {
    await server.stop();
  }
});

test("stopping the server answers the pulls that wait", async () => {
  const server = await startServer();
  const { admin } = await serviceWithRoles(server);
  const cursor = await cursorOf(server, admin.token, "dadmin");
  const waiting = postAlone(server.port, "/sync", {
    token: admin.token,
    deviceId: "dadmin",
    cursor,
    changes: [],
    wait: 25,
  });
  await sleep(300);
  const stopping = server.stop();
  const answer = await waiting;
  assert.equal(answer.body.ok, true);
  assert.deepEqual(answer.body.changes, []);
  assert.equal(await stopping, 0);
});

test("--wait-seconds 0: no answer offers waiting, and a pull that asks is answered at once", async () => {
  const server = await startServer({ args: ["--wait-seconds", "0"] });
  try {
    const { admin } = await serviceWithRoles(server);
    const cursor = await cursorOf(server, admin.token);
    const answer = await ok(server, "/sync", {
      token: admin.token,
      deviceId: "dnew",
      cursor,
      changes: [],
      wait: 20,
    });
    assert.equal(answer.waits, undefined);
    assert.deepEqual(answer.changes, []);
  } finally {
    await server.stop();
  }
});
