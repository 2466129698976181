// A Windows user whose name holds Arabic letters: the data folder under AppData, the state file naming
// an installed folder in it, the temporary folder, and a per-user Chrome below the same name.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { test } from "node:test";

import { builtInSiteVersion } from "../helpers.mjs";
import { WINDOWS_SHELL, windowsPath } from "./wine.mjs";
import {
  CHROME,
  fakeProgramAt,
  makeUser,
  recordedStarts,
  startWindowsShell,
  waitFor,
} from "./harness.mjs";

const TAG = '<script src="/__bar.js"></script>';

test("AppData, LOCALAPPDATA and the installed folder under a user named in Arabic", async () => {
  const user = makeUser("مينا جرجس");
  // Above the built-in files, so the installed folder is served.
  const version = builtInSiteVersion(WINDOWS_SHELL) + 1;
  const installed = path.join(user.dataDir, `site-${version}`);
  fs.mkdirSync(path.join(installed, "صور"), { recursive: true });
  fs.writeFileSync(path.join(installed, "index.html"), "<body><p>مرحبا</p></body>");
  fs.writeFileSync(path.join(installed, "صور", "شعار.svg"), "<svg/>");
  fs.writeFileSync(
    path.join(user.dataDir, "state.json"),
    JSON.stringify({ version, dir: windowsPath(installed) }),
  );
  const chrome = fakeProgramAt(path.join(user.localAppData, ...CHROME));

  // No VELTO_PORT: the port is remembered in the data folder.
  const shell = await startWindowsShell(
    user.environment({ LOCALAPPDATA: windowsPath(user.localAppData) }),
    { fixedPort: false },
  );
  assert.equal(await (await fetch(shell.url)).text(), `<body><p>مرحبا</p>${TAG}</body>`);
  const picture = await fetch(
    `${shell.url}${encodeURIComponent("صور")}/${encodeURIComponent("شعار.svg")}`,
  );
  assert.equal(picture.status, 200);
  assert.equal(await picture.text(), "<svg/>");
  // Invalid UTF-8 in a name is simply not found, and the shell goes on serving.
  assert.equal((await fetch(`${shell.url}%ff%fe.svg`)).status, 404);
  assert.equal((await fetch(shell.url)).status, 200);

  assert.equal(fs.readFileSync(path.join(user.dataDir, "port"), "utf8"), String(shell.port));
  const [start] = await waitFor(
    () => {
      const starts = recordedStarts(user.records);
      return starts.length > 0 && starts;
    },
    10000,
    "the browser start",
  );
  assert.equal(start.program, windowsPath(chrome));
  assert.equal(start.args[0], `--app=${shell.url}`);
  await shell.stop();
});

test("without AppData the data folder lies under the temporary folder", async () => {
  const user = makeUser("مريم");
  const shell = await startWindowsShell(user.environment({ AppData: undefined }), {
    fixedPort: false,
  });
  await shell.stop();
  assert.equal(
    fs.readFileSync(path.join(user.temp, "velto-apps", "torvane", "port"), "utf8"),
    String(shell.port),
  );
  assert.equal(fs.existsSync(path.join(user.appData, "velto-apps")), false);
});
