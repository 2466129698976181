// The application shell: routing, header and tab bar, click dispatch, sheets, live inputs, the
// keyboard offset and the error toast, in the app as served (with the accounts layer attached);
// the extension points and the app without the accounts layer, in the core alone.
import { after, test } from "node:test";
import assert from "node:assert/strict";
import {
  useShellAndBrowser,
  openApp,
  readStorage,
  siteCopy,
  fx,
  KEYS,
  startShell,
} from "./harness.mjs";

// `core`: a second shell serving the app without the accounts layer.
const env = useShellAndBrowser({
  ready: async (shared) => {
    shared.core = await startShell({ site: siteCopy({}, { accounts: false }) });
  },
});
after(() => env.core?.stop());

const admin = () => ({ state: fx.state(), session: fx.session("admin") });
const route = (page, name, args) =>
  page.evaluate(([n, a]) => torvane.names.route(n, a), [name, args]);
const where = (page) => page.evaluate(() => ({ rn: torvane.names.RN, ra: torvane.names.RA }));

// A screen of the test's own, so these checks do not hang on any real screen's content.
async function addProbeScreen(page) {
  await page.evaluate(() => {
    torvane.names.SCREENS.probe = (args) =>
      '<div id="probeArgs">' +
      torvane.names.esc(JSON.stringify(args)) +
      "</div>" +
      '<button id="goBare" data-act="go" data-screen="probe">bare</button>' +
      '<button id="goWithId" data-act="go" data-screen="probe" data-id="x&quot;1">with id</button>' +
      '<button id="outsideClose" data-act="closeSheet">close</button>' +
      '<button id="logoutRow" data-act="logout">logout</button>' +
      '<button id="counted" data-act="countMe" data-id="7"><span id="countedInner">in</span></button>' +
      '<button id="nobody" data-act="noSuchAction">none</button>' +
      '<a id="plainLink" href="#anchor">link</a>';
    window.calls = [];
    torvane.names.ACTIONS.countMe = (el, event) =>
      window.calls.push([el.getAttribute("data-id"), event.type]);
  });
}

test("the header and the tab bar follow the service and the route", async (t) => {
  const { page } = await openApp(t, env.browser, env.shell, {
    state: fx.state({ church: { name: 'خدمة <ثانوي> & "إعدادي"', tagline: "" } }),
    session: fx.session("admin"),
  });
  assert.equal(await page.locator("#topbar .tb-name").textContent(), 'خدمة <ثانوي> & "إعدادي"');
  assert.equal(
    await page.locator("#topbar .tb-sub").textContent(),
    "حضور · افتقاد · تبرعات · مدارس أحد",
  );
  assert.equal(await page.locator("#topbar .tb-user").textContent(), "أ");
  assert.deepEqual(await page.locator("#tabbar .tab").allTextContents(), [
    "الرئيسية",
    "الحضور",
    "الافتقاد",
    "التبرعات",
    "المزيد",
  ]);
  const lit = () => page.locator("#tabbar .tab.on").allTextContents();
  assert.deepEqual(await lit(), ["الرئيسية"]);
  await page.locator("#tabbar .tab", { hasText: "الافتقاد" }).click();
  assert.deepEqual(await where(page), { rn: "follow", ra: {} });
  assert.deepEqual(await lit(), ["الافتقاد"]);
  await route(page, "members");
  assert.deepEqual(await lit(), [], "a screen reached from More lights no tab");
  await page.locator("#topbar .tb-brand").click();
  assert.deepEqual(await where(page), { rn: "home", ra: {} });
  await page.locator("#topbar .tb-user").click();
  assert.equal((await where(page)).rn, "more");

  await page.evaluate(() => {
    torvane.names.state.church.name = "";
    torvane.names.session.role = "servant";
    torvane.names.render();
  });
  assert.equal(await page.locator("#topbar .tb-name").textContent(), "نوريفا");
  assert.equal(await page.locator("#topbar .tb-user").textContent(), "خ");
});

test("a screen change leaves the header and the tab bar in place while they stay the same", async (t) => {
  const { page } = await openApp(t, env.browser, env.shell, admin());
  const marked = () =>
    page.evaluate(() => [
      torvane.names.$("#topbar").dataset.seen === "1",
      torvane.names.$("#tabbar").dataset.seen === "1",
    ]);
  await page.evaluate(() => {
    torvane.names.$("#topbar").dataset.seen = "1";
    torvane.names.$("#tabbar").dataset.seen = "1";
  });
  // A tab pressed from the keyboard keeps the focus, lit, on the screen it opened.
  await page.locator("#tabbar .tab", { hasText: "الحضور" }).focus();
  await page.keyboard.press("Enter");
  assert.deepEqual(await where(page), { rn: "att", ra: {} });
  assert.deepEqual(
    await page.evaluate(() => [
      document.activeElement.textContent,
      torvane.names.$$("#tabbar .tab.on").length,
    ]),
    ["الحضور", 1],
  );
  await route(page, "members");
  assert.deepEqual(await marked(), [true, true]);
  assert.equal(await page.locator("#tabbar .tab.on").count(), 0);

  // A changed header is drawn anew, the tab bar stays.
  await page.evaluate(() => {
    torvane.names.state.church.name = "خدمة تانية";
    torvane.names.route("home");
  });
  assert.equal(await page.locator("#topbar .tb-name").textContent(), "خدمة تانية");
  assert.deepEqual(await marked(), [false, true]);
  assert.deepEqual(await page.locator("#tabbar .tab.on").allTextContents(), ["الرئيسية"]);
  assert.equal(await page.locator("#app > #topbar + main#view + nav#tabbar").count(), 1);

  // Whatever else took the app's place, the next drawing makes the whole frame again.
  await page.evaluate(() => {
    torvane.names.$("#app").innerHTML = "<p>other</p>";
    torvane.names.route("more");
  });
  assert.equal(await page.locator("#app > #topbar + main#view + nav#tabbar").count(), 1);
  assert.deepEqual(await page.locator("#tabbar .tab.on").allTextContents(), ["المزيد"]);
});

test("without a session only the login screen is drawn", async (t) => {
  const { page } = await openApp(t, env.browser, env.shell, { state: fx.state() });
  await route(page, "members");
  assert.equal(await page.locator("#app #topbar, #app #tabbar, #app #view").count(), 0);
  assert.ok((await page.locator("#app").innerHTML()).length > 0);
});

test("a route to an unknown screen shows home with no tab lit", async (t) => {
  const { page } = await openApp(t, env.browser, env.shell, admin());
  // The view once the parts drawn after the screen change are in, without their box numbers.
  const drawnView = async () => {
    await page.waitForSelector("#view .later[data-done]", { state: "attached" });
    return page.evaluate(() =>
      torvane.names.$("#view").innerHTML.replace(/ data-later="\d+"/g, ""),
    );
  };
  await route(page, "home");
  const home = await drawnView();
  await route(page, "noSuchScreen", { id: "a" });
  const seen = await page.evaluate(() => ({
    lit: torvane.names.$$("#tabbar .tab.on").length,
    rn: torvane.names.RN,
  }));
  assert.deepEqual(
    { ...seen, same: (await drawnView()) === home },
    {
      same: true,
      lit: 0,
      rn: "noSuchScreen",
    },
  );
  for (const name of ["constructor", "toString", "__proto__"]) {
    await route(page, name);
    assert.equal(await page.locator("#tabbar .tab.on").count(), 0, name);
  }
});

test("go routes with the id only when the element carries one", async (t) => {
  const { page } = await openApp(t, env.browser, env.shell, admin());
  await addProbeScreen(page);
  await route(page, "probe", { id: "old" });
  await page.click("#goWithId");
  assert.deepEqual(await where(page), { rn: "probe", ra: { id: 'x"1' } });
  await page.click("#goBare");
  assert.deepEqual(await where(page), { rn: "probe", ra: {} });
  assert.equal(await page.locator("#probeArgs").textContent(), "{}");
});

test("route scrolls to the top and replaces the whole content", async (t) => {
  const { page } = await openApp(t, env.browser, env.shell, {
    ...admin(),
    viewport: { width: 400, height: 500 },
  });
  await addProbeScreen(page);
  await page.evaluate(() => {
    torvane.names.SCREENS.tall = () => '<div id="tall" style="height:3000px">tall</div>';
    torvane.names.route("tall");
    window.scrollTo(0, 1500);
  });
  assert.ok((await page.evaluate(() => window.scrollY)) > 0);
  await route(page, "tall");
  assert.equal(await page.evaluate(() => window.scrollY), 0);
  await route(page, "probe");
  assert.equal(await page.locator("#tall").count(), 0);
  assert.equal(await page.locator("#app > #topbar + main#view + nav#tabbar").count(), 1);
});

test("actions get their element and event; unknown names and plain links are left alone", async (t) => {
  const { page, errors } = await openApp(t, env.browser, env.shell, admin());
  await addProbeScreen(page);
  await route(page, "probe");
  await page.click("#countedInner");
  assert.deepEqual(await page.evaluate(() => window.calls), [["7", "click"]]);
  await page.click("#nobody");
  const before = await where(page);
  await page.click("#plainLink");
  assert.ok(page.url().endsWith("#anchor"), "the dispatcher never cancels a link");
  assert.deepEqual(await where(page), before);
  assert.deepEqual(errors, []);
});

test("declining the logout confirmation changes nothing; confirming ends the session", async (t) => {
  const { page } = await openApp(t, env.browser, env.shell, admin());
  await addProbeScreen(page);
  await route(page, "probe");
  const asked = [];
  let answer = false;
  page.on("dialog", (dialog) => {
    asked.push([dialog.type(), dialog.message()]);
    return answer ? dialog.accept() : dialog.dismiss();
  });
  const storedBefore = await readStorage(page);
  const viewBefore = await page.locator("#app").innerHTML();
  await page.click("#logoutRow");
  assert.deepEqual(asked, [["confirm", "تسجيل الخروج من البرنامج؟"]]);
  assert.deepEqual(await readStorage(page), storedBefore);
  assert.equal(await page.locator("#app").innerHTML(), viewBefore);
  assert.notEqual(await page.evaluate(() => torvane.names.session), null);

  answer = true;
  await page.click("#logoutRow");
  assert.equal(asked.length, 2);
  assert.equal(await page.evaluate(() => torvane.names.session), null);
  assert.equal((await readStorage(page)).session[KEYS.session], undefined);
  assert.equal(await page.locator("#topbar").count(), 0);
});

test("the sheet: its own close button at once, an outside close control only after 450 ms", async (t) => {
  const { page } = await openApp(t, env.browser, env.shell, {
    ...admin(),
  });
  await addProbeScreen(page);
  await route(page, "probe");
  const open = () =>
    page.evaluate(() =>
      torvane.names.openSheet("عنوان", '<div class="field"><input class="inp" id="f1"></div>'),
    );
  const isOpen = () => page.evaluate(() => !!torvane.names.$("#sheetRoot .sheet"));

  await open();
  await page.click(".sheet-x");
  assert.equal(await isOpen(), false, "the close button works right after opening");

  await open();
  await page.evaluate(() => torvane.names.$("#outsideClose").click());
  assert.equal(await isOpen(), true, "ignored during the first 450 ms");
  await page.clock.runFor(300);
  await page.evaluate(() => torvane.names.$("#outsideClose").click());
  assert.equal(await isOpen(), true, "still ignored at 300 ms");
  await page.clock.runFor(200);
  await page.evaluate(() => torvane.names.$("#outsideClose").click());
  assert.equal(await isOpen(), false, "honoured after 450 ms");
});

test("the sheet: backdrop presses, clicks inside and replacement", async (t) => {
  const { page } = await openApp(t, env.browser, env.shell, {
    ...admin(),
    viewport: { width: 800, height: 800 },
  });
  await addProbeScreen(page);
  await route(page, "probe");
  const open = (title = 'تعديل "المخدوم" <b>') =>
    page.evaluate(
      (text) =>
        torvane.names.openSheet(
          text,
          '<div class="field"><label>الاسم</label><input class="inp" id="f1"></div>' +
            '<button id="inSheet" data-act="countMe" data-id="s">count</button>' +
            '<button id="inSheetGo" data-act="go" data-screen="home">go</button>' +
            '<button id="inSheetLogout" data-act="logout">logout</button>',
          (host) => {
            window.mounted = host.id;
          },
          '<div class="sheet-actions"><button class="btn gray" data-act="closeSheet">إلغاء</button><button class="btn" id="fSave">حفظ</button></div>',
        ),
      title,
    );
  const isOpen = () => page.evaluate(() => !!torvane.names.$("#sheetRoot .sheet"));

  await open();
  assert.equal(await page.evaluate(() => window.mounted), "sheetRoot");
  assert.equal(await page.locator(".sheet h3").textContent(), 'تعديل "المخدوم" <b>');
  assert.equal(await page.locator(".sheet h3 b").count(), 0);

  // A press that starts in a field and ends on the backdrop does not close the sheet.
  const field = await page.locator("#f1").boundingBox();
  await page.mouse.move(field.x + 10, field.y + 10);
  await page.mouse.down();
  await page.mouse.move(400, 20, { steps: 4 });
  await page.mouse.up();
  assert.equal(await isOpen(), true);
  // Touching the field itself does not close it either.
  await page.click("#f1");
  assert.equal(await isOpen(), true);

  // Clicks inside reach the sheet's handler once; go and logout do nothing there.
  page.on("dialog", (dialog) => dialog.dismiss());
  await page.click("#inSheet");
  await page.click("#inSheetGo");
  await page.click("#inSheetLogout");
  assert.deepEqual(await page.evaluate(() => window.calls), [["s", "click"]]);
  assert.equal((await where(page)).rn, "probe");
  assert.equal(await isOpen(), true);

  // A press that starts and ends on the backdrop closes it.
  await page.mouse.click(400, 20);
  assert.equal(await isOpen(), false);

  // An action that closes its own sheet still runs once: the document dispatcher never sees it.
  await page.evaluate(() => {
    torvane.names.ACTIONS.saveAndClose = (el) => {
      window.calls.push([el.id, "save"]);
      torvane.names.closeSheet();
    };
    torvane.names.openSheet("x", '<button id="saveClose" data-act="saveAndClose">حفظ</button>');
  });
  await page.click("#saveClose");
  assert.deepEqual(await page.evaluate(() => window.calls), [
    ["s", "click"],
    ["saveClose", "save"],
  ]);
  assert.equal(await isOpen(), false);

  // A lone click on the backdrop, without its own press (as after a keyboard closes), is ignored.
  await open();
  await page.evaluate(() =>
    torvane.names.$(".sheet-backdrop").dispatchEvent(new MouseEvent("click", { bubbles: true })),
  );
  assert.equal(await isOpen(), true);

  // The cancel button of the action row closes at once; a new sheet replaces the old one.
  await page.click(".sheet-actions [data-act=closeSheet]");
  assert.equal(await isOpen(), false);
  await open("أول");
  await open("تاني");
  assert.deepEqual(await page.locator("#sheetRoot .sheet h3").allTextContents(), ["تاني"]);
  // Redrawing the screen leaves the sheet open.
  await page.evaluate(() => torvane.names.render());
  assert.equal(await isOpen(), true);
});

test("the keyboard offset from the visual viewport", async (t) => {
  const { page } = await openApp(t, env.browser, env.shell, {
    ...admin(),
    viewport: { width: 400, height: 800 },
  });
  const offsetFor = (viewport) =>
    page.evaluate((vv) => {
      Object.defineProperty(window, "visualViewport", {
        configurable: true,
        value: vv && { ...vv, addEventListener() {}, removeEventListener() {} },
      });
      torvane.names.syncKeyboard();
      return document.documentElement.style.getPropertyValue("--kbh");
    }, viewport);
  const cases = [
    ["300 px shorter", { height: 500, offsetTop: 0, scale: 1 }, "300px"],
    ["50 px shorter", { height: 750, offsetTop: 0, scale: 1 }, "0px"],
    ["600 px shorter", { height: 200, offsetTop: 0, scale: 1 }, "0px"],
    ["zoomed to 1.5", { height: 500, offsetTop: 0, scale: 1.5 }, "0px"],
    ["scrolled viewport", { height: 400, offsetTop: 100, scale: 1 }, "300px"],
    ["no visual viewport", null, "0px"],
  ];
  for (const [name, viewport, want] of cases) assert.equal(await offsetFor(viewport), want, name);

  // An open sheet's backdrop ends at the keyboard's top.
  await offsetFor({ height: 500, offsetTop: 0, scale: 1 });
  await page.evaluate(() => torvane.names.openSheet("x", '<input class="inp">'));
  const box = await page.locator(".sheet-backdrop").boundingBox();
  assert.equal(Math.round(box.y + box.height), 500);
});

test("the keyboard offset is re-measured on opening a sheet, on resize and 250 ms after a turn", async (t) => {
  const { page } = await openApp(t, env.browser, env.shell, {
    ...admin(),
    viewport: { width: 400, height: 800 },
  });
  const kbh = () => page.evaluate(() => document.documentElement.style.getPropertyValue("--kbh"));
  const keyboard = (height) =>
    page.evaluate(
      (h) =>
        Object.defineProperty(window, "visualViewport", {
          configurable: true,
          value: {
            height: h,
            offsetTop: 0,
            scale: 1,
            addEventListener() {},
            removeEventListener() {},
          },
        }),
      height,
    );
  await keyboard(500);
  await page.evaluate(() => torvane.names.openSheet("x", '<input class="inp">'));
  assert.equal(await kbh(), "300px", "opening a sheet");
  await keyboard(800);
  await page.evaluate(() => window.dispatchEvent(new Event("resize")));
  assert.equal(await kbh(), "0px", "a window resize");
  await keyboard(450);
  await page.evaluate(() => window.dispatchEvent(new Event("orientationchange")));
  assert.equal(await kbh(), "0px", "not yet at the turn itself");
  await page.clock.runFor(260);
  assert.equal(await kbh(), "350px", "250 ms after the turn");
});

test("typing in a live search keeps focus and caret and refills only the list box", async (t) => {
  const { page } = await openApp(t, env.browser, env.shell, admin());
  await page.evaluate(() => {
    window.draws = 0;
    const names = ["مينا", "مريم", "بيشوي", "ماري"];
    torvane.names.SCREENS.liveProbe = () => {
      window.draws += 1;
      const q = torvane.names.UI.mSearch.trim();
      return (
        '<div id="headProbe">head</div><input class="inp" id="mSearch" value="' +
        torvane.names.esc(torvane.names.UI.mSearch) +
        '">' +
        '<div id="mList">' +
        names
          .filter((n) => n.indexOf(q) >= 0)
          .map((n) => '<div class="item">' + torvane.names.esc(n) + "</div>")
          .join("") +
        "</div>"
      );
    };
    torvane.names.route("liveProbe");
    torvane.names.$("#headProbe").marker = "kept";
  });
  await page.click("#mSearch");
  await page.keyboard.type("مر");
  const seen = await page.evaluate(() => ({
    focus: document.activeElement.id,
    caret: [document.activeElement.selectionStart, document.activeElement.selectionEnd],
    value: torvane.names.$("#mSearch").value,
    ui: torvane.names.UI.mSearch,
    rows: torvane.names.$$("#mList .item").map((el) => el.textContent),
    head: torvane.names.$("#headProbe").marker,
  }));
  assert.deepEqual(seen, {
    focus: "mSearch",
    caret: [2, 2],
    value: "مر",
    ui: "مر",
    rows: ["مريم"],
    head: "kept",
  });
  // Typing at the start keeps the caret right after the new letter.
  await page.keyboard.press("Home");
  await page.keyboard.type("ي");
  const start = await page.evaluate(() => [
    document.activeElement.id,
    torvane.names.$("#mSearch").value,
    document.activeElement.selectionStart,
  ]);
  assert.deepEqual(start, ["mSearch", "يمر", 1]);
});

test("the real member and attendance searches keep focus while they filter", async (t) => {
  const cls = fx.cls({ name: "أولى" });
  const members = ["مينا عادل", "مريم سمير", "بيشوي نبيل"].map((name) =>
    fx.member({ name, classId: cls.id }),
  );
  const meeting = fx.meeting({ type: "مدارس أحد", groupId: cls.id });
  const { page } = await openApp(t, env.browser, env.shell, {
    state: fx.state({ classes: [cls], members, meetings: [meeting] }),
    session: fx.session("admin"),
  });
  const cases = [
    ["members", {}, "#mSearch", "#mList", "#mList .item"],
    ["meeting", { id: meeting.id }, "#attSearch", "#attList", "#attList .att"],
  ];
  for (const [screen, args, field, box, rows] of cases) {
    const known = await page.evaluate(
      (name) => Object.prototype.hasOwnProperty.call(torvane.names.SCREENS, name),
      screen,
    );
    if (!known) {
      t.diagnostic(`screen ${screen} is not registered yet`);
      continue;
    }
    await route(page, screen, args);
    assert.equal(await page.locator(rows).count(), 3, screen);
    await page.click(field);
    await page.keyboard.type("مر");
    assert.equal(await page.evaluate(() => document.activeElement.id), field.slice(1), screen);
    assert.equal(await page.evaluate(() => document.activeElement.selectionStart), 2, screen);
    assert.deepEqual(
      (await page.locator(rows).allTextContents()).map((s) => s.includes("مريم")),
      [true],
      screen,
    );
    await page.keyboard.type("xyz");
    assert.equal(await page.locator(rows).count(), 0, `${screen}: nobody matches`);
    assert.equal(
      await page.locator(box).count(),
      1,
      `${screen}: the box stays for the next keystroke`,
    );
    await page.keyboard.press("Control+A");
    await page.keyboard.press("Delete");
    assert.equal(await page.locator(rows).count(), 3, `${screen}: emptied search lists everyone`);
  }
});

test("the month field redraws the screen with the chosen month", async (t) => {
  const { page } = await openApp(t, env.browser, env.shell, admin());
  await page.evaluate(() => {
    torvane.names.SCREENS.monthProbe = () =>
      '<input id="donMonth" type="month" value="' +
      torvane.names.esc(torvane.names.UI.donMonth) +
      '"><div id="shown">' +
      torvane.names.esc(torvane.names.UI.donMonth) +
      "</div>";
    torvane.names.route("monthProbe");
  });
  assert.equal(
    await page.locator("#shown").textContent(),
    await page.evaluate(() => torvane.names.todayISO().slice(0, 7)),
  );
  await page.fill("#donMonth", "2024-02");
  assert.equal(await page.locator("#shown").textContent(), "2024-02");
  assert.equal(await page.evaluate(() => torvane.names.UI.donMonth), "2024-02");
});

test("an uncaught error shows the error toast and the page keeps running", async (t) => {
  const { page } = await openApp(t, env.browser, env.shell, admin());
  await page.evaluate(() => {
    torvane.names.ACTIONS.boom = () => {
      throw new Error("boom");
    };
    torvane.names
      .$("#view")
      .insertAdjacentHTML("beforeend", '<button id="boom" data-act="boom">x</button>');
  });
  await page.click("#boom");
  await page.waitForFunction(() => torvane.names.$("#toast").className === "show err");
  assert.equal(await page.locator("#toast").textContent(), "حصل خطأ غير متوقع");
  await page.locator("#tabbar .tab", { hasText: "المزيد" }).click();
  assert.equal((await where(page)).rn, "more");
});

test("a layer above extends the core through its extension points, and only through the named ones", async (t) => {
  const { page, errors } = await openApp(t, env.browser, env.core, {
    state: fx.state(),
    session: fx.session("servant"),
  });
  const chip = () => page.locator("#topbar .tb-user").textContent();
  const menu = () => page.locator("#view .setrow b").allTextContents();
  await route(page, "more");
  assert.equal(await chip(), "خ");
  assert.ok(!(await menu()).includes("التقارير"), "a servant sees no leader-only entries");

  // A provider answers for the whole core: the header's letter and the menu's leader-only entries.
  await page.evaluate(() => {
    torvane.names.provide("isAdmin", () => true);
    torvane.names.render();
  });
  assert.equal(await chip(), "أ");
  assert.ok((await menu()).includes("التقارير"));
  assert.ok((await menu()).includes("الإعدادات"));

  // A header item shows at the start of the header's actions; a screen part wraps its screen
  // only; an afterRender listener runs after every drawing, once the markup is in place.
  await page.evaluate(() => {
    window.drawn = [];
    torvane.names.addPart("headerItems", () => '<span id="chip">chip</span>');
    torvane.names.addPart("screen:more", (html) => '<div id="wrapped">' + html + "</div>");
    torvane.names.on("afterRender", () =>
      window.drawn.push([torvane.router.screen, !!document.getElementById("wrapped")]),
    );
  });
  await route(page, "more");
  assert.equal(await page.locator("#topbar .tb-actions > :first-child").getAttribute("id"), "chip");
  assert.equal(await page.locator("#view > #wrapped .setrow").count(), (await menu()).length);
  await page.locator("#tabbar .tab", { hasText: "الحضور" }).click();
  assert.equal(await page.locator("#wrapped").count(), 0, "another screen is not wrapped");
  assert.equal(await page.locator("#topbar #chip").count(), 1, "the header item stays");
  await page.evaluate(() => {
    torvane.names.session = null;
    torvane.names.render();
  });
  assert.equal(await page.locator("#app .auth").count(), 1);
  assert.deepEqual(await page.evaluate(() => window.drawn), [
    ["more", true],
    ["att", false],
    ["att", false],
  ]);

  // A name the core does not know is refused, so a misspelt hook cannot go unnoticed.
  const refused = await page.evaluate(() =>
    [
      () => torvane.names.on("beforeDraw", () => {}),
      () => torvane.names.provide("isLeader", () => true),
      () => torvane.names.addPart("footerItems", () => ""),
    ].map((register) => {
      try {
        register();
        return "taken";
      } catch (error) {
        return error.message;
      }
    }),
  );
  assert.deepEqual(refused, [
    "no extension point named beforeDraw",
    "no extension point named isLeader",
    "no part named footerItems",
  ]);
  assert.deepEqual(errors, []);
});

test("the app works without the accounts layer", async (t) => {
  const bare = env.core;
  const { page, errors } = await openApp(t, env.browser, bare, admin());
  assert.equal(await page.evaluate(() => torvane.names.APP.ver), "1.0.2");
  assert.equal(await page.locator("#app > #topbar").count(), 1);
  assert.equal(await page.locator("#tabbar .tab").count(), 5);
  assert.deepEqual(await page.locator("#tabbar .tab.on").allTextContents(), ["الرئيسية"]);
  await page.locator("#tabbar .tab", { hasText: "المزيد" }).click();
  assert.equal((await where(page)).rn, "more");
  assert.deepEqual(errors, []);
  const { page: loggedOut } = await openApp(t, env.browser, bare, { state: fx.state() });
  assert.equal(await loggedOut.locator("#app .auth").count(), 1);
  assert.equal(await loggedOut.locator("#topbar").count(), 0);
});
