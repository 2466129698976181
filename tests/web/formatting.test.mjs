// Formatting helpers, icons and the toast, run in the page as the screens use them.
import { test } from "node:test";
import assert from "node:assert/strict";
import { useShellAndBrowser, openApp, evalCases, fx } from "./harness.mjs";

const env = useShellAndBrowser();

// Cairo is where the users are; its daylight-saving switch happens at local midnight.
const CAIRO = { contextOptions: { timezoneId: "Africa/Cairo" } };

function checkAll(results) {
  for (const [name, got, want] of results) assert.deepEqual(got, want, name);
}

test("numbers, sums and money", async (t) => {
  const { page } = await openApp(t, env.browser, env.shell, {
    state: fx.state(),
    session: fx.session("admin"),
    ...CAIRO,
  });
  checkAll(
    await evalCases(page, [
      ["num grouped", (v) => torvane.names.num(v), ["1,250"], 1250],
      ["num with currency word", (v) => torvane.names.num(v), ["12.5 ج.م"], 12.5],
      ["num range", (v) => torvane.names.num(v), ["3-4"], 3],
      ["num two points", (v) => torvane.names.num(v), ["1.2.3"], 1.2],
      ["num lone hyphen", (v) => torvane.names.num(v), ["-"], 0],
      ["num Arabic-Indic digits", (v) => torvane.names.num(v), ["١٢٣"], 123],
      ["num null", (v) => torvane.names.num(v), [null], 0],
      ["num undefined", () => torvane.names.num(undefined), [], 0],
      ["num negative", (v) => torvane.names.num(v), ["-7.25"], -7.25],
      ["num number", (v) => torvane.names.num(v), [42], 42],
      ["num Infinity", () => torvane.names.num(Infinity), [], 0],
      ["num of a computed near-zero", () => torvane.names.num(0.1 + 0.2 - 0.3) < 1e-15, [], true],
      ["num of a huge number", () => torvane.names.num(1e21), [], 1e21],
      ["round2 of a computed near-zero", () => torvane.names.round2(0.1 + 0.2 - 0.3), [], 0],
      ["sum that cancels out", (a) => torvane.names.sum(a), [[0.1, 0.2, -0.3]], 0],
      ["round2 1.005", (v) => torvane.names.round2(v), [1.005], 1.01],
      ["round2 2.675", (v) => torvane.names.round2(v), [2.675], 2.68],
      ["round2 text", (v) => torvane.names.round2(v), ["1,234.567"], 1234.57],
      ["sum 0.1 + 0.2", (a) => torvane.names.sum(a), [[0.1, 0.2]], 0.3],
      [
        "sum with picker",
        (a) => torvane.names.sum(a, (x) => x.amount),
        [[{ amount: "1,000" }, { amount: 2.5 }, {}]],
        1002.5,
      ],
      ["sum empty", (a) => torvane.names.sum(a), [[]], 0],
      ["money whole", (v) => torvane.names.money(v), [1250], "1,250 ج.م"],
      ["money fraction", (v) => torvane.names.money(v), [12.5], "12.50 ج.م"],
      ["money zero", (v) => torvane.names.money(v), [0], "0 ج.م"],
      [
        "money of a tiny negative",
        (v) => [torvane.names.money(v), torvane.names.fmtQ(v)],
        [-0.001],
        ["0 ج.م", "0"],
      ],
      ["money millions", (v) => torvane.names.money(v), ["1234567.891"], "1,234,567.89 ج.م"],
      [
        "money own currency",
        (v) => {
          torvane.names.state.settings.currency = "USD";
          const out = torvane.names.money(v);
          torvane.names.state.settings.currency = "ج.م";
          return out;
        },
        [5],
        "5 USD",
      ],
      [
        "money currency emptied",
        (v) => {
          torvane.names.state.settings.currency = "";
          const out = torvane.names.money(v);
          torvane.names.state.settings.currency = "ج.م";
          return out;
        },
        [7.1],
        "7.10 ج.م",
      ],
      ["fmtQ whole", (v) => torvane.names.fmtQ(v), [1250], "1,250"],
      ["fmtQ one decimal", (v) => torvane.names.fmtQ(v), [12.5], "12.5"],
      ["fmtQ rounds", (v) => torvane.names.fmtQ(v), [12.345], "12.35"],
      ["pad2", () => [torvane.names.pad2(5), torvane.names.pad2(12)], [], ["05", "12"]],
      ["digits", (v) => torvane.names.digits(v), ["+20 (100) 12-3"], "20100123"],
      ["digits empty", (v) => torvane.names.digits(v), [null], ""],
    ]),
  );
});

test("dates in the local calendar", async (t) => {
  const { page } = await openApp(t, env.browser, env.shell, {
    state: fx.state(),
    session: fx.session("admin"),
    ...CAIRO,
  });
  checkAll(
    await evalCases(page, [
      ["fmtDate empty", (v) => torvane.names.fmtDate(v), [""], "—"],
      ["fmtDate missing", () => torvane.names.fmtDate(undefined), [], "—"],
      ["fmtDate date", (v) => torvane.names.fmtDate(v), ["2024-03-05"], "05 مارس 2024"],
      [
        "fmtDate date and time",
        (v) => torvane.names.fmtDate(v),
        ["2024-12-25T10:30"],
        "25 ديسمبر 2024",
      ],
      ["fmtDate no hyphens", (v) => torvane.names.fmtDate(v), ["غدا"], "غدا"],
      ["fmtDate month only", (v) => torvane.names.fmtDate(v), ["2024-03"], "2024-03"],
      ["fmtDay date", (v) => torvane.names.fmtDay(v), ["2024-03-05"], "الثلاثاء 05 مارس 2024"],
      ["fmtDay Sunday", (v) => torvane.names.fmtDay(v), ["2024-03-03"], "الأحد 03 مارس 2024"],
      [
        "fmtDay on the daylight-saving day",
        (v) => torvane.names.fmtDay(v),
        ["2024-04-26"],
        "الجمعة 26 أبريل 2024",
      ],
      ["fmtDay empty", (v) => torvane.names.fmtDay(v), [""], "—"],
      ["fmtDay no date", (v) => torvane.names.fmtDay(v), ["مش تاريخ"], "—"],
      [
        "fmtDay impossible day",
        () => [torvane.names.fmtDay("2024-02-30"), torvane.names.fmtDay("2023-02-29")],
        [],
        ["—", "—"],
      ],
      ["fmtDay leap day", (v) => torvane.names.fmtDay(v), ["2024-02-29"], "الخميس 29 فبراير 2024"],
      [
        "addDays over a month end",
        (d, n) => torvane.names.addDays(d, n),
        ["2024-02-28", 2],
        "2024-03-01",
      ],
      [
        "addDays over a year end",
        (d, n) => torvane.names.addDays(d, n),
        ["2024-12-31", 1],
        "2025-01-01",
      ],
      [
        "addDays backwards into a leap day",
        (d, n) => torvane.names.addDays(d, n),
        ["2024-03-01", -1],
        "2024-02-29",
      ],
      [
        "addDays over the daylight-saving switch",
        (d, n) => torvane.names.addDays(d, n),
        ["2024-04-25", 2],
        "2024-04-27",
      ],
      [
        "addDays a week back",
        (d, n) => torvane.names.addDays(d, n),
        ["2025-01-03", -7],
        "2024-12-27",
      ],
      [
        "todayISO of a date",
        () => torvane.names.todayISO(new Date(2024, 0, 5, 23, 59)),
        [],
        "2024-01-05",
      ],
      [
        "todayISO of now",
        () => torvane.names.todayISO() === torvane.names.todayISO(Date.now()),
        [],
        true,
      ],
    ]),
  );
});

test("phone numbers for chat links, initials, ids and escaping", async (t) => {
  const { page } = await openApp(t, env.browser, env.shell, {
    state: fx.state(),
    session: fx.session("admin"),
  });
  checkAll(
    await evalCases(page, [
      ["waNum empty", (v) => torvane.names.waNum(v), [""], ""],
      ["waNum letters only", (v) => torvane.names.waNum(v), ["مفيش"], ""],
      ["waNum mobile with its 0", (v) => torvane.names.waNum(v), ["01001234567"], "201001234567"],
      [
        "waNum mobile with +20 and spaces",
        (v) => torvane.names.waNum(v),
        ["+20 100 123 4567"],
        "201001234567",
      ],
      ["waNum mobile without its 0", (v) => torvane.names.waNum(v), ["1001234567"], "201001234567"],
      [
        "waNum mobile with 00 and the country code",
        (v) => torvane.names.waNum(v),
        ["0020 1001234567"],
        "201001234567",
      ],
      ["waNum landline", (v) => torvane.names.waNum(v), ["02-2123-4567"], "20221234567"],
      ["waNum foreign number", (v) => torvane.names.waNum(v), ["+966 50 123 4567"], "966501234567"],
      [
        "waNum eleven digits beginning with 1",
        (v) => torvane.names.waNum(v),
        ["+1 415 555 0100"],
        "14155550100",
      ],
      ["initials two words", (v) => torvane.names.initials(v), ["مينا عادل جرجس"], "مع"],
      ["initials one word", (v) => torvane.names.initials(v), ["مينا"], "م"],
      ["initials blanks around", (v) => torvane.names.initials(v), ["  مريم \t  يوسف "], "مي"],
      ["initials empty", (v) => torvane.names.initials(v), [""], ""],
      ["initials null", (v) => torvane.names.initials(v), [null], ""],
      [
        "esc all five",
        (v) => torvane.names.esc(v),
        [`<b>"Tom" & 'Jerry'</b>`],
        "&lt;b&gt;&quot;Tom&quot; &amp; &#39;Jerry&#39;&lt;/b&gt;",
      ],
      [
        "esc null and undefined",
        () => [torvane.names.esc(null), torvane.names.esc(undefined)],
        [],
        ["", ""],
      ],
      [
        "esc numbers and false",
        () => [torvane.names.esc(0), torvane.names.esc(false)],
        [],
        ["0", "false"],
      ],
      [
        "uid prefix and clock",
        () => {
          const before = Date.now();
          const id = torvane.names.uid("m");
          const time = parseInt(id.slice(1, 1 + before.toString(36).length), 36);
          return (
            /^m[0-9a-z]+$/.test(id) &&
            time >= before &&
            time <= Date.now() &&
            id.length <= 1 + before.toString(36).length + 4
          );
        },
        [],
        true,
      ],
      ["uid default prefix", () => torvane.names.uid().startsWith("id"), [], true],
      [
        "uid differs, also for thousands made in one millisecond",
        () => {
          const realNow = Date.now;
          Date.now = () => 1767052800000;
          try {
            return new Set(Array.from({ length: 5000 }, () => torvane.names.uid("d"))).size;
          } finally {
            Date.now = realNow;
          }
        },
        [],
        5000,
      ],
    ]),
  );
});

test("escaped values come back literally from a list and from an input value", async (t) => {
  const { page } = await openApp(t, env.browser, env.shell, {
    state: fx.state(),
    session: fx.session("admin"),
  });
  const name = `<script>alert(1)</script> "يوسف" & 'مينا' <img src=x onerror=alert(2)>`;
  const seen = await page.evaluate((text) => {
    const host = document.createElement("div");
    host.innerHTML =
      '<ul><li class="t">' +
      torvane.names.esc(text) +
      '</li></ul><input id="probe" value="' +
      torvane.names.esc(text) +
      '">' +
      "<span title='" +
      torvane.names.esc(text) +
      "'>x</span>";
    document.body.appendChild(host);
    const out = {
      item: host.querySelector("li").textContent,
      value: host.querySelector("#probe").value,
      title: host.querySelector("span").title,
      injected: host.querySelectorAll("script, img").length,
    };
    host.remove();
    return out;
  }, name);
  assert.deepEqual(seen, { item: name, value: name, title: name, injected: 0 });
});

test("every icon draws something on the 24 grid and an unknown name draws nothing", async (t) => {
  const { page } = await openApp(t, env.browser, env.shell, {
    state: fx.state(),
    session: fx.session("admin"),
  });
  const names = [
    "home",
    "plus",
    "check",
    "x",
    "users",
    "more",
    "chart",
    "gear",
    "print",
    "wa",
    "phone",
    "clock",
    "trash",
    "edit",
    "back",
    "logout",
    "card",
    "key",
    "bell",
    "heart",
    "book",
    "home2",
    "cake",
    "download",
    "upload",
    "cross",
  ];
  const drawn = await page.evaluate((list) => {
    const host = document.createElement("div");
    document.body.appendChild(host);
    const result = {};
    for (const name of list.concat(["nothing", "constructor"])) {
      host.innerHTML = torvane.names.icon(name, "probe big");
      const svg = host.firstChild;
      const box = svg.getBBox();
      result[name] = {
        cls: svg.getAttribute("class"),
        attrs: [
          "viewBox",
          "fill",
          "stroke",
          "stroke-width",
          "stroke-linecap",
          "stroke-linejoin",
        ].map((a) => svg.getAttribute(a)),
        shapes: svg.children.length,
        inside: box.x >= 0 && box.y >= 0 && box.x + box.width <= 24 && box.y + box.height <= 24,
        area: box.width * box.height,
      };
    }
    host.innerHTML = torvane.names.icon("plus");
    result.noClass = host.firstChild.getAttribute("class");
    host.remove();
    return result;
  }, names);
  const attrs = ["0 0 24 24", "none", "currentColor", "1.9", "round", "round"];
  for (const name of names) {
    assert.equal(drawn[name].cls, "probe big", name);
    assert.deepEqual(drawn[name].attrs, attrs, name);
    assert.ok(drawn[name].shapes > 0 && drawn[name].area > 4, `${name} draws shapes`);
    assert.ok(drawn[name].inside, `${name} stays on the grid`);
  }
  for (const name of ["nothing", "constructor"]) {
    assert.equal(drawn[name].shapes, 0, name);
    assert.deepEqual(drawn[name].attrs, attrs, name);
  }
  assert.equal(drawn.noClass, "");
});

test("a second toast replaces the first and stays its full 2600 ms", async (t) => {
  const { page } = await openApp(t, env.browser, env.shell, {
    state: fx.state(),
    session: fx.session("admin"),
  });
  const look = () =>
    page.evaluate(() => ({
      text: torvane.names.$("#toast").textContent,
      cls: torvane.names.$("#toast").className,
    }));
  await page.evaluate(() => torvane.names.toast("اتحفظ"));
  assert.deepEqual(await look(), { text: "اتحفظ", cls: "show" });
  await page.clock.runFor(1500);
  await page.evaluate(() => torvane.names.toast("تعذر", true));
  assert.deepEqual(await look(), { text: "تعذر", cls: "show err" });
  await page.clock.runFor(2000); // 3500 ms after the first: the first's timer must not hide the second
  assert.deepEqual(await look(), { text: "تعذر", cls: "show err" });
  await page.clock.runFor(650);
  assert.deepEqual(await look(), { text: "", cls: "" });
});

test("a toast without its element does nothing", async (t) => {
  const { page, errors } = await openApp(t, env.browser, env.shell, {
    state: fx.state(),
    session: fx.session("admin"),
  });
  const result = await page.evaluate(() => {
    document.getElementById("toast").remove();
    return torvane.names.toast("x", true);
  });
  assert.equal(result, undefined);
  assert.deepEqual(errors, []);
});
