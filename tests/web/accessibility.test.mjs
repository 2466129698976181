// Every screen and every sheet of a large service, the login screens and the tools overlay, as
// the shell serves them, checked by axe-core at a phone's width and at the shell window's: no
// finding of impact critical or serious may remain. A failure names each rule and where it failed.
import { test } from "node:test";
import assert from "node:assert/strict";
import path from "node:path";
import { ROOT, TODAY, useShellAndBrowser, openApp, fx } from "./harness.mjs";
import { buildLargeService, addLiturgy } from "../../bench/web/large-service.mjs";

const AXE = path.join(ROOT, "node_modules/axe-core/axe.min.js");
const env = useShellAndBrowser();

const record = buildLargeService({ today: new Date(TODAY) });
const liturgy = addLiturgy(record, { today: new Date(TODAY) });
const member = record.members.find((m) => m.phone);
const raw = JSON.stringify(record);

const SCREENS = [
  ["home"],
  ["att"],
  ["meeting", { id: liturgy.id }],
  ["follow"],
  ["donations"],
  ["members"],
  ["member", { id: member.id }],
  ["servants"],
  ["families"],
  ["classes"],
  ["reports"],
  ["lists"],
  ["more"],
  ["settings"],
  ["sync"],
];

// Actions that never open a sheet, or that leave the screen or the session.
const NOT_SHEETS = new Set(["go", "logout", "attSet", "closeSheet", "lpin", "syncLeave"]);

const WIDTHS = [
  { name: "360 px", viewport: { width: 360, height: 740 }, mobile: true },
  { name: "1280 px", viewport: { width: 1280, height: 860 }, mobile: false },
];

// The critical and serious findings of axe on the page as it stands, one line each.
// `within`: a selector of the part to check (an open sheet), else the whole page.
async function findings(page, where, within) {
  const found = await page.evaluate(async (part) => {
    // A sheet slides in from 60% opacity: its colours are checked once it stands still.
    await Promise.all(
      document
        .getAnimations()
        .filter((a) => a.effect && a.effect.getComputedTiming().endTime !== Infinity)
        .map((a) => a.finished.catch(() => {})),
    );
    const result = await window.axe.run(part ? { include: [[part]] } : document, {
      resultTypes: ["violations"],
    });
    return result.violations
      .filter((v) => v.impact === "critical" || v.impact === "serious")
      .map((v) => ({
        id: v.id,
        impact: v.impact,
        help: v.help,
        count: v.nodes.length,
        targets: v.nodes.slice(0, 3).map((n) => n.target.join(" ")),
        summary: (v.nodes[0] && v.nodes[0].failureSummary) || "",
      }));
  }, within || null);
  return found.map(
    (v) =>
      `${where}: ${v.id} (${v.impact}, ${v.count} elements) ${v.help}; e.g. ${v.targets.join(" | ")}` +
      ` — ${v.summary.replace(/\s+/g, " ").slice(0, 240)}`,
  );
}

async function settledScreen(page) {
  await page.waitForFunction(() => !document.querySelector(".rows-more"));
  await page.evaluate(() => torvane.idle && torvane.idle());
}

async function open(t, width, options) {
  const { page } = await openApp(t, env.browser, env.shell, {
    viewport: width.viewport,
    contextOptions: width.mobile ? { isMobile: true, hasTouch: true } : {},
    ...options,
  });
  // Printing and questions would stop the page: a question is answered no.
  page.on("dialog", (dialog) => dialog.dismiss().catch(() => {}));
  await page.evaluate(() => {
    window.print = () => {};
  });
  await page.addScriptTag({ path: AXE });
  return page;
}

function show(page, name, args) {
  return page.evaluate(([n, a]) => torvane.names.route(n, a || {}), [name, args]);
}

// The actions of the screen's controls, in order, each with the index of its first control.
function screenActions(page) {
  return page.evaluate(() => {
    const seen = new Map();
    document.querySelectorAll("#app [data-act]").forEach((el, index) => {
      const act = el.getAttribute("data-act");
      if (!seen.has(act) && el.getClientRects().length) seen.set(act, index);
    });
    return [...seen];
  });
}

for (const width of WIDTHS) {
  test(`axe finds no critical or serious fault on any screen or sheet at ${width.name}`, async (t) => {
    const page = await open(t, width, { raw, session: fx.session("admin") });
    const problems = [];
    const sheets = [];
    for (const [name, args] of SCREENS) {
      await show(page, name, args);
      await settledScreen(page);
      problems.push(...(await findings(page, `${width.name} ${name}`)));
      const headings = await page.locator("#view h1").count();
      if (headings !== 1) problems.push(`${width.name} ${name}: ${headings} h1 headings, not one`);
      for (const [act, index] of await screenActions(page)) {
        if (NOT_SHEETS.has(act)) continue;
        await show(page, name, args);
        await settledScreen(page);
        const opened = await page.evaluate(
          ([a, i]) => {
            const el = document.querySelectorAll("#app [data-act]")[i];
            if (!el || el.getAttribute("data-act") !== a) return null;
            el.click();
            const sheet = document.querySelector("#sheetRoot .sheet");
            return sheet ? sheet.querySelector("h3, h2").textContent : null;
          },
          [act, index],
        );
        if (opened === null) continue;
        await page.waitForTimeout(0);
        sheets.push(`${name}/${act}`);
        problems.push(
          ...(await findings(
            page,
            `${width.name} ${name}, sheet "${opened}" (${act})`,
            "#sheetRoot",
          )),
        );
        await page.evaluate(() => torvane.names.closeSheet());
      }
    }
    t.diagnostic(`sheets checked: ${sheets.join(", ")}`);
    assert.ok(sheets.length >= 12, `only ${sheets.length} sheets were found: ${sheets.join(", ")}`);

    // The tools overlay's panel, opened.
    await show(page, "home");
    await page.locator("[data-velto-tools=button]").click();
    problems.push(...(await findings(page, `${width.name} tools overlay, open`)));

    assert.deepEqual(problems, []);
  });

  test(`axe finds no critical or serious fault on the login screens at ${width.name}`, async (t) => {
    const page = await open(t, width, { state: fx.state() });
    const problems = [];
    const check = async (where) => {
      problems.push(...(await findings(page, `${width.name} login, ${where}`)));
      const landmarks = await page.locator("main h1").count();
      if (landmarks !== 1) problems.push(`${width.name} login, ${where}: ${landmarks} h1 in main`);
    };
    await check("first time");
    for (const act of ["lcreateMode", "ljoinMode", "lregister"]) {
      await page.evaluate(() => torvane.names.loginMode("list"));
      await page.locator(`[data-act=${act}]`).first().click();
      await check(`after ${act}`);
    }
    assert.deepEqual(problems, []);
  });

  test(`axe finds no critical or serious fault on the name list and keypad at ${width.name}`, async (t) => {
    const account = { id: "acc1", name: "يوسف", role: "admin", stage: "", classes: [] };
    const page = await open(t, width, {
      state: fx.state(),
      local: {
        ostira_cfg_v3: JSON.stringify({ code: "ABCD2345" }),
        ostira_accs_v1: JSON.stringify({
          church: { code: "ABCD2345", name: "خدمة" },
          accounts: [account],
        }),
      },
    });
    await page.locator('[data-act="lpick"]').click();
    assert.deepEqual(await findings(page, `${width.name} login, name picked`), []);
  });
}

// axe reads no text drawn in SVG: the charts' labels are measured as drawn, at a phone's width.
test("the charts' labels are drawn at 12 px or more on a phone", async (t) => {
  const page = await open(t, WIDTHS[0], { raw, session: fx.session("admin") });
  const small = [];
  for (const [name, args] of [["member", { id: member.id }], ["reports"]]) {
    await show(page, name, args);
    await settledScreen(page);
    await page.waitForFunction(() => !document.querySelector("#view .later:not([data-done])"));
    const sizes = await page.evaluate(() =>
      Array.from(document.querySelectorAll("#view svg text"), (text) => [
        text.textContent,
        Number(text.getAttribute("font-size")) * text.getScreenCTM().a,
      ]),
    );
    assert.ok(sizes.length > 0, `${name}: labels drawn`);
    for (const [label, px] of sizes)
      if (px < 12) small.push(`${name} «${label}» ${px.toFixed(1)} px`);
  }
  assert.deepEqual(small, []);
});
