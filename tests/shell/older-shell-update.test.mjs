// An update archive that this build's make-update packs installs on the shell executables already
// in the field (built from an older commit), and the app it carries starts there.
import { OLDER_SHELL } from "./older-shell-env.mjs";
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { promisify } from "node:util";
import fs from "node:fs";
import path from "node:path";
import { shippedSite } from "../../scripts/ship-site.mjs";
import { builtInSiteVersion, tempFolder } from "../helpers.mjs";
import { launchBrowser } from "../web/harness.mjs";
import {
  BUILT_IN,
  MANIFEST_PATH,
  ROOT,
  UPDATE_TEST_PRIVATE_KEY,
  attemptOver,
  fetchText,
  listFiles,
  makeHome,
  startHost,
  startUpdateShell,
} from "./update_host.mjs";

const NEWER_SHELL = path.join(
  path.dirname(process.env.TORVANE_SHELL || path.join(ROOT, "build/release/shell/torvane")),
  "torvane-update-test",
);

test("an archive of this build installs on the older shell, which then runs its app", async (t) => {
  assert.equal(process.env.TORVANE_UPDATE_SHELL, OLDER_SHELL);
  const work = tempFolder("older-shell");
  const keyFile = path.join(work, "publisher.pem");
  fs.writeFileSync(keyFile, UPDATE_TEST_PRIVATE_KEY);
  const version = Math.max(BUILT_IN, builtInSiteVersion(NEWER_SHELL)) + 7;
  const origin = "https://sync.example.org";
  const host = await startHost();
  t.after(host.close);
  const out = path.join(work, "out");
  await promisify(execFile)(path.join(ROOT, "scripts", "make-update"), [
    "--version",
    String(version),
    "--out",
    out,
    "--base",
    host.base + "/",
    "--sync-origin",
    origin,
    "--key",
    keyFile,
  ]);
  const archive = fs.readFileSync(path.join(out, `site-${version}.zip`));
  host.setRoutes({
    [MANIFEST_PATH]: { body: fs.readFileSync(path.join(out, "version.json")) },
    [MANIFEST_PATH + ".sig"]: { body: fs.readFileSync(path.join(out, "version.json.sig")) },
    [`/updates/torvane/site-${version}.zip`]: { body: archive },
  });

  const home = makeHome();
  const expectState = JSON.stringify({ version, dir: home.siteDir(version) });
  const updating = await startUpdateShell(home, { updateUrl: host.manifestUrl });
  t.after(updating.stop);
  await attemptOver(home, host, {
    archivePaths: [`/updates/torvane/site-${version}.zip`],
    expectState,
  });
  await updating.stop();
  assert.equal(home.readState(), expectState);
  const shipped = shippedSite(undefined, origin, version);
  assert.deepEqual(listFiles(home.siteDir(version)), [...shipped.keys()].sort());

  const shell = await startUpdateShell(home, { updateUrl: "" });
  t.after(shell.stop);
  assert.ok((await fetchText(shell.url + "app.js")).text === shipped.get("app.js").toString());
  const browser = await launchBrowser();
  t.after(() => browser.close());
  const page = await browser.newPage();
  const errors = [];
  page.on("pageerror", (error) => errors.push(String(error)));
  await page.goto(shell.url);
  // A device without a session opens on the login screen, drawn by the new app.
  await page.locator("#app .auth").waitFor({ timeout: 15000 });
  assert.equal(await page.evaluate(() => torvane.names.SYNC_ORIGIN), origin);
  assert.equal(await page.evaluate(() => torvane.names.APP_VERSION), version);
  assert.deepEqual(errors, []);
});
