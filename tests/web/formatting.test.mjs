// Escaped values in real markup, the icons and the toast, in the page. The helpers that need no
// page are tested in node (tests/unit/formatting.test.mjs).
import { test } from "node:test";
import assert from "node:assert/strict";
import { useShellAndBrowser, openApp, fx } from "./harness.mjs";

const env = useShellAndBrowser();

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
