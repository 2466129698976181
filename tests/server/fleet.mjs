// A service with many devices in all three roles, as the fault tests and the soak run drive it.
// Each device keeps what it pulled (its state, built only from answers), the changes it has not
// had accepted yet (sent again in its next round, as the web app does), and every change the
// server answered as accepted (the last accepted value of each record and mark). Its changes stay
// inside its scope and touch only records and marks of its own (see nextChanges), so that each
// can be looked for afterwards.
//
// `post(path, body)` is the caller's: it yields the parsed answer of a 200, and throws otherwise
// (a lost connection, a refusal, a server that is down).

export const SUNDAY = "مدارس أحد";
const PIN = "1234";

const classId = (stage, index) => `cl-${stage}-${index}`;
export const meetingOf = (cls) => `mt-${cls}`;

// Logins and the first service find the PIN hashing places full at times: tried again shortly.
async function patiently(post, path, body) {
  for (let attempt = 0; ; attempt += 1) {
    try {
      return await post(path, body);
    } catch (error) {
      if (attempt >= 200 || !/busy/.test(String(error.message))) throw error;
      await new Promise((resolve) => setTimeout(resolve, 25 + Math.random() * 50));
    }
  }
}

// The service: `stages` stages of `classesPerStage` classes, `membersPerClass` members and one
// meeting per class; leader, stage-leader (one per stage) and servant (one per class) accounts;
// `devices` ({ admin, stage, servant }) devices of each role, logged in, spread over the accounts.
export async function prepareFleet(
  post,
  {
    stages = 2,
    classesPerStage = 3,
    membersPerClass = 10,
    devices = { admin: 2, stage: 4, servant: 6 },
  } = {},
) {
  const created = await patiently(post, "/new", {
    name: "خدمة الاختبار",
    adminName: "الأمين",
    pin: PIN,
  });
  const stageNames = Array.from({ length: stages }, (_, s) => `مرحلة ${s + 1}`);
  const classes = [];
  const rows = [];
  stageNames.forEach((stage, s) => {
    for (let c = 0; c < classesPerStage; c += 1) {
      const id = classId(s, c);
      classes.push({ id, stage });
      rows.push({ coll: "classes", rid: id, data: { id, name: `فصل ${s}-${c}`, stage } });
      for (let m = 0; m < membersPerClass; m += 1) {
        const data = { id: `m-${id}-${m}`, name: `عضو ${m}`, classId: id, notes: "" };
        rows.push({ coll: "members", rid: data.id, data });
      }
      const meeting = { id: meetingOf(id), type: SUNDAY, groupId: id, date: "2026-12-27", att: {} };
      rows.push({ coll: "meetings", rid: meeting.id, data: meeting });
    }
  });
  await post("/sync", {
    token: created.token,
    deviceId: "seed",
    label: "seed",
    cursor: 0,
    changes: rows,
  });

  const saveAccount = async (fields) =>
    (
      await patiently(post, "/account/save", {
        token: created.token,
        id: "",
        stage: "",
        classes: [],
        servantId: "",
        pin: PIN,
        ...fields,
      })
    ).account.id;
  const accounts = {
    admin: [{ id: created.account.id, classes: classes.map((c) => c.id) }],
    stage: [],
    servant: [],
  };
  for (const stage of stageNames) {
    const id = await saveAccount({ name: `أمين ${stage}`, role: "stage", stage });
    accounts.stage.push({ id, classes: classes.filter((c) => c.stage === stage).map((c) => c.id) });
  }
  for (const cls of classes) {
    const id = await saveAccount({ name: `خادم ${cls.id}`, role: "servant", classes: [cls.id] });
    accounts.servant.push({ id, classes: [cls.id] });
  }

  const fleet = [];
  for (const [role, count] of Object.entries(devices)) {
    for (let d = 0; d < count; d += 1) {
      const account = accounts[role][d % accounts[role].length];
      fleet.push({
        role,
        id: `dev-${role}-${d}`,
        slot: d,
        account,
        token: null,
        cursor: 0,
        rounds: 0,
        state: new Map(),
        pending: [],
        accepted: new Map(),
      });
    }
  }
  // A few at a time: every login runs a PIN hash.
  for (let at = 0; at < fleet.length; at += 8) {
    await Promise.all(
      fleet.slice(at, at + 8).map(async (device) => {
        const login = await patiently(post, "/login", {
          code: created.code,
          accountId: device.account.id,
          pin: PIN,
          deviceId: device.id,
        });
        device.token = login.token;
      }),
    );
  }
  return { code: created.code, classes, accounts, devices: fleet };
}

const keyOf = (row) => `${row.coll}/${row.rid}`;

function apply(device, rows) {
  for (const row of rows) {
    if (row.del) device.state.delete(keyOf(row));
    else device.state.set(keyOf(row), row.data);
  }
}

const MARKS = ["p", "a", "e"];

// The next round's own changes. The first round adds the device's own members (a few, in its
// classes); every round then changes one of them and its mark in its class's meeting (sent with
// `marks`, so that only that mark changes), and every tenth round adds one more member, unmarked. Nobody
// else writes these, so the server's final copy of each must be the device's last accepted one.
export function nextChanges(device, owned = 4) {
  const round = device.rounds;
  device.rounds += 1;
  const classes = device.account.classes;
  const memberIn = (suffix, index) => ({
    id: `m-${device.id}-${suffix}`,
    name: `عضو ${device.id} ${suffix}`,
    classId: classes[(device.slot + index) % classes.length],
    notes: `round ${round}`,
  });
  const marked = [];
  if (round === 0)
    for (let index = 0; index < owned; index += 1) marked.push(memberIn(index, index));
  else marked.push(memberIn(round % owned, round % owned));
  const rows = [];
  // A new member is not marked, so that a meeting's marks stay as many as a class has members.
  if (round > 0 && round % 10 === 0) {
    const added = memberIn(`new-${round}`, round);
    rows.push({ coll: "members", rid: added.id, data: added });
  }
  for (const member of marked) {
    rows.push({ coll: "members", rid: member.id, data: member });
    const meetingId = meetingOf(member.classId);
    const held = device.state.get(`meetings/${meetingId}`);
    const meeting = {
      id: meetingId,
      type: SUNDAY,
      groupId: member.classId,
      date: "2026-12-27",
      ...held,
      att: { ...(held?.att ?? {}), [member.id]: MARKS[round % MARKS.length] },
    };
    rows.push({ coll: "meetings", rid: meetingId, data: meeting, marks: [member.id] });
  }
  return rows;
}

// One sync run as the web app makes it: the push of everything not yet accepted, then pulls while
// the server says more. Throws when a request fails; the changes stay pending for the next run.
// Yields the milliseconds of each request.
export async function syncRound(post, device, changes = []) {
  device.pending.push(...changes);
  const sent = device.pending;
  const times = [];
  for (let round = 0; round < 1000; round += 1) {
    const started = performance.now();
    const answer = await post("/sync", {
      token: device.token,
      deviceId: device.id,
      label: "fleet",
      cursor: device.cursor,
      changes: round === 0 ? sent : [],
    });
    times.push(performance.now() - started);
    if (round === 0) {
      if (answer.rejected || answer.refused?.length)
        throw new Error(
          `${device.id}: in-scope changes refused: ${JSON.stringify(answer.refused)}`,
        );
      for (const row of sent) {
        if (row.coll === "members") device.accepted.set(keyOf(row), row.data);
        else device.accepted.set(`${keyOf(row)}#${row.marks[0]}`, row.data.att[row.marks[0]]);
      }
      device.pending = device.pending.slice(sent.length);
    }
    apply(device, answer.changes);
    if (answer.rev) device.cursor = answer.rev;
    if (!answer.more) break;
  }
  return times;
}

// A fresh full pull from 0 under a device's token: every row as it came, in order.
export async function fullPull(post, device) {
  const rows = [];
  let cursor = 0;
  for (let round = 0; round < 100000; round += 1) {
    const answer = await post("/sync", {
      token: device.token,
      deviceId: `${device.id}-check`,
      label: "check",
      cursor,
      changes: [],
    });
    rows.push(...answer.changes);
    if (answer.rev) cursor = answer.rev;
    if (!answer.more) break;
  }
  return rows;
}

const asSet = (state) => new Set([...state].map(([key, data]) => `${key} ${JSON.stringify(data)}`));

// What the fleet's records say after the run, against what the server answered: changes accepted
// but absent (lost), records that a full pull lists twice (duplicated), and devices whose state
// differs from a fresh full pull of their account (not converged). Each device should have made
// one last round first.
export async function checkFleet(post, fleet) {
  const leader = fleet.devices.find((device) => device.role === "admin");
  const everything = await fullPull(post, leader);
  const seen = new Map();
  for (const row of everything) seen.set(keyOf(row), (seen.get(keyOf(row)) ?? 0) + 1);
  const duplicated = [...seen].filter(([, count]) => count > 1).map(([key]) => key);
  const records = new Map(
    everything.filter((row) => !row.del).map((row) => [keyOf(row), row.data]),
  );

  const lost = [];
  let accepted = 0;
  for (const device of fleet.devices) {
    for (const [key, value] of device.accepted) {
      accepted += 1;
      const [recordKey, mark] = key.split("#");
      const held = records.get(recordKey);
      const present = mark
        ? held?.att?.[mark] === value
        : JSON.stringify(held) === JSON.stringify(value);
      if (!present) lost.push(`${device.id}: ${key}`);
    }
  }

  const notConverged = [];
  const pulls = new Map();
  for (const device of fleet.devices) {
    const account = device.account.id;
    if (!pulls.has(account)) {
      const state = new Map();
      for (const row of await fullPull(post, device)) {
        if (row.del) state.delete(keyOf(row));
        else state.set(keyOf(row), row.data);
      }
      pulls.set(account, asSet(state));
    }
    const wanted = pulls.get(account);
    const held = asSet(device.state);
    const differ = held.size !== wanted.size || [...held].some((entry) => !wanted.has(entry));
    if (differ) notConverged.push(device.id);
  }
  return { accepted, records: records.size, lost, duplicated, notConverged };
}
