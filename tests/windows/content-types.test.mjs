// Content types from the types Windows registers for an extension (HKEY_CLASSES_ROOT), over the
// built-in rows; a plain-text type registered for ".js" is ignored, since browsers refuse such scripts.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { test } from "node:test";

import { builtInSiteVersion } from "../helpers.mjs";
import { WINDOWS_SHELL, windowsPath } from "./wine.mjs";
import { makeUser, startWindowsShell } from "./harness.mjs";

// Machine keys of the run's prefix (wine's HKEY_CLASSES_ROOT shows only those). Other suites share
// the prefix: the extension of our own is theirs to ignore, and the ".js" row one the shell ignores too.
function register(extension, type) {
  execFileSync(
    "wine",
    [
      "reg",
      "add",
      `HKLM\\Software\\Classes\\${extension}`,
      "/v",
      "Content Type",
      "/t",
      "REG_SZ",
      "/d",
      type,
      "/f",
    ],
    {
      env: { ...process.env, WINEDEBUG: "-all", LC_ALL: "C.UTF-8" },
      stdio: "ignore",
      timeout: 30000,
    },
  );
}

test("registered types win over the built-in rows, except a plain-text type for scripts", async () => {
  register(".torvanetest", "application/x-torvane-test");
  register(".js", "text/plain");
  const user = makeUser();
  const site = path.join(user.dataDir, "site-3");
  fs.mkdirSync(site, { recursive: true });
  const files = {
    "index.html": "<body></body>",
    "a.torvanetest": "t",
    "b.js": "var b;",
    "c.txt": "c",
    "d.gif": "g",
    "e.unregistered": "u",
  };
  for (const [name, content] of Object.entries(files))
    fs.writeFileSync(path.join(site, name), content);
  fs.writeFileSync(
    path.join(user.dataDir, "state.json"),
    JSON.stringify({ version: builtInSiteVersion(WINDOWS_SHELL) + 1, dir: windowsPath(site) }),
  );

  const shell = await startWindowsShell(user.environment());
  for (const [name, type] of [
    ["a.torvanetest", "application/x-torvane-test"],
    ["b.js", "text/javascript; charset=utf-8"],
    // Text types get the charset of every text file we serve.
    ["c.txt", "text/plain; charset=utf-8"],
    ["d.gif", "image/gif"],
    ["e.unregistered", "application/octet-stream"],
  ]) {
    const answer = await fetch(shell.url + name);
    assert.equal(answer.status, 200, name);
    assert.equal(answer.headers.get("content-type"), type, name);
    assert.equal(await answer.text(), files[name], name);
  }
  await shell.stop();
});
