// A button that sends a request does nothing more while its request is under way, and the screen
// shows the outcome of the one request.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { waitFor } from "../helpers.mjs";
import { KEYS, api, fx, openPage, startServer, useShellAndBrowser } from "./harness.mjs";
import { cfgFor, openDevice, putRecords, sessionFor } from "./devices.mjs";

const env = useShellAndBrowser({ syncServer: startServer });

function services() {
  return Number(
    execFileSync("sqlite3", [env.server.dbPath, "SELECT count(*) FROM churches"], {
      encoding: "utf8",
    }).trim(),
  );
}

// Every toast the page shows from now on, in order, failures marked "× ". Each toast puts its
// text into #toast afresh, also when it repeats the last one; hiding it empties the box.
async function recordToasts(page) {
  await page.evaluate(() => {
    window.__toasts = [];
    const box = document.getElementById("toast");
    new MutationObserver((changes) => {
      for (const change of changes) {
        const text = [...change.addedNodes].map((node) => node.textContent).join("");
        if (text) window.__toasts.push((box.classList.contains("err") ? "× " : "") + text);
      }
    }).observe(box, { childList: true });
  });
}
const toasts = (page) => page.evaluate(() => window.__toasts);

async function newService(name = "خدمة") {
  const ans = await api(env.server.origin, "/new", { name, adminName: "أمين", pin: "1234" });
  assert.equal(ans.ok, true);
  return { code: ans.code, token: ans.token, account: ans.account };
}

test("a double click on creating a code makes one service, named as typed from the first screen", async (t) => {
  const { page, errors } = await openPage(t, env.browser, env.shell, {});
  await page.getByText("إنشاء كود خدمة جديد").click();
  await page.fill("#ncName", "خدمة العذراء بالزيتون");
  await page.fill("#ncMe", "أبونا");
  await page.fill("#ncPin", "2468");
  const before = services();
  await page.getByText("إنشاء الكود").dblclick();
  await waitFor(() => page.evaluate(() => torvane.names.session), 10000, "session");
  await waitFor(
    () => page.evaluate(() => !torvane.names.engine.busy && !!torvane.names.cfg.lastSync),
    10000,
    "first sync",
  );
  assert.equal(services(), before + 1);
  assert.match(
    await page.evaluate(() => document.getElementById("topbar").textContent),
    /خدمة العذراء بالزيتون/,
  );
  const names = await api(env.server.origin, "/accounts", {
    code: await page.evaluate(() => torvane.names.cfg.code),
  });
  assert.equal(names.church.name, "خدمة العذراء بالزيتون");
  assert.deepEqual(errors, []);
});

test("a double-tapped registration shows only its success", async (t) => {
  const service = await newService();
  const cls = fx.cls({ name: "أولى", stage: "أولى" });
  await putRecords(env.server, service.token, "classes", [cls]);
  const { page, errors } = await openPage(t, env.browser, env.shell, {
    local: { [KEYS.cfg]: { code: service.code } },
  });
  await page.waitForSelector('[data-act="lregister"]');
  await page.click('[data-act="lregister"]');
  await page.fill("#rgName", "مارينا");
  await page.fill("#rgPhone", "01000000000");
  await waitFor(() => page.$(`#rgClass option[value="${cls.id}"]`), 10000, "class list");
  await page.selectOption("#rgClass", cls.id);
  await page.fill("#rgPin", "1357");
  // Two taps before the first answer: the second lands on the button as drawn after the first.
  await page.evaluate(() => {
    document.querySelector('[data-act="lsubmitReg"]').click();
    document.querySelector('[data-act="lsubmitReg"]').click();
  });
  await waitFor(
    () => page.evaluate(() => torvane.names.st.mode === "sent" && !torvane.names.st.busy),
    10000,
    "sent",
  );
  assert.equal(await page.evaluate(() => torvane.names.st.err), "");
  const listed = await api(env.server.origin, "/requests/list", { token: service.token });
  assert.equal(listed.requests.filter((r) => r.status === "pending").length, 1);
  assert.deepEqual(errors, []);
});

test("approving asks with the person's name, phone and class, and a double click shows one outcome", async (t) => {
  const service = await newService();
  const cls = fx.cls({ name: "تالتة ابتدائي", stage: "ابتدائي" });
  await putRecords(env.server, service.token, "classes", [cls]);
  const asked = await api(env.server.origin, "/register", {
    code: service.code,
    name: "غريب",
    phone: "01234567890",
    classId: cls.id,
    pin: "4321",
  });
  assert.equal(asked.ok, true);
  const leader = await openDevice(t, env.browser, env, {
    state: fx.state({ classes: [cls] }),
    cfg: cfgFor(service.code, service.account, service.token),
    session: sessionFor(service.account),
    clock: false,
  });
  const { page } = leader;
  await page.evaluate(() => torvane.names.route("servants"));
  await waitFor(() => page.$('[data-act="reqDecide"][data-ok="1"]'), 10000, "request shown");
  await recordToasts(page);
  await page.dblclick('[data-act="reqDecide"][data-ok="1"]');
  await waitFor(async () => (await toasts(page)).length > 0, 10000, "outcome");
  await new Promise((resolve) => setTimeout(resolve, 500));
  // The outcome of the one request (a sync run may bring the servant record made for him).
  const decided = (await toasts(page)).filter((text) => text !== "تم تحديث البيانات من الخادم ✓");
  assert.deepEqual(decided, ["اتوافق على الطلب ✓"]);
  assert.equal(leader.dialogs.length, 1, "one question");
  assert.match(leader.dialogs[0], /غريب/);
  assert.match(leader.dialogs[0], /01234567890/);
  assert.match(leader.dialogs[0], /تالتة ابتدائي/);
  assert.deepEqual(leader.errors, []);
});
