// Helpers of the accounts tests: pages opened with seeded storage, direct server calls (api, from
// the harness), and small waits with a bound.
import { KEYS, newContext, seedStorage } from "./harness.mjs";

export { api } from "./harness.mjs";

export const CFG_KEY = "ostira_cfg_v3";
export const BASE_KEY = "ostira_sync_base_v1";
export const ACCS_KEY = "ostira_accs_v1";
export const OFF_KEY = "ostira_off_v1";
export const REQ_KEY = "ostira_req_v1";
export const STASH_KEY = "ostira_stash_v1";

// A fresh browser context with storage seeded before the app runs. `clock` installs Playwright's
// fake clock first, so the page's timers move only when the test moves them.
export async function openPage(
  t,
  browser,
  shell,
  { local = {}, session, clock = false, userAgent } = {},
) {
  const context = await newContext(t, browser, {
    contextOptions: userAgent ? { userAgent } : {},
    clock,
  });
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (error) => errors.push(error));
  page.on("dialog", (dialog) => dialog.accept().catch(() => {}));
  const items = { [KEYS.reset]: "done" };
  for (const [key, value] of Object.entries(local))
    items[key] = typeof value === "string" ? value : JSON.stringify(value);
  await seedStorage(
    page,
    shell.url,
    items,
    session ? { [KEYS.session]: JSON.stringify(session) } : {},
  );
  await page.goto(shell.url);
  await page.waitForSelector("#app", { state: "attached" });
  if (clock) await page.clock.runFor(20);
  return { page, context, errors };
}

export async function until(check, what, ms = 10000) {
  const deadline = Date.now() + ms;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`${what}: not reached within ${ms} ms`);
    await new Promise((resolve) => setTimeout(resolve, 25));
  }
}

export function stored(page) {
  return page.evaluate(() => {
    const read = (store, key) => {
      const text = store.getItem(key);
      return text === null ? null : JSON.parse(text);
    };
    return {
      state: read(localStorage, "ostira_state_v2"),
      cfg: read(localStorage, "ostira_cfg_v3"),
      base: read(localStorage, "ostira_sync_base_v1"),
      accs: read(localStorage, "ostira_accs_v1"),
      off: read(localStorage, "ostira_off_v1"),
      req: read(localStorage, "ostira_req_v1"),
      stash: read(localStorage, "ostira_stash_v1"),
      session: read(sessionStorage, "ostira_session_v1"),
    };
  });
}

export const appText = (page) => page.locator("#app").innerText();
