// Steps of the screen suites (members, donations, printing, ...): opening the app on a screen, and
// a few ways to look at what the user sees and at the stored record.
import fs from "node:fs";
import { execFileSync } from "node:child_process";
import path from "node:path";
import { tempFolder } from "../helpers.mjs";
import assert from "node:assert/strict";
import Papa from "papaparse";
import { openChecked, readStorage, KEYS } from "./harness.mjs";

export { useShellAndBrowser } from "./harness.mjs";

// Opens the app on a screen with the given record and session; fails the test on page errors.
export async function openOn(t, env, screen, options = {}) {
  const opened = await openChecked(t, env, options);
  const { page } = opened;
  await page.waitForFunction(
    () => typeof torvane.names.SCREENS === "object" && document.querySelector("#view"),
  );
  if (screen) await show(page, screen, options.args);
  return opened;
}

export function show(page, screen, args = {}) {
  return page.evaluate(([name, a]) => torvane.names.route(name, a), [screen, args]);
}

export async function stored(page) {
  const { local } = await readStorage(page);
  return JSON.parse(local[KEYS.state]);
}

export function live(page) {
  return page.evaluate(() => JSON.parse(JSON.stringify(torvane.names.state)));
}

export async function toast(page) {
  return page.evaluate(() => {
    const el = document.getElementById("toast");
    return { text: el.textContent, error: el.classList.contains("err") };
  });
}

export function texts(page, selector) {
  return page.$$eval(selector, (els) =>
    els.map((el) => el.textContent.replace(/\s+/g, " ").trim()),
  );
}

// The texts of each matching element's children, one list per element.
export function parts(page, selector) {
  return page.$$eval(selector, (els) =>
    els.map((el) => Array.from(el.children, (c) => c.textContent.replace(/\s+/g, " ").trim())),
  );
}

export function text(page, selector) {
  return page.$eval(selector, (el) => el.textContent.replace(/\s+/g, " ").trim());
}

// Makes every later write to the device's store fail, as on a full device (each transaction is
// aborted once its values were handed over); gives a function that undoes it. `settled(page)`
// waits until the store has tried every write asked for.
export async function breakStorage(page) {
  await page.evaluate(() => {
    window.__realPut = IDBObjectStore.prototype.put;
    IDBObjectStore.prototype.put = function (...args) {
      const request = window.__realPut.apply(this, args);
      this.transaction.abort();
      return request;
    };
  });
  return () =>
    page.evaluate(() => {
      IDBObjectStore.prototype.put = window.__realPut;
    });
}

export function settled(page) {
  return page.evaluate(() => torvane.names.storeIdle());
}

// Answers the next confirmation dialog.
export function answerConfirm(page, accept = true) {
  return new Promise((resolve) => {
    page.once("dialog", async (dialog) => {
      const message = dialog.message();
      if (accept) await dialog.accept();
      else await dialog.dismiss();
      resolve(message);
    });
  });
}

// Clicks the control that downloads a spreadsheet and gives the file's name, its first three bytes
// in hex and its rows as papaparse reads them.
export async function downloaded(page, click) {
  const [download] = await Promise.all([page.waitForEvent("download"), click()]);
  const bytes = fs.readFileSync(await download.path());
  const text = bytes.toString("utf8");
  const parsed = Papa.parse(text.replace(/^\uFEFF/, ""), { skipEmptyLines: false });
  assert.deepEqual(parsed.errors, []);
  const rows = parsed.data;
  if (rows.length && rows.at(-1).length === 1 && rows.at(-1)[0] === "") rows.pop();
  return { name: download.suggestedFilename(), bom: bytes.subarray(0, 3).toString("hex"), rows };
}

// The words of one printed line from left to right as they stand on paper, Arabic words in their
// own reading order (pdftotext gives a word's letters as drawn, left to right).
export function linesOnPaper(pdf) {
  return pagesOnPaper(pdf).flat();
}

// The same, page by page.
export function pagesOnPaper(pdf) {
  const xml = execFileSync("pdftotext", ["-bbox", pdf, "-"], {
    maxBuffer: 256 * 1024 * 1024,
  }).toString();
  const arabic = /[\u0600-\u06ff]/;
  return xml
    .split("<page ")
    .slice(1)
    .map((page) => {
      const words = [
        ...page.matchAll(/<word xMin="([\d.]+)" yMin="([\d.]+)"[^>]*>([^<]*)<\/word>/g),
      ].map((m) => ({ x: Number(m[1]), y: Number(m[2]), text: m[3] }));
      const rows = [];
      for (const word of words) {
        let row = rows.find((r) => Math.abs(r.y - word.y) < 3);
        if (!row) rows.push((row = { y: word.y, words: [] }));
        row.words.push(word);
      }
      return rows.map((r) =>
        r.words
          .sort((a, b) => a.x - b.x)
          .map((w) => (arabic.test(w.text) ? [...w.text].reverse().join("") : w.text)),
      );
    });
}

// An Arabic line read from right to left: its words on paper in reverse.
export const readRightToLeft = (words) => [...words].reverse().join(" ");

// A printed PDF's lines, each read from right to left.
export function paperText(buffer) {
  const file = path.join(tempFolder("pdf"), "printed.pdf");
  fs.writeFileSync(file, buffer);
  return linesOnPaper(file).map(readRightToLeft);
}
