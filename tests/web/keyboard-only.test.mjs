// A servant without a mouse: Tab, Shift+Tab, Enter, Space and typing open an existing meeting,
// mark every member of it, and record a donation; an open sheet keeps Tab among its own controls.
import { test } from "node:test";
import assert from "node:assert/strict";
import { useShellAndBrowser, openChecked, fx, isoDaysFromToday } from "./harness.mjs";
import { stored, settled } from "./screen.mjs";

const env = useShellAndBrowser();

const cls = fx.cls({ name: "تانية إعدادي" });
const members = ["مينا عادل", "مريم سمير", "بيشوي نبيل"].map((name) =>
  fx.member({ name, classId: cls.id }),
);
const meeting = fx.meeting({ type: "مدارس أحد", groupId: cls.id, date: isoDaysFromToday(-1) });

// What a screen reader would call the focused control: its label, else its text.
function focusedName(page) {
  return page.evaluate(() => {
    const el = document.activeElement;
    if (!el || el === document.body) return "";
    return (el.getAttribute("aria-label") || el.textContent || "").replace(/\s+/g, " ").trim();
  });
}

// Presses Tab until the focused control matches `selector`; fails after `limit` presses.
async function tabTo(page, selector, limit = 120) {
  for (let i = 0; i < limit; i++) {
    await page.keyboard.press("Tab");
    if (await page.evaluate((s) => document.activeElement.matches(s), selector)) return;
  }
  assert.fail(`Tab never reached ${selector}`);
}

for (const width of [360, 1280]) {
  test(`${width} px: a whole meeting marked and a donation saved with the keyboard alone`, async (t) => {
    const { page } = await openChecked(t, env, {
      viewport: { width, height: 800 },
      state: fx.state({ classes: [cls], members, meetings: [meeting] }),
      session: fx.session("admin"),
    });

    // The meetings list, then the meeting's row, opened with Enter.
    await tabTo(page, '#tabbar [data-screen="att"]');
    assert.equal(await focusedName(page), "الحضور");
    await page.keyboard.press("Enter");
    await page.waitForSelector('#view [data-act="openMeeting"]');
    await tabTo(page, `#view [data-act="openMeeting"][data-id="${meeting.id}"]`);
    await page.keyboard.press("Enter");
    await page.waitForSelector("#attList");

    // Each member's mark, by its full name: Enter for the first and third, Space for the second.
    const marks = [
      ["حاضر", "Enter", "p"],
      ["غايب", "Space", "a"],
      ["بعذر", "Enter", "e"],
    ];
    for (const [index, [label, key]] of marks.entries()) {
      await tabTo(page, `#attList .att:nth-child(${index + 1}) [aria-label="${label}"]`);
      await page.keyboard.press(key);
      assert.equal(
        await page.evaluate(() => document.activeElement.getAttribute("aria-pressed")),
        "true",
      );
    }
    const pressed = await page.$$eval("#attList .att", (rows) =>
      rows.map((row) =>
        [...row.querySelectorAll(".st3 button")]
          .filter((b) => b.getAttribute("aria-pressed") === "true")
          .map((b) => b.getAttribute("aria-label")),
      ),
    );
    assert.deepEqual(pressed, [["حاضر"], ["غايب"], ["بعذر"]]);
    assert.deepEqual(await page.$$eval("#attSum [data-k]", (ns) => ns.map((n) => n.textContent)), [
      "1",
      "1",
      "1",
    ]);
    await settled(page);
    const saved = (await stored(page)).meetings.find((m) => m.id === meeting.id);
    assert.deepEqual(
      members.map((m) => saved.att[m.id]),
      marks.map((mark) => mark[2]),
    );

    // A donation: the tab, the add button, the sheet's fields by Tab and typing, then save.
    await tabTo(page, '#tabbar [data-screen="donations"]');
    await page.keyboard.press("Enter");
    await page.waitForSelector('#view [data-act="newDonation"]');
    await tabTo(page, '#view [data-act="newDonation"]');
    await page.keyboard.press("Enter");
    await page.waitForSelector("#sheetRoot .sheet");
    assert.equal(await page.evaluate(() => document.activeElement.id), "dMemFind");
    await page.keyboard.type("مريم");
    await tabTo(page, "#dAmt", 6);
    await page.keyboard.type("150");

    // Tab goes round inside the sheet: past its last control to its close button and back.
    await tabTo(page, "#dSave", 10);
    assert.equal(await focusedName(page), "حفظ التبرع");
    await page.keyboard.press("Tab");
    assert.equal(await focusedName(page), "إغلاق");
    await page.keyboard.press("Shift+Tab");
    assert.equal(await focusedName(page), "حفظ التبرع");
    await page.keyboard.press("Enter");
    await page.waitForSelector("#sheetRoot .sheet", { state: "detached" });
    await settled(page);
    const donations = (await stored(page)).donations;
    assert.equal(donations.length, 1);
    assert.equal(donations[0].memberId, members[1].id);
    assert.equal(donations[0].amount, 150);
  });
}
