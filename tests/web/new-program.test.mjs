// A new executable: web updates never change the program itself, so when a signed manifest named a
// newer one (the shell keeps it in its data folder), home says so with its download link, from the
// next start on; a shell as new or newer says nothing.
import { test } from "node:test";
import assert from "node:assert/strict";
import { SHELL, useShellAndBrowser, openChecked, startShell, fx } from "./harness.mjs";
import { builtInSiteVersion } from "../helpers.mjs";

const env = useShellAndBrowser();
const BUILT_IN = builtInSiteVersion(SHELL);
const URL_NEW = "https://downloads.example.org/torvane/torvane.exe";

const cases = [
  ["a newer executable is offered", BUILT_IN + 1, true],
  ["the same executable is not", BUILT_IN, false],
  ["an older one is not", BUILT_IN - 1, false],
];
for (const [what, version, offered] of cases) {
  test(what, async (t) => {
    const shell = await startShell({
      dataFiles: { "newest-shell.json": JSON.stringify({ version, url: URL_NEW }) },
    });
    t.after(shell.stop);
    const { page } = await openChecked(
      t,
      { ...env, shell },
      { state: fx.state({}), session: fx.session("admin") },
    );
    const card = page.locator("#view .new-program");
    if (!offered) {
      await page.waitForFunction(() => window.__VELTO_CFG);
      assert.equal(await card.count(), 0);
      return;
    }
    await card.waitFor();
    assert.match(await card.innerText(), /في نسخة جديدة من البرنامج/);
    assert.equal(await card.locator("a").getAttribute("href"), URL_NEW);
  });
}
