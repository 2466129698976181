// The update on Windows: WinHTTP against a loopback download host, the BCrypt digest, the folder under
// AppData, and the next start serving it; and the one time limit that also covers a stalled body.
import assert from "node:assert/strict";
import crypto from "node:crypto";
import fs from "node:fs";
import http from "node:http";
import path from "node:path";
import { describe, test } from "node:test";

import {
  MANIFEST_PATH,
  UPDATE_TEST_KEY,
  buildZip,
  manifestRoutes,
  offer,
  signManifest,
  startHost,
} from "../shell/update_host.mjs";
import { builtInSiteVersion } from "../helpers.mjs";
import { WINDOWS_UPDATE_SHELL, windowsPath } from "./wine.mjs";
import { makeUser, sleep, startWindowsShell, waitFor } from "./harness.mjs";

// The first version above the one built into the Windows update shell.
const NEXT = builtInSiteVersion(WINDOWS_UPDATE_SHELL) + 1;
const TAG = '<script src="/__bar.js"></script>';
const page = (marker) => `<!doctype html><html><body><h1>${marker}</h1></body></html>`;
const siteArchive = (marker) =>
  buildZip([
    { name: "index.html", data: page(marker) },
    { name: "js/", data: "" },
    { name: "js/extra.js", data: `var marker = "${marker}";` },
  ]);

function startUpdateShell(user, updateUrl, limitMs = 20000) {
  return startWindowsShell(
    user.environment({
      TORVANE_TEST_UPDATE_URL: updateUrl,
      TORVANE_TEST_UPDATE_KEY: UPDATE_TEST_KEY,
      TORVANE_TEST_UPDATE_LIMIT_MS: String(limitMs),
    }),
    {
      program: WINDOWS_UPDATE_SHELL,
    },
  );
}

const readState = (user) => {
  const file = path.join(user.dataDir, "state.json");
  return fs.existsSync(file) ? fs.readFileSync(file, "utf8") : null;
};
// The name older shells used, where a test plants a stale archive; each attempt names its own.
const tempArchive = (user) => path.join(user.temp, "torvane-update.zip");
const archivesLeft = (user) =>
  fs.readdirSync(user.temp).filter((name) => /^torvane-update.*\.zip$/.test(name));

describe("update under wine", { concurrency: true }, () => {
  test("a newer version is installed under AppData and served from the next start", async (t) => {
    // A user named in Arabic: the temporary archive, the install folder and the state file all live
    // below that name.
    const user = makeUser("يوحنا");
    const host = await startHost();
    t.after(host.close);
    // The manifest names an address that redirects to the archive, which WinHTTP follows.
    const two = offer(host.base, NEXT, siteArchive("version two"), {
      zip: `${host.base}/moved.zip`,
    });
    two.routes["/moved.zip"] = { status: 302, headers: { location: two.zipPath } };
    host.setRoutes(two.routes);

    const shell = await startUpdateShell(user, host.manifestUrl);
    t.after(shell.stop);
    assert.doesNotMatch(await (await fetch(shell.url)).text(), /version two/);
    const siteDir = path.join(user.dataDir, `site-${NEXT}`);
    const expected = JSON.stringify({ version: NEXT, dir: windowsPath(siteDir) });
    await waitFor(() => readState(user) === expected, 20000, `state file ${expected}`);
    assert.equal(host.hits("/moved.zip"), 1);
    assert.equal(host.hits(two.zipPath), 1);
    // The running shell keeps what it chose at start.
    assert.doesNotMatch(await (await fetch(shell.url)).text(), /version two/);
    await waitFor(() => archivesLeft(user).length === 0, 5000, "temporary archive removal");
    await shell.stop();
    assert.equal(
      fs.readFileSync(path.join(siteDir, "js", "extra.js"), "utf8"),
      'var marker = "version two";',
    );

    const next = await startUpdateShell(user, "");
    t.after(next.stop);
    assert.equal(
      await (await fetch(next.url)).text(),
      page("version two").replace("</body>", `${TAG}</body>`),
    );
    assert.equal(
      await (await fetch(`${next.url}js/extra.js`)).text(),
      'var marker = "version two";',
    );
    await next.stop();
  });

  // CNG's ECDSA check: a manifest that the test publisher did not sign, byte for byte, is not acted upon.
  const stranger = crypto.generateKeyPairSync("ec", { namedCurve: "prime256v1" }).privateKey;
  const forged = [
    ["an unsigned manifest", () => null],
    ["a manifest signed by another key", (body) => signManifest(body, stranger)],
    ["a manifest changed after signing", (body) => signManifest(body.replace("}", ',"x":1}'))],
  ];
  for (const [what, signature] of forged) {
    test(`${what} downloads and installs nothing`, async (t) => {
      const user = makeUser();
      const host = await startHost();
      t.after(host.close);
      const two = offer(host.base, NEXT, siteArchive("forged"));
      const body = two.routes[MANIFEST_PATH].body;
      const routes = { ...two.routes };
      delete routes[MANIFEST_PATH + ".sig"];
      host.setRoutes({ ...routes, ...manifestRoutes(body, { signature: signature(body) }) });
      const shell = await startUpdateShell(user, host.manifestUrl);
      t.after(shell.stop);
      await waitFor(() => host.hits(MANIFEST_PATH + ".sig") > 0, 20000, "signature request");
      await sleep(1000);
      assert.equal(host.hits(two.zipPath), 0);
      assert.equal(readState(user), null);
      assert.equal(fs.existsSync(path.join(user.dataDir, `site-${NEXT}`)), false);
    });
  }

  test("an archive whose digest differs is discarded", async (t) => {
    const user = makeUser();
    const host = await startHost();
    t.after(host.close);
    const two = offer(host.base, NEXT, siteArchive("tampered"), { sha256: "AB".repeat(32) });
    host.setRoutes(two.routes);
    const shell = await startUpdateShell(user, host.manifestUrl);
    t.after(shell.stop);
    await waitFor(() => host.hits(two.zipPath) > 0, 20000, "archive request");
    await waitFor(() => archivesLeft(user).length === 0, 5000, "temporary archive removal");
    await sleep(500);
    assert.equal(readState(user), null);
    assert.equal(fs.existsSync(path.join(user.dataDir, `site-${NEXT}`)), false);
  });

  // (Links planted at the name are proven on Linux only: wine shows a Unix link as a plain file, deletes
  // its target through it, and has no Windows links to plant.)
  test("a stale archive at the temporary name is replaced by a fresh one", async (t) => {
    const user = makeUser();
    fs.writeFileSync(tempArchive(user), "the remains of an attempt that was cut short");
    const host = await startHost();
    t.after(host.close);
    host.setRoutes(offer(host.base, NEXT, siteArchive("fresh")).routes);
    const shell = await startUpdateShell(user, host.manifestUrl);
    t.after(shell.stop);
    const expected = JSON.stringify({
      version: NEXT,
      dir: windowsPath(path.join(user.dataDir, `site-${NEXT}`)),
    });
    await waitFor(() => readState(user) === expected, 20000, `state file ${expected}`);
    await waitFor(() => archivesLeft(user).length === 0, 5000, "temporary archive removal");
  });

  test("a body that stalls is given up once the time limit has passed", async (t) => {
    const user = makeUser();
    const limitMs = 2000;
    let askedAt = 0;
    let closedAt = 0;
    const server = http.createServer((request, response) => {
      const archive = siteArchive("stalled");
      const offered = offer(`http://127.0.0.1:${server.address().port}`, NEXT, archive).routes;
      if (offered[request.url] && request.url.startsWith(MANIFEST_PATH)) {
        response.end(offered[request.url].body);
        return;
      }
      askedAt = Date.now();
      request.socket.once("close", () => (closedAt = Date.now()));
      response.writeHead(200, {
        "content-type": "application/zip",
        "content-length": String(archive.length),
      });
      response.write(archive.subarray(0, 100));
    });
    await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
    t.after(() => {
      server.closeAllConnections();
      return new Promise((resolve) => server.close(resolve));
    });
    const shell = await startUpdateShell(
      user,
      `http://127.0.0.1:${server.address().port}${MANIFEST_PATH}`,
      limitMs,
    );
    t.after(shell.stop);
    await waitFor(() => closedAt > 0, 20000, "the client closing the stalled download");
    const waited = closedAt - askedAt;
    assert.ok(waited < limitMs + 3000, `gave up after ${waited} ms`);
    assert.ok(waited > limitMs / 2, `gave up after only ${waited} ms`);
    assert.equal(readState(user), null);
    assert.equal(fs.existsSync(path.join(user.dataDir, `site-${NEXT}`)), false);
  });
});
