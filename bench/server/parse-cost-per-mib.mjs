// Parsing costs time linear in the body: the worst body shapes the JSON reader meets, at 1 MiB and
// at the largest body the server takes, each posted to /sync with a token that names no one, so the
// answer comes right after the body was read. Prints milliseconds per MiB and what was answered.
//
//   TORVANE_SERVER=build/release/server/torvane-server node bench/server/parse-cost-per-mib.mjs
import { startServer, post, percentile } from "./support.mjs";

const MIB = 1024 * 1024;

// Each shape repeats a piece until the body has the wanted size.
function fill(head, piece, tail, bytes) {
  const parts = [head];
  let size = head.length + tail.length;
  for (let i = 0; size + Buffer.byteLength(piece(i)) + 1 < bytes; i += 1) {
    const text = (i ? "," : "") + piece(i);
    parts.push(text);
    size += Buffer.byteLength(text);
  }
  parts.push(tail);
  return parts.join("");
}

const shapes = {
  "one object, many short keys": (bytes) =>
    fill('{"token":"x","k":{', (i) => `"${i.toString(36)}":0`, "}}", bytes),
  "one object, one key repeated": (bytes) => fill('{"token":"x","k":{', () => '"a":0', "}}", bytes),
  "many objects of many keys": (bytes) =>
    fill('{"token":"x","k":[', (i) => `{"${i % 19000}":${i}}`, "]}", bytes),
  "a list of numbers": (bytes) => fill('{"token":"x","changes":[', () => "0", "]}", bytes),
  "a list of empty objects": (bytes) => fill('{"token":"x","changes":[', () => "{}", "]}", bytes),
  "lists nested to the depth limit": (bytes) =>
    fill('{"token":"x","k":[', () => "[".repeat(30) + "]".repeat(30), "]}", bytes),
  "escaped text": (bytes) =>
    fill('{"token":"x","k":[', () => `"${"\\u00e9\\n".repeat(8000)}"`, "]}", bytes),
  "long floats": (bytes) =>
    fill('{"token":"x","k":[', (i) => `1.234567890123456${i % 10}e+300`, "]}", bytes),
  // Within every limit, so read to the end: one list opened per 8 bytes, the most the value
  // limit lets through.
  "lists padded to the value limit": (bytes) =>
    fill('{"token":"x","k":[', () => "[       ".repeat(15) + "]".repeat(15), "]}", bytes),
  "meetings of 10,000 marks": (bytes) =>
    fill(
      '{"token":"x","changes":[',
      (i) =>
        `{"coll":"meetings","rid":"mt${i}","data":{"id":"mt${i}","att":{${Array.from(
          { length: 10000 },
          (_, k) => `"m${k.toString(36)}x${i}":1`,
        ).join(",")}}}}`,
      "]}",
      bytes,
    ),
  "a push of members": (bytes) =>
    fill(
      '{"token":"x","deviceId":"d","cursor":0,"changes":[',
      (i) =>
        JSON.stringify({
          coll: "members",
          rid: `m${i}`,
          data: { id: `m${i}`, name: "عضو رقم " + i, classId: "cl1", phone: "01001234567" },
        }),
      "]}",
      bytes,
    ),
};

const server = await startServer(["--threads", "4", "--max-body", String(16 * MIB)]);
try {
  console.log("body shape                          size    ms/MiB (median of 5)   answer");
  for (const [name, make] of Object.entries(shapes)) {
    for (const size of [MIB, 16 * MIB - 1024]) {
      const body = make(size);
      const times = [];
      let answer;
      for (let round = 0; round < 5; round += 1) {
        answer = await post(server, "/sync", body);
        times.push(answer.ms);
      }
      const perMib = percentile(times, 50) / (Buffer.byteLength(body) / MIB);
      console.log(
        `${name.padEnd(36)}${(Buffer.byteLength(body) / MIB).toFixed(1).padStart(5)} MiB ${perMib
          .toFixed(1)
          .padStart(8)}          ${answer.status} ${answer.body.error}${
          answer.body.error === "bad_request" ? ` (${answer.body.message})` : ""
        }`,
      );
    }
  }
} finally {
  await server.stop();
}
