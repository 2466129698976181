// Work typed offline under an account that was stopped before it went out is never stranded: the
// next account of the service that logs in on that phone sends it as its own when both accounts
// belong to the same servant record, and otherwise it reaches the leaders' held list under the
// stopped account's name.
import { test } from "node:test";
import assert from "node:assert/strict";
import {
  api,
  fx,
  leaderAndServantOf,
  local,
  logInOnline,
  quiet,
  serverRecords,
  useWorld,
} from "./devices.mjs";

const world = useWorld();

// A login, then the offer of the stranded work and the run that sends what became its own.
async function logIn(device, accountId, pin) {
  await logInOnline(device, accountId, pin);
  for (let i = 0; i < 2; i += 1) await quiet(device);
}

// The held list as a leader's device receives it.
async function heldList(service) {
  const answer = await api(world.server, "/sync", {
    token: service.token,
    cursor: 0,
    listsSince: 0,
    changes: [],
  });
  assert.equal(answer.ok, true);
  return answer.held || [];
}

const nextLogins = [
  {
    what: "her new account, tied to her servant record, sends it as its work",
    newAccount: ({ servantRecord, cls }) => ({
      name: "يوسف",
      classes: cls.id,
      servantId: servantRecord.id,
    }),
    sentAsHers: true,
  },
  {
    what: "another servant's account on that phone sends none of it: it waits for the leaders under her name",
    newAccount: ({ cls, other }) => ({ name: "مرقس", classes: cls.id, servantId: other.id }),
    sentAsHers: false,
  },
];

for (const next of nextLogins) {
  test(`a stopped account's offline work: ${next.what}`, async (t) => {
    const { service, leader, phone, one, meeting } = await leaderAndServantOf(t, world);
    const leaderState = (await local(leader)).state;
    const servantRecord = leaderState.servants[0];
    const cls = leaderState.classes[0];
    const other = fx.servant({ name: "مرقس", classId: cls.id });
    await leader.page.evaluate((s) => {
      torvane.names.state.servants.push(s);
      torvane.names.save();
    }, other);
    assert.equal((await leader.page.evaluate(() => torvane.names.syncNow())).ok, true);
    const stopped = (await local(phone)).session;

    // Offline, she adds a member and marks a girl absent.
    await phone.context.setOffline(true);
    const added = fx.member({ name: "مارينا", classId: cls.id });
    await phone.page.evaluate(
      ([member, meetingId, absent]) => {
        torvane.names.state.members.push(member);
        const mt = torvane.names.state.meetings.find((m) => m.id === meetingId);
        mt.att[absent] = "a";
        torvane.names.save();
        torvane.names.flushMarkSave();
      },
      [added, meeting.id, one.id],
    );
    // The leader stops her account and makes a new one.
    const stop = await api(world.server, "/account/delete", {
      token: service.token,
      accountId: stopped.accountId,
    });
    assert.equal(stop.ok, true);
    const fields = next.newAccount({ servantRecord, cls, other });
    const made = await api(world.server, "/account/save", {
      token: service.token,
      id: "",
      role: "servant",
      stage: "",
      pin: "9753",
      ...fields,
    });
    assert.equal(made.ok, true, JSON.stringify(made));

    // Back online, the phone learns that her session ended (or she logs out herself).
    await phone.context.setOffline(false);
    await quiet(phone);
    await quiet(phone);
    await phone.page.evaluate(() => torvane.names.session && torvane.names.logout());
    await phone.page.evaluate(() => torvane.names.refreshNames("test"));
    await quiet(phone);
    await logIn(phone, made.account.id, "9753");

    const onServer = await serverRecords(world.server, service.token);
    const held = await heldList(service);
    if (next.sentAsHers) {
      assert.ok(onServer.members.has(added.id), "the member reached the server");
      assert.equal(onServer.meetings.get(meeting.id).att[one.id], "a", "and the mark");
      assert.deepEqual(held, [], "nothing waits for the leaders");
    } else {
      assert.equal(onServer.members.has(added.id), false, "nobody pushed it as his own");
      assert.equal(onServer.meetings.get(meeting.id).att[one.id], undefined);
      const names = held.map((h) => [h.coll, h.rid, h.by]);
      assert.deepEqual(
        names.sort(),
        [
          ["meetings", meeting.id, stopped.name],
          ["members", added.id, stopped.name],
        ].sort(),
        JSON.stringify(held),
      );
      const mark = held.find((h) => h.coll === "meetings");
      assert.equal(mark.data.att[one.id], "a", "the held meeting carries her mark");
    }
    const stash = await phone.page.evaluate(() => torvane.names.readStash());
    assert.equal(stash[stopped.accountId], undefined, "nothing is left in the stash");
    assert.deepEqual(phone.errors, []);
  });
}
