// A service with many devices in all three roles, as the fault tests and the soak run drive it.
// Each device keeps what it pulled (its state, built only from answers), the changes it has not
// had accepted yet (sent again in its next round, as the web app does), and every change the
// server answered as accepted (the last accepted value of each record and mark). Its changes stay
// inside its scope and touch only records and marks of its own (see nextChanges), so that each
// can be looked for afterwards; rows it sends that change nothing (a row sent again, a row its
// role refuses) touch only records nobody changes.
//
// What a device pushes each round is its kind's:
//   writer   its own members and their marks (ownChanges);
//   adder    one new member of its classes, which nobody writes again (so a row a device missed
//            stays missing);
//   resend   a member the server already holds, exactly as held, as the web app sends again a
//            row whose answer it lost;
//   refused  rows its role refuses (refusedRows): nothing of them is stored, except the new record
//            of every fourth round, which is kept aside for a leader;
//   mixed    a row sent again and refused rows, and every third round its own changes too.
//
// `post(path, body)` is the caller's: it yields the parsed answer of a 200, and throws otherwise
// (a lost connection, a refusal, a server that is down).

export const SUNDAY = "مدارس أحد";
const PIN = "1234";

const classId = (stage, index) => `cl-${stage}-${index}`;
export const meetingOf = (cls) => `mt-${cls}`;
const keyOf = (row) => `${row.coll}/${row.rid}`;
// A member of the first push; nobody changes these afterwards.
const seedMember = (cls, index) => ({
  id: `m-${cls}-${index}`,
  name: `عضو ${index}`,
  classId: cls,
  notes: "",
});

export const KINDS = ["writer", "adder", "resend", "refused", "mixed"];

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
// `devices` ({ admin, stage, servant }) devices of each role, logged in, spread over the accounts:
// a count of writers, or the count of each kind ({ writer: 2, resend: 1 }). A leader may do
// everything, so it has no refused kind; a refused or mixed device needs two stages and two
// members per class.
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
        const data = seedMember(id, m);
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
  for (const [role, wanted] of Object.entries(devices)) {
    const kinds = typeof wanted === "number" ? { writer: wanted } : wanted;
    let d = 0;
    for (const [kind, count] of Object.entries(kinds)) {
      if (!KINDS.includes(kind)) throw new Error(`no device kind ${kind}`);
      if (kind === "refused" && role === "admin" && count > 0)
        throw new Error("a leader's rows are never refused");
      for (let k = 0; k < count; k += 1, d += 1) {
        const account = accounts[role][d % accounts[role].length];
        fleet.push({
          role,
          kind,
          id: `dev-${role}-${d}`,
          slot: d,
          account,
          // A class of another stage, outside the account's classes.
          outside: classes.find(
            (cls) => cls.stage !== classes.find((own) => own.id === account.classes[0]).stage,
          ),
          token: null,
          // A session of the same account on another device, for fullPull.
          checkToken: null,
          code: created.code,
          cursor: 0,
          rounds: 0,
          state: new Map(),
          pending: [],
          accepted: new Map(),
          // The keys of the rows it sends that its role refuses, and how many were refused.
          refusable: new Set(),
          refused: 0,
        });
      }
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

function apply(device, rows) {
  for (const row of rows) {
    if (row.del) device.state.delete(keyOf(row));
    else device.state.set(keyOf(row), row.data);
  }
}

const MARKS = ["p", "a", "e"];

// The next round's rows, as the device's kind makes them.
export function nextChanges(device, owned = 4) {
  const round = device.rounds;
  device.rounds += 1;
  switch (device.kind) {
    case "adder":
      return [newMember(device, round)];
    case "resend":
      return [resentRow(device)];
    case "refused":
      return refusedRows(device, round);
    case "mixed":
      return [
        resentRow(device),
        ...refusedRows(device, round),
        ...(round % 3 === 0 ? ownChanges(device, round / 3, owned) : []),
      ];
    default:
      return ownChanges(device, round, owned);
  }
}

function newMember(device, round) {
  const classes = device.account.classes;
  const data = {
    id: `m-${device.id}-added-${round}`,
    name: `عضو ${device.id} ${round}`,
    classId: classes[(device.slot + round) % classes.length],
    notes: "",
  };
  return { coll: "members", rid: data.id, data };
}

// A member of its first class as the server holds it.
function resentRow(device) {
  const data = seedMember(device.account.classes[0], 0);
  return { coll: "members", rid: data.id, data };
}

// An edit of a member outside the account's classes and the deletion of a member of its own class
// (only a leader deletes members); every fourth round also a new class of another stage, which
// the server keeps aside for a leader (so that push writes something).
function refusedRows(device, round) {
  if (device.role === "admin") return [];
  const { outside } = device;
  const rows = [
    {
      coll: "members",
      rid: seedMember(outside.id, 1).id,
      data: { ...seedMember(outside.id, 1), notes: `من ${device.id}` },
    },
    { coll: "members", rid: seedMember(device.account.classes[0], 1).id, del: 1 },
  ];
  if (round % 4 === 0) {
    const id = `cl-new-${device.id}`;
    rows.push({
      coll: "classes",
      rid: id,
      data: { id, name: `فصل ${device.id}`, stage: outside.stage },
    });
  }
  for (const row of rows) device.refusable.add(keyOf(row));
  return rows;
}

// The first round adds the device's own members (a few, in its classes); every round then
// changes one of them and its mark in its class's meeting (sent with `marks`, so that only that
// mark changes), and every tenth round adds one more member, unmarked. Nobody else writes these,
// so the server's final copy of each must be the device's last accepted one.
function ownChanges(device, round, owned) {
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
      const refused = new Set((answer.refused ?? []).map(keyOf));
      const wrong = sent.filter(
        (row) => refused.has(keyOf(row)) !== device.refusable.has(keyOf(row)),
      );
      const refusedCount = sent.filter((row) => refused.has(keyOf(row))).length;
      if (wrong.length || answer.rejected !== refusedCount)
        throw new Error(
          `${device.id}: in-scope changes refused or refusable ones taken: ` +
            `${JSON.stringify(wrong.map(keyOf))}, refused ${JSON.stringify(answer.refused)}`,
        );
      device.refused += refusedCount;
      for (const row of sent) {
        if (refused.has(keyOf(row))) continue;
        if (row.marks)
          device.accepted.set(`${keyOf(row)}#${row.marks[0]}`, row.data.att[row.marks[0]]);
        else device.accepted.set(keyOf(row), row.data);
      }
      device.pending = device.pending.slice(sent.length);
    }
    apply(device, answer.changes);
    if (answer.rev) device.cursor = answer.rev;
    if (!answer.more) break;
  }
  return times;
}

// A fresh full pull from 0 by the device's account, on a device of its own (a token serves one
// device): every row as it came, in order.
export async function fullPull(post, device) {
  if (!device.checkToken) {
    const login = await patiently(post, "/login", {
      code: device.code,
      accountId: device.account.id,
      pin: PIN,
      deviceId: `${device.id}-check`,
    });
    device.checkToken = login.token;
  }
  const rows = [];
  let cursor = 0;
  for (let round = 0; round < 100000; round += 1) {
    const answer = await post("/sync", {
      token: device.checkToken,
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
// differs from a fresh full pull of their account (not converged), with the rows of that pull each
// such device lacks or holds in another version (missed). Each device should have made one last
// round first.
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
  const missed = [];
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
    const lacking = [...wanted].filter((entry) => !held.has(entry)).length;
    if (lacking)
      missed.push({ device: device.id, kind: device.kind, rows: lacking, of: wanted.size });
  }
  return { accepted, records: records.size, lost, duplicated, notConverged, missed };
}
