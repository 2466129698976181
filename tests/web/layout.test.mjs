// The look at the shell's window size and on a narrow phone, checked on the computed layout, and
// the print media. Set TORVANE_SCREENSHOTS to a folder to keep the screenshots for a human look.
import { test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { useShellAndBrowser, openApp, fx } from "./harness.mjs";

const env = useShellAndBrowser();

const service = () => ({
  state: fx.state({
    church: { name: "خدمة الشباب بكنيسة مار جرجس", tagline: "حضور · افتقاد · تبرعات" },
    members: ["مينا عادل", "مريم سمير", "بيشوي نبيل"].map((name) => fx.member({ name })),
  }),
  session: fx.session("admin"),
});

// Eight figures and two quick actions, drawn into the view with the app's own classes.
const FIGURES =
  '<div class="stats" id="figProbe">' +
  [1, 2, 3, 4, 1, 2, 3, 4]
    .map(
      (b, i) =>
        `<div class="stat b${b}"><div class="lbl">رقم ${i}</div><div class="val">${i * 7}</div><div class="sub">ملاحظة</div></div>`,
    )
    .join("") +
  '</div><div class="quick" id="quickProbe"><button>أ</button><button>ب</button></div>';

async function screenshot(page, name) {
  const shot = await page.screenshot({ fullPage: false });
  assert.ok(shot.length > 1000);
  const folder = process.env.TORVANE_SCREENSHOTS;
  if (folder) {
    fs.mkdirSync(folder, { recursive: true });
    fs.writeFileSync(path.join(folder, `${name}.png`), shot);
  }
}

function layout(page) {
  return page.evaluate(() => {
    const box = (el) => {
      const r = el.getBoundingClientRect();
      return { left: r.left, right: r.right, top: r.top, bottom: r.bottom, width: r.width };
    };
    const stats = torvane.names.$$("#figProbe .stat").map(box);
    const quick = torvane.names.$$("#quickProbe > *").map(box);
    return {
      width: window.innerWidth,
      view: box(torvane.names.$("#view")),
      viewPadding: parseFloat(getComputedStyle(torvane.names.$("#view")).paddingRight),
      topbar: box(torvane.names.$("#topbar")),
      brand: box(torvane.names.$("#topbar .tb-brand")),
      actions: box(torvane.names.$("#topbar .tb-actions")),
      tabbar: box(torvane.names.$("#tabbar")),
      tabbarRadius: getComputedStyle(torvane.names.$("#tabbar")).borderTopLeftRadius,
      tabs: torvane.names.$$("#tabbar .tab").map(box),
      perRow: stats.filter((s) => Math.abs(s.top - stats[0].top) < 1).length,
      statVal: getComputedStyle(torvane.names.$("#figProbe .val")).fontSize,
      quickPerRow: quick.filter((q) => Math.abs(q.top - quick[0].top) < 1).length,
      dir: getComputedStyle(document.body).direction,
      font: getComputedStyle(document.body).fontSize,
    };
  });
}

test("at 1280 × 860 everything lines up in one centred 560 px column", async (t) => {
  const { page } = await openApp(t, env.browser, env.shell, {
    ...service(),
    viewport: { width: 1280, height: 860 },
  });
  await page.evaluate(
    (html) => torvane.names.$("#view").insertAdjacentHTML("afterbegin", html),
    FIGURES,
  );
  const l = await layout(page);
  const column = { left: (1280 - 560) / 2, right: (1280 + 560) / 2 };
  assert.equal(l.dir, "rtl");
  assert.equal(l.font, "15px");
  assert.deepEqual([l.view.left, l.view.right], [column.left, column.right]);
  // The header spans the window, its content sits over the column (brand on the right).
  assert.deepEqual([l.topbar.left, l.topbar.right, l.topbar.top], [0, 1280, 0]);
  assert.ok(
    l.brand.right <= column.right && l.brand.right >= column.right - 20,
    `brand ends at ${l.brand.right}`,
  );
  assert.ok(
    l.actions.left >= column.left && l.actions.left <= column.left + 20,
    `actions start at ${l.actions.left}`,
  );
  assert.ok(l.brand.left > l.actions.right, "brand to the right of the actions");
  // The tab bar is a centred 560 px box at the bottom, with rounded top corners.
  assert.deepEqual(
    [l.tabbar.left, l.tabbar.right, l.tabbar.bottom],
    [column.left, column.right, 860],
  );
  assert.equal(l.tabbarRadius, "16px");
  assert.equal(l.tabs.length, 5);
  assert.ok(l.tabs[0].left > l.tabs[4].left, "the first tab is on the right");
  assert.equal(l.perRow, 4);
  assert.equal(l.statVal, "19px");
  assert.equal(l.quickPerRow, 2);
  await screenshot(page, "home-1280");
});

test("at 340 px the column fills the screen, two figures per row at 17 px, one quick action per row", async (t) => {
  const { page } = await openApp(t, env.browser, env.shell, {
    ...service(),
    viewport: { width: 340, height: 720 },
  });
  await page.evaluate(
    (html) => torvane.names.$("#view").insertAdjacentHTML("afterbegin", html),
    FIGURES,
  );
  const l = await layout(page);
  assert.deepEqual([l.view.left, l.view.right], [0, 340]);
  assert.deepEqual([l.tabbar.left, l.tabbar.right, l.tabbar.bottom], [0, 340, 720]);
  assert.equal(l.tabbarRadius, "0px");
  assert.ok(l.brand.right <= 340 - 14 + 0.5 && l.actions.left >= 14 - 0.5);
  assert.equal(l.perRow, 2);
  assert.equal(l.statVal, "17px");
  assert.equal(l.quickPerRow, 1);
  const overflow = await page.evaluate(() => document.documentElement.scrollWidth);
  assert.equal(overflow, 340, "nothing spills sideways");
  await screenshot(page, "home-340");
});

test("between the breakpoints: two figures per row at 19 px and two quick actions", async (t) => {
  const { page } = await openApp(t, env.browser, env.shell, {
    ...service(),
    viewport: { width: 400, height: 720 },
  });
  await page.evaluate(
    (html) => torvane.names.$("#view").insertAdjacentHTML("afterbegin", html),
    FIGURES,
  );
  const l = await layout(page);
  assert.equal(l.perRow, 2);
  assert.equal(l.statVal, "19px");
  assert.equal(l.quickPerRow, 2);
});

test("the header stays at the top, the sheet and toast sit over the column", async (t) => {
  const { page } = await openApp(t, env.browser, env.shell, {
    ...service(),
    viewport: { width: 1280, height: 860 },
  });
  await page.evaluate(() => {
    torvane.names.$("#view").insertAdjacentHTML("beforeend", '<div style="height:3000px"></div>');
    window.scrollTo(0, 1200);
  });
  assert.equal(
    await page.evaluate(() => torvane.names.$("#topbar").getBoundingClientRect().top),
    0,
  );
  await page.evaluate(() => {
    torvane.names.openSheet(
      "مخدوم جديد",
      '<div class="field"><label>الاسم</label><input class="inp" id="probeName"></div>' +
        '<div class="field"><label>النوع</label><select class="inp"><option>مخدوم</option></select></div>',
      null,
      '<div class="sheet-actions"><button class="btn gray" data-act="closeSheet">إلغاء</button><button class="btn" id="probeSave">حفظ</button></div>',
    );
    torvane.names.toast("تم الحفظ");
  });
  await page.waitForTimeout(300); // let the slide-up and fade-in finish before measuring
  const seen = await page.evaluate(() => {
    const r = (el) => el.getBoundingClientRect();
    const sheet = r(torvane.names.$(".sheet"));
    const toastBox = r(torvane.names.$("#toast"));
    const actions = r(torvane.names.$(".sheet-actions"));
    const z = (sel) => getComputedStyle(torvane.names.$(sel)).zIndex;
    return {
      sheet: [sheet.left, sheet.right, sheet.bottom],
      actionsEdges: [actions.left, actions.right],
      toastCentre: (toastBox.left + toastBox.right) / 2,
      toastBottom: toastBox.bottom,
      layers: [z("#topbar"), z("#tabbar"), z(".sheet-backdrop"), z("#toast"), z(".sheet-actions")],
      toastOpacity: getComputedStyle(torvane.names.$("#toast")).opacity,
      pointer: getComputedStyle(torvane.names.$("#toast")).pointerEvents,
    };
  });
  assert.deepEqual(seen.sheet, [380, 900, 860]);
  assert.deepEqual(seen.actionsEdges, [380, 900], "the action bar reaches the sheet edges");
  assert.equal(seen.toastCentre, 640);
  assert.equal(seen.toastBottom, 860 - 96);
  assert.deepEqual(seen.layers, ["30", "40", "80", "120", "2"]);
  assert.equal(seen.toastOpacity, "1");
  assert.equal(seen.pointer, "none");
  await screenshot(page, "sheet-1280");
});

test("the login look and the brand colours", async (t) => {
  const { page } = await openApp(t, env.browser, env.shell, {
    state: fx.state(),
    viewport: { width: 1280, height: 860 },
  });
  const seen = await page.evaluate(() => {
    const root = getComputedStyle(document.documentElement);
    const names = [
      "--brand",
      "--brand2",
      "--bg",
      "--ink",
      "--muted",
      "--line",
      "--radius",
      "--kbh",
    ];
    const card = torvane.names.$(".auth-card");
    return {
      vars: names.map((n) => root.getPropertyValue(n).trim()),
      bodyBg: getComputedStyle(document.body).backgroundColor,
      card: card ? card.getBoundingClientRect().width : null,
    };
  });
  assert.deepEqual(seen.vars, [
    "#6d1f2f",
    "#a23b52",
    "#f3f6f9",
    "#132a35",
    "#56697a",
    "#e4ebf1",
    "16px",
    "0px",
  ]);
  assert.equal(seen.bodyBg, "rgb(243, 246, 249)");
  if (seen.card !== null) assert.ok(seen.card <= 420, `login card ${seen.card} px wide`);
  await screenshot(page, "login-1280");
});

test("printing shows only the print area, with 8 mm side margins and room for the page heads", async (t) => {
  const { page } = await openApp(t, env.browser, env.shell, service());
  await page.evaluate(() => {
    torvane.names.$("#printArea").innerHTML =
      '<div class="printdoc"><div class="ph"><h2>كشف حضور</h2><div>05 مارس 2024</div></div>' +
      '<table><tr><th>الاسم</th><th>الحضور</th></tr><tr><td>مينا</td><td>حاضر</td></tr></table><div class="foot"><span>الخادم</span><span>التوقيع</span></div></div>';
    torvane.names.openSheet("x", '<input class="inp">');
    torvane.names.toast("x");
    document.body.insertAdjacentHTML("beforeend", '<div id="overlayProbe">overlay</div>');
  });
  const displays = () =>
    page.evaluate(() =>
      Object.fromEntries(
        ["app", "toast", "sheetRoot", "printArea", "overlayProbe"].map((id) => [
          id,
          getComputedStyle(document.getElementById(id)).display,
        ]),
      ),
    );
  assert.deepEqual(await displays(), {
    app: "flex",
    toast: "block",
    sheetRoot: "block",
    printArea: "none",
    overlayProbe: "block",
  });
  await page.emulateMedia({ media: "print" });
  assert.deepEqual(await displays(), {
    app: "none",
    toast: "none",
    sheetRoot: "none",
    printArea: "block",
    overlayProbe: "block",
  });
  const printed = await page.evaluate(() => {
    const pageRules = [];
    for (const sheet of document.styleSheets) {
      for (const rule of sheet.cssRules)
        if (rule instanceof CSSPageRule) pageRules.push(rule.style.margin);
    }
    return {
      pageRules,
      bodyBg: getComputedStyle(document.body).backgroundColor,
      cell: getComputedStyle(torvane.names.$(".printdoc td")).borderTopColor,
      head: getComputedStyle(torvane.names.$(".printdoc th")).backgroundColor,
    };
  });
  // 8 mm at the sides; above and below, room for the running head and the page count.
  assert.deepEqual(printed.pageRules, ["13mm 8mm 12mm"]);
  assert.equal(printed.bodyBg, "rgb(255, 255, 255)");
  assert.equal(printed.cell, "rgb(153, 153, 153)");
  assert.equal(printed.head, "rgb(238, 238, 238)");
  const pdf = await page.pdf({ preferCSSPageSize: true });
  assert.ok(pdf.subarray(0, 5).toString() === "%PDF-");
  await page.emulateMedia({ media: "screen" });
});

test("a name holding markup, quotes and ampersands shows literally wherever it is shown", async (t) => {
  const name = `<script class="inj">window.hacked=1</script>"مينا" & 'مريم' <img class="inj" src=x onerror="window.hacked=2">`;
  const cls = fx.cls({ name: `فصل ${name}` });
  const member = fx.member({ name, phone: '010"<b class="inj">', classId: cls.id });
  const meeting = fx.meeting({ type: "مدارس أحد", groupId: cls.id, att: { [member.id]: "p" } });
  const { page, errors } = await openApp(t, env.browser, env.shell, {
    state: fx.state({
      church: { name, tagline: name },
      classes: [cls],
      members: [member],
      meetings: [meeting],
    }),
    session: fx.session("admin", { name }),
  });
  const check = async (where) => {
    const seen = await page.evaluate(
      (text) => ({
        hacked: window.hacked,
        injected: torvane.names.$$(".inj").length,
        literal:
          document.body.innerText.includes(text.replace(/\s+/g, " ").trim()) ||
          document.body.textContent.includes(text),
      }),
      name,
    );
    assert.deepEqual(seen, { hacked: undefined, injected: 0, literal: true }, where);
  };
  assert.equal(await page.locator("#topbar .tb-name").textContent(), name);
  assert.equal(await page.locator("#topbar .tb-sub").textContent(), name);
  await check("header");
  await page.evaluate(
    (text) =>
      torvane.names.openSheet(
        text,
        '<input class="inp" id="probe" value="' + torvane.names.esc(text) + '">',
      ),
    name,
  );
  assert.equal(await page.locator(".sheet h3").textContent(), name);
  assert.equal(await page.locator("#probe").inputValue(), name);
  await check("sheet");
  await page.evaluate(() => torvane.names.closeSheet());
  for (const [screen, args] of [
    ["members", {}],
    ["member", { id: member.id }],
    ["meeting", { id: meeting.id }],
    ["classes", {}],
  ]) {
    if (
      !(await page.evaluate(
        (s) => Object.prototype.hasOwnProperty.call(torvane.names.SCREENS, s),
        screen,
      ))
    )
      continue;
    await page.evaluate(([s, a]) => torvane.names.route(s, a), [screen, args]);
    await check(screen);
  }
  assert.deepEqual(errors, []);
});
