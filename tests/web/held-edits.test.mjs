// A servant's edit that the server refuses reaches the leaders' held list beside the server's
// version; the servant is told which record and why; records that left his reach leave his phone
// once the server confirmed it held their changes; and a full list keeps them on the phone.
import { test } from "node:test";
import assert from "node:assert/strict";
import {
  api,
  backOnline,
  edit,
  fx,
  local,
  loggedIn,
  newAccount,
  newService,
  quiet,
  serverRecords,
  syncRun,
  toastText,
  useWorld,
} from "./devices.mjs";
import { waitFor } from "../helpers.mjs";

const world = useWorld();

async function moveAccount(service, name, classId) {
  const { accounts } = await api(world.server, "/account/list", { token: service.token });
  const account = accounts.find((a) => a.name === name);
  const saved = await api(world.server, "/account/save", {
    ...account,
    token: service.token,
    classes: classId,
    pin: "",
  });
  assert.equal(saved.ok, true);
}

async function toldOnce(device, text) {
  await device.context.clock.runFor(500);
  await waitFor(async () => (await toastText(device))?.text === text, 5000, `toast ${text}`);
}

async function viewText(device) {
  return device.page.evaluate(() => document.getElementById("view").textContent);
}

test("an offline edit of a member moved away reaches the leader beside the server's version, and the phone lets go of what left its reach", async (t) => {
  const service = await newService(world.server);
  const [own, away, next] = ["فصل يوحنا", "فصل مرقس", "فصل لوقا"].map((name) => fx.cls({ name }));
  const servant = fx.servant({ name: "يوسف", classId: own.id });
  const edited = fx.member({ name: "مينا عادل", classId: own.id, notes: "" });
  const movedToo = fx.member({ name: "كيرلس", classId: own.id });
  const waiting = fx.member({ name: "مارك", classId: next.id });
  const leader = await loggedIn(
    t,
    world,
    service,
    service,
    fx.state({
      classes: [own, away, next],
      servants: [servant],
      members: [edited, movedToo, waiting],
    }),
  );
  assert.equal((await syncRun(leader)).ok, true);
  const login = await newAccount(world.server, service, {
    name: "يوسف",
    classes: own.id,
    servantId: servant.id,
  });
  const phone = await loggedIn(t, world, service, login);
  assert.equal((await syncRun(phone)).ok, true);

  await phone.context.setOffline(true);
  await edit(
    phone,
    (s, id) => (s.members.find((m) => m.id === id).notes = "محتاج زيارة"),
    edited.id,
  );
  await edit(
    leader,
    (s, [ids, to]) => ids.forEach((id) => (s.members.find((m) => m.id === id).classId = to)),
    [[edited.id, movedToo.id], away.id],
  );
  assert.equal((await syncRun(leader)).ok, true);
  await moveAccount(service, "يوسف", next.id);
  await backOnline(phone);
  assert.equal((await syncRun(phone)).ok, true);

  await toldOnce(phone, "تعديلك على المخدوم «مينا عادل» اتبعت للأمين يراجعه، لأنه مبقاش في فصولك");
  const { state } = await local(phone);
  assert.deepEqual(
    state.members.map((m) => m.name),
    ["مارك"],
    "the two members that left his reach are gone from his phone",
  );
  await phone.page.evaluate(() => torvane.names.route("members"));
  const roster = await viewText(phone);
  assert.ok(roster.includes("مارك"));
  assert.ok(!roster.includes("مينا عادل") && !roster.includes("كيرلس"));

  // The leader sees the servant's edit beside the server's version and takes it in.
  assert.equal((await syncRun(leader)).ok, true);
  await leader.page.evaluate(() => torvane.names.route("servants"));
  await quiet(leader);
  const card = await leader.page.textContent('#heldCard .item[data-kind="edit"]');
  assert.match(card, /مخدوم: مينا عادل/);
  assert.match(card, /تعديل من يوسف — مبقاش في فصوله/);
  assert.match(card, /ملاحظات: «محتاج زيارة» — على السيرفر: «فاضي»/);
  await leader.page.click('#heldCard [data-act="heldTake"]');
  await quiet(leader);
  assert.equal(await leader.page.$("#heldCard"), null);
  assert.equal((await syncRun(leader)).ok, true);
  const held = await serverRecords(world.server, service.token);
  assert.deepEqual(
    held.members.get(edited.id),
    { ...edited, classId: away.id, notes: "محتاج زيارة" },
    "the servant's notes, and the leader's move kept",
  );
  assert.deepEqual(leader.errors, []);
  assert.deepEqual(phone.errors, []);
});

test("with the leaders' list full, the refused record stays on the phone and goes once there is room", async (t) => {
  const service = await newService(world.server);
  const own = fx.cls({ name: "فصل" });
  const leader = await loggedIn(t, world, service, service, fx.state({ classes: [own] }));
  assert.equal((await syncRun(leader)).ok, true);
  // Four other servants fill the list, each with the 25 entries one account may hold there.
  for (const name of ["بيشوي", "مينا", "كيرلس", "أبانوب"]) {
    const other = await newAccount(world.server, service, { name, classes: own.id });
    const visitors = Array.from({ length: 25 }, (_, i) =>
      fx.donation({ no: `R-${500 + i}`, donor: "زائر", memberId: "" }),
    );
    const filled = await api(world.server, "/sync", {
      token: other.token,
      cursor: 0,
      changes: visitors.map((data) => ({ coll: "donations", rid: data.id, data })),
    });
    assert.equal(filled.rejected, 25);
  }

  const login = await newAccount(world.server, service, { name: "يوسف", classes: own.id });
  const phone = await loggedIn(t, world, service, login);
  assert.equal((await syncRun(phone)).ok, true);
  const gift = fx.donation({ no: "R-900", donor: "زائر تاني", memberId: "" });
  await edit(phone, (s, d) => s.donations.push(d), gift);
  assert.equal((await syncRun(phone)).rejected, 1);
  const amount = await phone.page.evaluate((a) => torvane.names.money(a), gift.amount);
  await toldOnce(
    phone,
    `التبرع «زائر تاني · ${amount}» فضل على الجهاز بس، لأن قايمة المراجعة عند الأمين مليانة`,
  );
  assert.ok((await local(phone)).state.donations.some((d) => d.id === gift.id));

  assert.equal((await syncRun(leader)).ok, true);
  await leader.page.evaluate(() => torvane.names.route("servants"));
  await quiet(leader);
  assert.match(await leader.page.textContent("#heldCard .held-full"), /القايمة مليانة/);

  leader.answerDialogs.push(true);
  await leader.page.click('#heldCard [data-act="heldDrop"]');
  await quiet(leader);
  assert.equal((await syncRun(phone)).rejected, 1, "sent again at the next run");
  assert.equal(
    (await local(phone)).state.donations.some((d) => d.id === gift.id),
    false,
    "held now, it leaves the phone",
  );
  assert.equal((await syncRun(leader)).ok, true);
  await leader.page.evaluate(() => torvane.names.render());
  assert.match(await leader.page.textContent("#heldCard"), /زائر تاني/);
});
