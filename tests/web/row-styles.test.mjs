// The row rules of long lists and the masked row icons, as the page lays them out: rows in
// off-screen blocks, one dashed line between roster rows and none after the last, and print and
// delete icons whose mask images load.
import { test } from "node:test";
import assert from "node:assert/strict";
import { fx, isoDaysFromToday } from "./harness.mjs";
import { useShellAndBrowser, openOn, show } from "./screen.mjs";

const env = useShellAndBrowser();

function allRowsIn(page) {
  return page.waitForFunction(() => !document.querySelector(".rows-more"), null, { timeout: 5000 });
}

test("long lists: blocks skipped off screen, flex gaps, one line between roster rows", async (t) => {
  const members = Array.from({ length: 130 }, (_, i) => fx.member({ name: `مخدوم ${i}` }));
  const meetings = Array.from({ length: 70 }, (_, i) =>
    fx.meeting({ date: `2024-01-${String((i % 28) + 1).padStart(2, "0")}` }),
  );
  const { page } = await openOn(t, env, "meeting", {
    state: fx.state({ members, meetings }),
    session: fx.session("admin"),
    args: { id: meetings[0].id },
  });
  await allRowsIn(page);
  const sheet = await page.evaluate(() => {
    const rows = Array.from(document.querySelectorAll("#attList .att"));
    const chunks = Array.from(document.querySelectorAll("#attList > .rows-chunk"));
    return {
      rows: rows.length,
      chunks: chunks.length,
      visibility: chunks.map((c) => getComputedStyle(c).contentVisibility),
      lines: rows.map((r) => getComputedStyle(r).borderBottomStyle),
    };
  });
  assert.equal(sheet.rows, 130);
  assert.ok(sheet.chunks > 1, "rows sit in several blocks");
  assert.deepEqual([...new Set(sheet.visibility)], ["auto"]);
  assert.deepEqual(
    sheet.lines.slice(0, -1),
    Array(129).fill("dashed"),
    "every row but the last, block ends included",
  );
  assert.equal(sheet.lines.at(-1), "none");

  await show(page, "att");
  await allRowsIn(page);
  const list = await page.evaluate(() =>
    Array.from(document.querySelectorAll("#view .list > .rows-chunk"), (c) => {
      const style = getComputedStyle(c);
      return [style.display, style.flexDirection, style.rowGap];
    }),
  );
  assert.ok(list.length > 1, "rows sit in several blocks");
  assert.deepEqual([...new Set(list.map(String))], ["flex,column,8px"]);
});

test("donation rows: masked print and delete icons; member rows skipped off screen", async (t) => {
  const member = fx.member({ name: "مينا" });
  const month = isoDaysFromToday(0).slice(0, 7);
  const { page } = await openOn(t, env, "donations", {
    state: fx.state({ members: [member], donations: [fx.donation({ date: `${month}-01` })] }),
    session: fx.session("admin"),
  });
  const icons = await page.evaluate(async () =>
    Promise.all(
      ["print", "trash"].map(async (name) => {
        const el = document.querySelector(`.row-ic.${name}`);
        const style = getComputedStyle(el);
        const url = (style.maskImage || style.webkitMaskImage).match(/url\("(.*)"\)/)[1];
        const image = new Image();
        image.src = url;
        await image.decode().catch(() => {});
        return {
          name,
          width: style.width,
          height: style.height,
          loaded: image.naturalWidth > 0,
          colour: style.backgroundColor,
        };
      }),
    ),
  );
  for (const icon of icons) {
    assert.equal(icon.width, "15px", icon.name);
    assert.equal(icon.height, "15px", icon.name);
    assert.ok(icon.loaded, `${icon.name} mask image loads`);
    assert.notEqual(icon.colour, "rgba(0, 0, 0, 0)", `${icon.name} painted in the text colour`);
  }

  await show(page, "members");
  const row = await page.$eval("#mList .item", (el) => {
    const style = getComputedStyle(el);
    return [style.contentVisibility, style.cursor];
  });
  assert.deepEqual(row, ["auto", "pointer"]);
});
