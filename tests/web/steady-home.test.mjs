// The home screen does not jump: the alerts' row of members who need a visit is figured after the
// screen has shown, in room kept for it, so the cards under it stay where they were drawn.
// The page's clock is paused, so the drawing after the screen waits until the test moves time on.
import { test } from "node:test";
import assert from "node:assert/strict";
import { useShellAndBrowser, openChecked, fx, isoDaysFromToday } from "./harness.mjs";

const env = useShellAndBrowser();

const cls = fx.cls({ name: "أولى إعدادي" });
const away = fx.member({ name: "كيرلس جمال", classId: cls.id });
const here = fx.member({ name: "مارينا ناجي", classId: cls.id });
const meetings = [1, 8, 15].map((days) =>
  fx.meeting({
    type: "مدارس أحد",
    groupId: cls.id,
    date: isoDaysFromToday(-days),
    att: { [away.id]: "a", [here.id]: "p" },
  }),
);

// Where the newest meetings' card stands, and whether the later drawing is in.
function newestCard(page) {
  return page.evaluate(() => {
    const title = [...document.querySelectorAll("#view .card-t")].find(
      (t) => t.textContent === "آخر الاجتماعات",
    );
    return {
      top: title.closest(".card").getBoundingClientRect().top + window.scrollY,
      drawn: !!document.querySelector("#view .later[data-done]"),
    };
  });
}

for (const width of [360, 1280]) {
  test(`${width} px: the newest meetings stay in place when the alerts come, at start and after a screen change`, async (t) => {
    const { page } = await openChecked(t, env, {
      viewport: { width, height: 800 },
      state: fx.state({ classes: [cls], members: [away, here], meetings }),
      session: fx.session("admin"),
      clock: true,
    });
    for (const step of ["start", "back from another screen"]) {
      if (step !== "start")
        await page.evaluate(() => {
          torvane.names.route("att");
          torvane.names.route("home");
        });
      const before = await newestCard(page);
      await page.clock.runFor(100);
      const after = await newestCard(page);
      assert.equal(after.drawn, true, step);
      assert.match(await page.locator("#view .alerts").innerText(), /1 محتاجين افتقاد/, step);
      if (!before.drawn)
        assert.ok(Math.abs(after.top - before.top) < 2, `${step}: ${before.top} → ${after.top}`);
      else assert.equal(step, "start", "after a screen change the row comes after the screen");
    }
  });
}
