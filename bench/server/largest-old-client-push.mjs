// The limits do not lock out today's clients: an older client pushes every unsent record of its
// service in one request. Builds that push for a large service, prints its size and shape against
// the limits, and sends it to a server with the default limits, which must take every row.
//
//   TORVANE_SERVER=build/release/server/torvane-server node bench/server/largest-old-client-push.mjs
import { startServer, post, ok, ONE_ADDRESS_CAPS } from "./support.mjs";

const MIB = 1024 * 1024;
const size = { members: 3000, servants: 150, families: 1200, classes: 60, weeks: 156, marks: 50 };
const uid = (prefix, i) =>
  `${prefix}${(1767000000000 + i).toString(36)}${(i % 1679616).toString(36)}`;

function largeService() {
  const rows = [];
  const add = (coll, data) => rows.push({ coll, rid: data.id, data });
  for (let c = 0; c < size.classes; c += 1)
    add("classes", {
      id: uid("cl", c),
      at: 1767000000000,
      name: `فصل رقم ${c}`,
      stage: "ابتدائي",
      servantIds: [uid("sv", c)],
    });
  for (let s = 0; s < size.servants; s += 1)
    add("servants", {
      id: uid("sv", s),
      at: 1767000000000,
      name: `خادم رقم ${s} بن فلان`,
      phone: "01001234567",
      role: "خادم",
      notes: "",
    });
  for (let f = 0; f < size.families; f += 1)
    add("families", {
      id: uid("fam", f),
      at: 1767000000000,
      name: `أسرة ${f}`,
      day: "الجمعة",
      servantId: uid("sv", f % size.servants),
    });
  for (let m = 0; m < size.members; m += 1)
    add("members", {
      id: uid("m", m),
      at: 1767000000000 + m,
      name: `مخدوم رقم ${m} بن فلان الفلاني`,
      phone: "01001234567",
      gender: "مخدوم",
      birth: "2012-03-04",
      familyId: uid("fam", m % size.families),
      classId: uid("cl", m % size.classes),
      address: "شارع الكنيسة، المنطقة",
      notes: "ملاحظات قصيرة عن المخدوم",
    });
  for (let c = 0; c < size.classes; c += 1)
    for (let w = 0; w < size.weeks; w += 1) {
      const att = {};
      for (let k = 0; k < size.marks; k += 1)
        att[uid("m", (c + k * size.classes) % size.members)] = k % 5 ? "p" : "a";
      add("meetings", {
        id: uid("mt", c * 1000 + w),
        at: 1767000000000,
        type: "مدارس أحد",
        groupId: uid("cl", c),
        date: "2025-01-05",
        att,
      });
    }
  for (let i = 0; i < 4000; i += 1)
    add("followups", {
      id: uid("f", i),
      at: 1767000000000,
      memberId: uid("m", i % size.members),
      state: "open",
      reason: "غياب متكرر",
      notes: "اتصلنا بالأسرة",
      date: "2025-02-01",
    });
  for (let i = 0; i < 6000; i += 1)
    add("donations", {
      id: uid("d", i),
      at: 1767000000000,
      memberId: uid("m", i % size.members),
      amount: 50,
      type: "عشور",
      method: "نقدي",
      receipt: i + 1,
      date: "2025-03-01",
    });
  return rows;
}

function shape(value, into = { values: 0, members: 0, elements: 0, depth: 0 }, depth = 1) {
  into.values += 1;
  into.depth = Math.max(into.depth, depth);
  if (Array.isArray(value)) {
    into.elements = Math.max(into.elements, value.length);
    for (const item of value) shape(item, into, depth + 1);
  } else if (value && typeof value === "object") {
    const keys = Object.keys(value);
    into.members = Math.max(into.members, keys.length);
    for (const key of keys) shape(value[key], into, depth + 1);
  }
  return into;
}

const server = await startServer(["--threads", "4", ...ONE_ADDRESS_CAPS]);
try {
  const created = await ok(server, "/new", { name: "x", adminName: "x", pin: "1234" });
  const rows = largeService();
  const body = { token: created.token, deviceId: "old", label: "old", cursor: 0, changes: rows };
  const text = JSON.stringify(body);
  const bytes = Buffer.byteLength(text);
  const form = shape(body);
  const largest = Math.max(...rows.map((row) => Buffer.byteLength(JSON.stringify(row.data))));
  console.log(
    `a large service's whole push: ${rows.length} rows, ${(bytes / MIB).toFixed(1)} MiB (limit 16 MiB)`,
  );
  console.log(
    `  largest list ${form.elements} elements (limit 250,000), largest object ${form.members} members (limit 20,000)`,
  );
  console.log(
    `  depth ${form.depth} (limit 32), ${form.values} values: one per ${(bytes / form.values).toFixed(1)} bytes (limit one per 8)`,
  );
  console.log(`  largest record ${(largest / 1024).toFixed(1)} KiB (limit 256 KiB)`);
  const answer = await post(server, "/sync", text, { timeout: 300000 });
  console.log(
    `answer: ${answer.status} ok=${answer.body.ok} rejected=${answer.body.rejected} in ${(answer.ms / 1000).toFixed(1)} s`,
  );
} finally {
  await server.stop();
}
