// Connections: a cap per caller's address, idle ones closed soon, a server out of descriptors
// still serving others, and the forwarded address read from every X-Forwarded-For line.
import { test } from "node:test";
import assert from "node:assert/strict";
import { connect } from "node:net";
import { callFrom, startServer, serviceWithRoles } from "./harness.mjs";
import { sleep } from "../helpers.mjs";

// An idle connection that notes when the server closes it.
function idleConnection(port, localAddress = "127.0.0.1") {
  return new Promise((resolve) => {
    const socket = connect({ host: "127.0.0.1", port, localAddress });
    const held = { socket, closed: false };
    socket.on("error", () => {});
    socket.on("close", () => {
      held.closed = true;
    });
    socket.once("connect", () => resolve(held));
    socket.once("error", () => resolve(held));
  });
}

// Raw requests, so that one request can carry several X-Forwarded-For lines.
function rawRequest(port, lines) {
  return new Promise((resolve, reject) => {
    const socket = connect({ host: "127.0.0.1", port });
    let data = "";
    socket.on("data", (chunk) => (data += chunk));
    socket.on("end", () => resolve(JSON.parse(data.slice(data.indexOf("\r\n\r\n") + 4))));
    socket.on("error", reject);
    socket.write(lines.join("\r\n"));
  });
}

test("connections beyond the cap of an address are closed; other addresses are served", async () => {
  const server = await startServer({ args: ["--threads", "4", "--connections-per-address", "5"] });
  try {
    const held = [];
    for (let i = 0; i < 15; i += 1) held.push(await idleConnection(server.port));
    await sleep(500);
    assert.equal(held.filter((c) => c.closed).length, 10);
    const other = await callFrom(server.port, "127.0.0.2", "/accounts", { code: "QQQQ0000" });
    assert.equal(other.body.error, "code_not_found");
    for (const c of held) c.socket.destroy();
    await sleep(200);
    const again = await callFrom(server.port, "127.0.0.1", "/accounts", { code: "QQQQ0000" });
    assert.equal(again.body.error, "code_not_found", "closed connections give their places back");
  } finally {
    await server.stop();
  }
});

test("behind a proxy the cap counts the forwarded address of each connection's request", async () => {
  const server = await startServer({
    args: ["--threads", "4", "--trust-proxy", "--connections-per-address", "3"],
  });
  try {
    const ask = (socket, address) =>
      new Promise((resolve) => {
        const body = JSON.stringify({ code: "QQQQ0000" });
        let data = "";
        const onData = (chunk) => {
          data += chunk;
          const head = data.indexOf("\r\n\r\n");
          const length = Number(/content-length: (\d+)/i.exec(data)?.[1]);
          if (head < 0 || data.length < head + 4 + length) return;
          socket.off("data", onData);
          resolve(JSON.parse(data.slice(head + 4, head + 4 + length)).error);
        };
        socket.on("data", onData);
        socket.write(
          [
            "POST /api/v2/accounts HTTP/1.1",
            "Host: 127.0.0.1",
            "Content-Type: application/json",
            `Content-Length: ${Buffer.byteLength(body)}`,
            `X-Forwarded-For: ${address}`,
            "",
            body,
          ].join("\r\n"),
        );
      });
    const held = [];
    for (let i = 0; i < 4; i += 1) held.push(await idleConnection(server.port));
    const answers = [];
    for (const c of held) answers.push(await ask(c.socket, "10.50.0.1"));
    assert.deepEqual(answers, ["code_not_found", "code_not_found", "code_not_found", "busy"]);
    const other = await idleConnection(server.port);
    assert.equal(
      await ask(other.socket, "10.50.0.2"),
      "code_not_found",
      "another forwarded address",
    );
    for (const c of [...held, other]) c.socket.destroy();
  } finally {
    await server.stop();
  }
});

test("a connection that sends nothing is closed after the idle time", async () => {
  const server = await startServer({ args: ["--threads", "2", "--idle-timeout", "1"] });
  try {
    const idle = await idleConnection(server.port);
    await sleep(2500);
    assert.equal(idle.closed, true);
  } finally {
    await server.stop();
  }
});

test("out of descriptors, a server holding idle connections from one address still serves another", async () => {
  const server = await startServer({
    wrapper: ["prlimit", "--nofile=1024"],
    args: ["--threads", "4", "--connections-per-address", "64"],
  });
  const held = [];
  try {
    for (let i = 0; i < 1100; i += 1) held.push(idleConnection(server.port));
    await Promise.all(held);
    const other = await callFrom(server.port, "127.0.0.2", "/accounts", { code: "QQQQ0000" });
    assert.equal(other.body.error, "code_not_found");
  } finally {
    for (const c of await Promise.all(held)) c.socket.destroy();
    await server.stop();
  }
});

test("with --trust-proxy the counted address is the last entry over all X-Forwarded-For lines", async () => {
  const server = await startServer({ args: ["--threads", "2", "--trust-proxy"] });
  try {
    const svc = await serviceWithRoles(server);
    const lookUp = (code, i) => {
      const body = JSON.stringify({ code });
      return rawRequest(server.port, [
        "POST /api/v2/accounts HTTP/1.1",
        "Host: 127.0.0.1",
        "Content-Type: application/json",
        `Content-Length: ${Buffer.byteLength(body)}`,
        `X-Forwarded-For: 10.40.0.${i}`,
        "X-Forwarded-For: 10.41.0.1",
        "Connection: close",
        "",
        body,
      ]);
    };
    for (let i = 0; i < 30; i += 1)
      assert.equal((await lookUp(`ZZZZ${String(i).padStart(4, "0")}`, i)).error, "code_not_found");
    assert.equal((await lookUp(svc.code, 99)).error, "too_many_tries");
  } finally {
    await server.stop();
  }
});
