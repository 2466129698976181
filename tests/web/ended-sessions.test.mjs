// A device whose session the server ended: it says why in one sentence and opens the login for
// that account, and its unsent work goes out with the next login. A device signed out, or of a
// stopped account, also removes the service's records; offline PIN tries are limited.
import { test } from "node:test";
import assert from "node:assert/strict";
import {
  api,
  fx,
  leaderAndServantOf,
  local,
  logInOnline,
  quiet,
  reload,
  serverRecords,
  untilClocked,
  useWorld,
} from "./devices.mjs";

const world = useWorld();

const errLine = (device) =>
  device.page.evaluate(() => (document.querySelector(".auth-err") || {}).textContent || "");

const endings = [
  {
    what: "a PIN the leader changed",
    end: async ({ service, servant }) =>
      api(world.server, "/account/save", {
        token: service.token,
        id: servant.id,
        name: servant.name,
        role: "servant",
        classes: servant.classes[0],
        servantId: servant.servantId,
        pin: "2468",
      }),
    sentence: "الرقم السري اتغير — ادخل تاني",
    pinAfter: "2468",
    recordsStay: true,
  },
  {
    what: "a device the leader signed out",
    end: async ({ service, servant, deviceId }) =>
      api(world.server, "/device/revoke", {
        token: service.token,
        accountId: servant.id,
        deviceId,
      }),
    sentence: "الجهاز ده اتشال من الحسابات",
    pinAfter: "1357",
    recordsStay: false,
  },
  {
    what: "a stopped account",
    end: async ({ service, servant }) =>
      api(world.server, "/account/delete", { token: service.token, accountId: servant.id }),
    sentence: "الحساب ده اتوقف",
    pinAfter: null,
    recordsStay: false,
  },
  {
    what: "a token ended without a reason (an older server)",
    end: async ({ token }) => api(world.server, "/leave", { tokens: [token] }),
    sentence: "الدخول على الجهاز ده انتهى — ادخل تاني",
    pinAfter: "1357",
    recordsStay: true,
  },
];

for (const ending of endings) {
  test(`${ending.what}: the device says so, opens the login for the account and keeps its unsent work`, async (t) => {
    const { service, leader, phone, one } = await leaderAndServantOf(t, world);
    const { session } = await local(phone);
    const servantRecord = (await local(leader)).state.servants[0];
    const servant = { ...session, id: session.accountId, servantId: servantRecord.id };
    // Logged in on the phone itself, so its session is that device's.
    await phone.page.evaluate(() => torvane.names.logout());
    await logInOnline(phone, servant.id, "1357");
    const { cfg } = await local(phone);
    // Typed offline, never sent.
    await phone.context.setOffline(true);
    const added = fx.member({ name: "مارينا", classId: servant.classes[0] });
    await phone.page.evaluate((member) => {
      torvane.names.state.members.push(member);
      torvane.names.save();
    }, added);
    const ended = await ending.end({ service, servant, deviceId: cfg.deviceId, token: cfg.token });
    assert.equal(ended.ok, true, JSON.stringify(ended));

    await phone.context.setOffline(false); // its online event starts a run
    await untilClocked(phone, () => !torvane.session);
    await quiet(phone);
    assert.equal(await errLine(phone), ending.sentence);
    assert.equal(
      await phone.page.evaluate(() => torvane.names.st.accId),
      servant.id,
      "the login is his",
    );
    assert.ok(await phone.page.$('[data-act="lpin"]'), "the keypad is on screen");
    const after = await local(phone);
    assert.equal(after.cfg.token, "");
    const holds = after.state.members.map((m) => m.id);
    if (ending.recordsStay) {
      assert.ok(holds.includes(added.id) && holds.includes(one.id), "the records stay");
    } else {
      assert.deepEqual(holds, [], "the service's records left the device");
      assert.equal(after.off[servant.id], undefined, "only an online login opens it again");
      const kept = await phone.page.evaluate(() => torvane.names.readStash());
      assert.ok(
        kept[servant.id].rows.some((row) => row.rid === added.id),
        "the unsent member waits for the next login",
      );
    }

    if (ending.pinAfter) {
      await logInOnline(phone, servant.id, ending.pinAfter);
      const onServer = await serverRecords(world.server, service.token);
      assert.ok(onServer.members.has(added.id), "the unsent member went out with the next login");
      const back = (await local(phone)).state.members.map((m) => m.id);
      assert.ok(back.includes(one.id) && back.includes(added.id), "and the records came back");
    }
    assert.deepEqual(phone.errors, []);
  });
}

test("offline PIN tries are limited: after ten wrong ones the wait doubles, kept over a reload", async (t) => {
  const { phone } = await leaderAndServantOf(t, world);
  const accountId = await phone.page.evaluate(() => torvane.names.session.accountId);
  await phone.page.evaluate((id) => torvane.names.rememberPin(id, "1357"), accountId);
  await phone.context.setOffline(true);
  await phone.page.evaluate(() => torvane.names.logout());
  const tryPin = async (pin) => {
    await phone.page.evaluate(
      ([id, digits]) => {
        torvane.names.st.accId = id;
        return torvane.names.offlineLogin(id, digits);
      },
      [accountId, pin],
    );
    return phone.page.evaluate(() => ({ err: torvane.names.st.err, in: !!torvane.names.session }));
  };
  for (let i = 1; i < 10; i += 1)
    assert.deepEqual(await tryPin("0000"), { err: "الرقم السري غلط", in: false }, `try ${i}`);
  const waitText = (minutes) => `محاولات غلط كتير — جرب تاني بعد ${minutes} دقيقة`;
  assert.deepEqual(await tryPin("0000"), { err: waitText(1), in: false }, "the tenth");
  assert.deepEqual(
    await tryPin("1357"),
    { err: waitText(1), in: false },
    "even the right PIN waits",
  );
  // The window closed and opened again (a reload needs the network).
  await phone.context.setOffline(false);
  await reload(phone);
  await phone.context.setOffline(true);
  assert.deepEqual(await tryPin("1357"), { err: waitText(1), in: false }, "kept over a reload");
  await phone.context.clock.runFor(61000);
  assert.deepEqual(await tryPin("0000"), { err: waitText(2), in: false }, "the next wait doubles");
  await phone.context.clock.runFor(121000);
  assert.deepEqual(await tryPin("1357"), { err: "", in: true }, "the right PIN after the wait");
  await phone.page.evaluate(() => torvane.names.logout());
  assert.deepEqual(await tryPin("0000"), { err: "الرقم السري غلط", in: false }, "counted anew");
  assert.deepEqual(phone.errors, []);
});
