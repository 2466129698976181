// Two server processes on one database, several services at once: devices of every service push
// through both processes, so each process's writes of different services interleave with the
// other's. Every push is answered (no write lost to a lock cycle between the processes), and a
// fresh device of each service then holds every record with its newest version.
import { test, describe, before, after } from "node:test";
import assert from "node:assert/strict";
import { startServer, newDatabase, ok, deviceToken, pullAll, uniqueId } from "./harness.mjs";

const SERVICES = 6;
const DEVICES_PER_SERVICE = 4;
const ROUNDS = 12;

describe("two server processes and several services on one database", () => {
  let servers;
  before(async () => {
    const database = newDatabase();
    // One after the other, so that the second finds the schema made.
    const first = await startServer({ database, args: ["--threads", "8"] });
    const second = await startServer({ database, args: ["--threads", "8"] });
    servers = [first, second];
  });
  after(async () => {
    await Promise.all(servers.map((server) => server?.stop()));
  });

  test("every push of every service is answered and every record arrives", async () => {
    const services = [];
    for (let s = 0; s < SERVICES; s += 1) {
      const created = await ok(servers[0], "/new", {
        name: `خدمة ${s}`,
        adminName: "أمين",
        pin: "1234",
      });
      const devices = [];
      for (let d = 0; d < DEVICES_PER_SERVICE; d += 1) {
        const id = `s${s}-d${d}`;
        devices.push({ id, token: await deviceToken(servers[0], created.token, id) });
      }
      services.push({ created, devices, written: new Map() });
    }

    const failures = [];
    // Each round goes through the other process than the last, and devices of one service start
    // on different ones, so both processes write every service at once.
    const device = async (service, d) => {
      const { id, token } = service.devices[d];
      let cursor = 0;
      for (let round = 0; round < ROUNDS; round += 1) {
        const server = servers[(d + round) % 2];
        const rows = [];
        for (let k = 0; k < 3; k += 1) {
          const data = { id: uniqueId(`${id}-${round}-${k}-`), name: `عضو ${round}`, classId: "" };
          rows.push({ coll: "members", rid: data.id, data });
        }
        const own = [...service.written.values()].filter((data) => data.id.startsWith(`${id}-`));
        if (own.length) {
          const earlier = own[round % own.length];
          rows.push({
            coll: "members",
            rid: earlier.id,
            data: { ...earlier, name: `عدله ${round}` },
          });
        }
        const answer = await server.call("/sync", {
          token,
          deviceId: id,
          label: "جهاز",
          cursor,
          changes: rows,
        });
        if (answer.status !== 200 || answer.body.ok !== true) {
          failures.push(`${id} round ${round}: ${answer.status} ${answer.body.error}`);
          continue;
        }
        assert.equal(answer.body.rejected, 0);
        for (const row of rows) service.written.set(row.rid, row.data);
        cursor = answer.body.rev;
      }
    };
    await Promise.all(
      services.flatMap((service) => service.devices.map((_, d) => device(service, d))),
    );
    assert.deepEqual(failures, [], "every push answered");

    for (const [s, service] of services.entries()) {
      const fresh = await deviceToken(servers[1], service.created.token, `s${s}-fresh`);
      const { state } = await pullAll(servers[1], fresh, `s${s}-fresh`);
      const members = [...state.values()].filter((row) => row.coll === "members" && !row.del);
      assert.equal(members.length, service.written.size, `service ${s}: every record`);
      for (const [rid, data] of service.written)
        assert.deepEqual(state.get(`members/${rid}`)?.data, data, `service ${s}: newest ${rid}`);
    }
  });
});
