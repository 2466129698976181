// The program itself: HTTPS with its own certificate, restarts on the same data, the command line.
import { test } from "node:test";
import assert from "node:assert/strict";
import { spawn, spawnSync, execFileSync } from "node:child_process";
import { readFileSync, writeFileSync } from "node:fs";
import { request } from "node:https";
import { join } from "node:path";
import { addressLine, endAtExit, stopProcess, tempFolder } from "../helpers.mjs";
import { SERVER, startServer, newDatabase, ok, BACKEND } from "./harness.mjs";

test("restarting on the same database keeps the data and runs each migration once", async () => {
  const database = newDatabase();
  const first = await startServer({ database });
  const created = await ok(first, "/new", { name: "x", adminName: "x", pin: "1234" });
  assert.equal(await first.stop(), 0);
  const migrations = () => database.sql("SELECT COUNT(*) FROM schema_migrations").trim();
  const applied = migrations();
  assert.ok(Number(applied) >= 1);
  const second = await startServer({ database });
  try {
    const listed = await ok(second, "/accounts", { code: created.code });
    assert.equal(listed.accounts[0].id, created.account.id);
    assert.equal(migrations(), applied, "no migration ran twice");
  } finally {
    await second.stop();
  }
});

test("bad command lines end with status 2 and a usage text", () => {
  for (const args of [
    ["--listen", "nowhere"],
    ["--db", "mysql://x"],
    ["--page-size", "0"],
    ["--tls-cert", "a.pem"],
    ["--bogus"],
  ]) {
    const result = spawnSync(SERVER, args, { encoding: "utf8", timeout: 10000 });
    assert.equal(result.status, 2, args.join(" "));
    assert.match(result.stderr, /usage: torvane-server/);
  }
  const help = spawnSync(SERVER, ["--help"], { encoding: "utf8", timeout: 10000 });
  assert.equal(help.status, 0);
  assert.match(help.stdout, /--trust-proxy/);
});

// A self-signed certificate for 127.0.0.1 and its key, as NAME-cert.pem and NAME-key.pem in `dir`.
function certificateIn(dir, name) {
  const cert = join(dir, `${name}-cert.pem`);
  const key = join(dir, `${name}-key.pem`);
  execFileSync(
    "openssl",
    [
      ...["req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"],
      ...["-keyout", key, "-out", cert, "-days", "1", "-subj", "/CN=127.0.0.1"],
      ...["-addext", "subjectAltName=IP:127.0.0.1"],
    ],
    { stdio: "ignore", timeout: 30000 },
  );
  return [cert, key];
}

test(
  "--tls-cert and --tls-key serve HTTPS",
  { skip: BACKEND !== "sqlite" && "the transport does not depend on the backend" },
  async () => {
    const dir = tempFolder("server-test");
    const [cert, key] = certificateIn(dir, "server");
    const child = endAtExit(
      spawn(
        SERVER,
        [
          "--listen",
          "127.0.0.1:0",
          "--db",
          `sqlite:${join(dir, "db.sqlite")}`,
          "--tls-cert",
          cert,
          "--tls-key",
          key,
        ],
        { stdio: ["ignore", "pipe", "inherit"] },
      ),
    );
    try {
      const [, port] = await addressLine(
        child,
        /listening on https:\/\/127\.0\.0\.1:(\d+)/,
        15000,
        "server start",
      );
      const post = (path, body) =>
        new Promise((resolve, reject) => {
          const req = request(
            {
              host: "127.0.0.1",
              port: Number(port),
              path: "/api/v2" + path,
              method: "POST",
              ca: readFileSync(cert),
              timeout: 10000,
              headers: { "content-type": "application/json" },
            },
            (res) => {
              const chunks = [];
              res.on("data", (chunk) => chunks.push(chunk));
              res.on("end", () =>
                resolve({
                  status: res.statusCode,
                  body: JSON.parse(Buffer.concat(chunks).toString("utf8")),
                }),
              );
            },
          );
          req.on("timeout", () => req.destroy(new Error("timed out")));
          req.on("error", reject);
          req.end(JSON.stringify(body));
        });
      const answer = await post("/accounts", { code: "ABCD1234" });
      assert.equal(answer.status, 404);
      assert.equal(answer.body.error, "code_not_found");
      // A large answer goes out in pieces, through the encryption as through plain HTTP.
      const created = await post("/new", { name: "x", adminName: "x", pin: "1234" });
      const notes = "ن".repeat(120 * 1024);
      const members = ["m1", "m2", "m3"].map((id) => ({ id, name: "عضو", classId: "", notes }));
      const pushed = await post("/sync", {
        token: created.body.token,
        deviceId: "d1",
        cursor: 0,
        changes: members.map((data) => ({ coll: "members", rid: data.id, data })),
      });
      assert.equal(pushed.status, 200);
      const pulled = await post("/sync", { token: created.body.token, deviceId: "d1", cursor: 0 });
      assert.equal(pulled.status, 200);
      assert.deepEqual(
        pulled.body.changes.map((row) => row.data).sort((a, b) => a.id.localeCompare(b.id)),
        members,
      );
    } finally {
      await stopProcess(child, { ms: 10000 });
    }
  },
);

test(
  "a certificate or key that cannot be used is named with the reason, and the server does not start",
  { skip: BACKEND !== "sqlite" && "the transport does not depend on the backend" },
  () => {
    const dir = tempFolder("server-test");
    const [cert, key] = certificateIn(dir, "one");
    const [, otherKey] = certificateIn(dir, "two");
    writeFileSync(join(dir, "junk.pem"), "not a certificate\n");
    for (const [tlsCert, tlsKey, expected] of [
      [join(dir, "missing.pem"), key, /TLS certificate chain \S+missing\.pem: no such file/],
      [join(dir, "junk.pem"), key, /TLS certificate chain \S+junk\.pem: not a PEM file/],
      [cert, join(dir, "missing.pem"), /TLS private key \S+missing\.pem: no such file/],
      [cert, otherKey, /TLS private key \S+two-key\.pem: .*mismatch/],
    ]) {
      const result = spawnSync(
        SERVER,
        [
          "--listen",
          "127.0.0.1:0",
          "--db",
          `sqlite:${join(dir, "db.sqlite")}`,
          "--tls-cert",
          tlsCert,
          "--tls-key",
          tlsKey,
        ],
        { encoding: "utf8", timeout: 10000 },
      );
      assert.equal(result.status, 1, result.stderr);
      assert.match(result.stderr, expected);
    }
  },
);
