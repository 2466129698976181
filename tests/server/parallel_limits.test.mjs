// The failed-PIN and code look-up limits hold exactly when four server processes on one database
// take many guesses at once: no more wrong PINs are checked, and no more codes looked up, than
// the limit allows.
import { test, describe, before, after } from "node:test";
import assert from "node:assert/strict";
import { startServer, newDatabase, serviceWithRoles } from "./harness.mjs";

const PROCESSES = 4;
const GUESSES_PER_PROCESS = 64;

describe("limits under parallel guesses through four processes", () => {
  let servers;
  before(async () => {
    const database = newDatabase();
    servers = [];
    // One after the other, so that they do not race to migrate an empty database. The hashing
    // queue takes every guess, so that none is answered busy instead of checked.
    for (let i = 0; i < PROCESSES; i += 1)
      servers.push(
        await startServer({
          database,
          args: ["--threads", "16", "--trust-proxy", "--hash-queue", "256"],
        }),
      );
  });
  after(async () => {
    await Promise.all(servers.map((server) => server.stop()));
  });

  const guesses = (send) =>
    Promise.all(
      Array.from({ length: PROCESSES * GUESSES_PER_PROCESS }, (_, i) =>
        send(servers[i % PROCESSES], i).then((answer) => answer.body.error || "ok"),
      ),
    );
  const tally = (errors) =>
    errors.reduce((counts, error) => ({ ...counts, [error]: (counts[error] || 0) + 1 }), {});

  test("exactly ten wrong PINs are checked against one account", async (t) => {
    const svc = await serviceWithRoles(servers[0]);
    // Each guess from its own address, so only the account's limit of ten applies.
    const counts = tally(
      await guesses((server, i) =>
        server.call(
          "/login",
          { code: svc.code, accountId: svc.servant.account.id, pin: String(100000 + i) },
          { "x-forwarded-for": `10.20.${i >> 8}.${i & 255}` },
        ),
      ),
    );
    t.diagnostic(
      `wrong PINs checked: ${counts.bad_pin || 0} of ${PROCESSES * GUESSES_PER_PROCESS}`,
    );
    assert.deepEqual(counts, {
      bad_pin: 10,
      too_many_tries: PROCESSES * GUESSES_PER_PROCESS - 10,
    });
  });

  test("exactly thirty missing codes are looked up from one address", async (t) => {
    const counts = tally(
      await guesses((server, i) =>
        server.call(
          "/accounts",
          { code: `QZ${String(i).padStart(6, "0")}` },
          { "x-forwarded-for": "10.21.0.1" },
        ),
      ),
    );
    t.diagnostic(`missing codes looked up: ${counts.code_not_found || 0}`);
    assert.deepEqual(counts, {
      code_not_found: 30,
      too_many_tries: PROCESSES * GUESSES_PER_PROCESS - 30,
    });
  });
});
