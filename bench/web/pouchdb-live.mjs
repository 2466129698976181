// PouchDB's live replication, measured as the live benchmark measures the app: two browser
// contexts, each with its own PouchDB in IndexedDB syncing live with one server (PouchDB's own,
// express-pouchdb on memory, here in this process), and the time from a save on one to its name
// drawn on the other. It gives the figure the app's live exchange is held against.
import { createRequire } from "node:module";
import { build } from "esbuild";

const require = createRequire(import.meta.url);

// PouchDB for the page, bundled from the npm package into one script that sets window.PouchDB.
async function pouchScript() {
  const out = await build({
    stdin: {
      contents: 'import PouchDB from "pouchdb-browser"; window.PouchDB = PouchDB;',
      resolveDir: import.meta.dirname,
    },
    bundle: true,
    format: "iife",
    write: false,
    logLevel: "silent",
  });
  return out.outputFiles[0].text;
}

// Each page syncs its own database with the server's, live, and draws every document's name.
const PAGE = `<!doctype html><meta charset="utf-8"><title>pouchdb</title><div id="names"></div>
<script src="/bench/pouchdb.js"></script>
<script>
  const db = new PouchDB("live");
  const names = new Map();
  const draw = () => (document.getElementById("names").textContent = [...names.values()].join("\\n"));
  db.changes({ live: true, since: 0, include_docs: true }).on("change", (change) => {
    if (change.doc) names.set(change.id, change.doc.name);
    draw();
  });
  window.synced = new Promise((resolve) => {
    db.sync(location.origin + "/db/live", { live: true, retry: true })
      .on("paused", resolve)
      .on("error", (error) => console.error(error));
  });
  window.rename = async (id, name) => {
    let doc = { _id: id };
    try {
      doc = await db.get(id);
    } catch {}
    doc.name = name;
    await db.put(doc);
  };
</script>`;

async function startPouchServer() {
  const PouchDB = require("pouchdb-core")
    .plugin(require("pouchdb-adapter-memory"))
    .plugin(require("pouchdb-adapter-http"))
    .plugin(require("pouchdb-mapreduce"))
    .plugin(require("pouchdb-replication"));
  const express = require("express");
  const script = await pouchScript();
  const app = express();
  app.get("/bench/", (req, res) => res.type("html").send(PAGE));
  app.get("/bench/pouchdb.js", (req, res) => res.type("js").send(script));
  app.use(
    "/db",
    require("express-pouchdb")(PouchDB.defaults({ adapter: "memory" }), {
      mode: "minimumForPouchDB",
      inMemoryConfig: true,
    }),
  );
  const server = await new Promise((resolve) => {
    const listening = app.listen(0, "127.0.0.1", () => resolve(listening));
  });
  return {
    url: `http://127.0.0.1:${server.address().port}/bench/`,
    stop: () => new Promise((resolve) => server.close(resolve)),
  };
}

// Milliseconds from save to drawn on the other device, one per change, both directions in turn,
// with pauses between changes as the app's measurement makes them.
export async function pouchSaveToDrawn(browser, rounds, pause) {
  const server = await startPouchServer();
  const contexts = [];
  try {
    const open = async () => {
      const context = await browser.newContext();
      contexts.push(context);
      const page = await context.newPage();
      await page.goto(server.url);
      await page.evaluate(() => window.synced);
      return page;
    };
    const a = await open();
    const b = await open();
    await a.evaluate(() => window.rename("m1", "البداية"));
    const drawn = (page, name) =>
      page.waitForFunction(
        (text) => document.getElementById("names").textContent.includes(text),
        name,
        { polling: 10, timeout: 30000 },
      );
    await drawn(b, "البداية");
    const delays = [];
    for (let i = 0; i < rounds; i++) {
      const [from, to] = i % 2 ? [b, a] : [a, b];
      const name = `تغيير رقم ${i + 1}`;
      const started = Date.now();
      await from.evaluate((to) => window.rename("m1", to), name);
      await drawn(to, name);
      delays.push(Date.now() - started);
      await pause();
    }
    return delays;
  } finally {
    for (const context of contexts) await context.close();
    await server.stop();
  }
}
