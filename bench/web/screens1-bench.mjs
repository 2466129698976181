// Drawing, marking and saving times of the home, follow-up and attendance screens on a large
// service, in headless Chromium through the real shell. Prints its figures; no pass or fail.
//
//   TORVANE_SHELL=build/release/shell/torvane node bench/web/screens1-bench.mjs [draws]
import { startShell, launchBrowser, openApp, fx } from '../../tests/web/harness.mjs';
import { buildLargeService, addLiturgy } from './large-service.mjs';

const DRAWS = Number(process.argv[2] || 21);

function median(list) {
  const sorted = [...list].sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
}
const ms = (v) => `${v.toFixed(2)} ms`;

const record = buildLargeService();
const liturgy = addLiturgy(record);
const text = JSON.stringify(record);

const shell = await startShell();
const browser = await launchBrowser();
try {
  const { page, errors } = await openApp(null, browser, shell, { raw: text, session: fx.session('admin'), viewport: { width: 1280, height: 860 } });
  await page.waitForSelector('#view');
  const fits = await page.evaluate((key) => {
    const stored = localStorage.getItem(key);
    return { stored: stored ? stored.length : 0, members: state.members.length, meetings: state.meetings.length };
  }, 'ostira_state_v2');
  console.log(`record: ${text.length} characters; stored in local storage: ${fits.stored === text.length ? 'yes' : 'NO'} ` +
    `(${fits.members} members, ${fits.meetings} meetings, ${record.followups.length} cases, ${record.donations.length} donations)`);

  // Median of render() over repeated draws of one screen, the first draw left out.
  const screens = [['home', {}], ['follow', {}], ['att', {}], ['meeting', { id: liturgy.id }]];
  console.log(`\nrender() median of ${DRAWS - 1} draws (first left out), then forced style and layout of the drawn screen:`);
  for (const [name, args] of screens) {
    const times = await page.evaluate(([n, a, draws]) => {
      route(n, a);
      const draw = [], layout = [];
      for (let i = 0; i < draws; i++) {
        const t0 = performance.now();
        render();
        const t1 = performance.now();
        void document.body.offsetHeight;
        const t2 = performance.now();
        draw.push(t1 - t0);
        layout.push(t2 - t1);
      }
      return { draw: draw.slice(1), layout: layout.slice(1), rows: document.querySelectorAll('#view .att, #view .item').length };
    }, [name, args, DRAWS]);
    console.log(`  ${name.padEnd(8)} render ${ms(median(times.draw)).padStart(10)}   layout ${ms(median(times.layout)).padStart(10)}   (${times.rows} rows)`);
  }

  // Marking: from the click's own time stamp to the end of its handler (row and summary
  // changed), to the start of the next frame, and when the whole-record save ran.
  await page.evaluate((id) => route('meeting', { id }), liturgy.id);
  await page.evaluate(() => {
    window.__bench = { saves: [] };
    const setItem = Storage.prototype.setItem;
    Storage.prototype.setItem = function (key, value) {
      const t0 = performance.now();
      const result = setItem.call(this, key, value);
      if (key === 'ostira_state_v2') window.__bench.saves.push([t0, performance.now()]);
      return result;
    };
    window.addEventListener('click', (e) => {
      if (!e.target.closest('[data-act="attSet"]')) return;
      const click = e.timeStamp;
      // Runs after the dispatcher, once the handler has changed the row.
      setTimeout(() => {}, 0);
      Promise.resolve().then(() => {
        const handled = performance.now();
        requestAnimationFrame((frame) => {
          window.__bench.last = { click, handled, frame };
        });
      });
    }, true);
  });
  const marks = [];
  const rowsToMark = 15;
  for (let i = 0; i < rowsToMark; i++) {
    const button = page.locator('#attList .att').nth(i * 3).locator('button[data-v="a"]');
    await button.click();
    await page.waitForTimeout(150);
    const m = await page.evaluate(() => {
      const b = window.__bench;
      const save = b.saves.find(([start]) => start > b.last.click);
      b.saves = [];
      return { ...b.last, save };
    });
    marks.push(m);
  }
  const handled = marks.map((m) => m.handled - m.click);
  const frame = marks.map((m) => m.frame - m.click);
  const saveStart = marks.filter((m) => m.save).map((m) => m.save[0] - m.click);
  const saveTook = marks.filter((m) => m.save).map((m) => m.save[1] - m.save[0]);
  console.log(`\nmarking one member on the ${fits.members}-member sheet (${rowsToMark} clicks, medians):`);
  console.log(`  click -> row and summary changed  ${ms(median(handled))} (worst ${ms(Math.max(...handled))})`);
  console.log(`  click -> next frame begins        ${ms(median(frame))} (worst ${ms(Math.max(...frame))})`);
  console.log(`  click -> save begins              ${ms(median(saveStart))}, the storage write itself ${ms(median(saveTook))}` +
    `; ${saveStart.length} of ${rowsToMark} saved before the next click`);

  // The whole-record save against its floor, JSON.stringify plus setItem, taken in turns.
  const saves = await page.evaluate((rounds) => {
    const app = [], floor = [];
    for (let i = 0; i < rounds; i++) {
      let t0 = performance.now();
      save();
      app.push(performance.now() - t0);
      t0 = performance.now();
      localStorage.setItem('ostira_state_v2', JSON.stringify(state));
      floor.push(performance.now() - t0);
    }
    return { app, floor, length: JSON.stringify(state).length };
  }, 11);
  const ratio = median(saves.app) / median(saves.floor);
  console.log(`\nsave() of ${saves.length} characters: ${ms(median(saves.app))}; floor JSON.stringify + setItem ${ms(median(saves.floor))}; ratio ${ratio.toFixed(2)}`);
  if (errors.length) console.log(`page errors: ${errors.map(String).join('; ')}`);
} finally {
  await browser.close();
  await shell.stop();
}
