// The app window and the URL handler, with fake programs on PATH that record how they were started.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { test } from "node:test";

import {
  fakeProgram,
  makeHome,
  recordedStarts,
  request,
  sleep,
  startShell,
  tempFolder,
  waitFor,
} from "./harness.mjs";

const APP_ARGUMENTS = (url) => [
  `--app=${url}`,
  "--window-size=1280,860",
  "--no-first-run",
  "--disable-features=TranslateUI",
];

function homeWithPrograms(setup) {
  const home = makeHome();
  const records = tempFolder("records");
  setup(home.bin, home);
  return { home, records };
}

async function firstStart(home, records) {
  const shell = await startShell(home, { RECORD_DIR: records });
  const starts = await waitFor(
    () => {
      const found = recordedStarts(records);
      return found.length > 0 ? found : undefined;
    },
    5000,
    "a program start",
  );
  // Nothing else should follow the first start.
  await sleep(150);
  return { shell, starts: recordedStarts(records) };
}

test("the first browser on PATH is started in app mode, Edge before Chrome before Chromium", async () => {
  const cases = [
    {
      programs: ["microsoft-edge", "google-chrome", "chromium", "xdg-open"],
      started: "microsoft-edge",
    },
    { programs: ["chromium", "google-chrome", "xdg-open"], started: "google-chrome" },
    { programs: ["chromium", "xdg-open"], started: "chromium" },
  ];
  for (const each of cases) {
    const { home, records } = homeWithPrograms((bin) =>
      each.programs.forEach((name) => fakeProgram(bin, name)),
    );
    const { shell, starts } = await firstStart(home, records);
    assert.deepEqual(
      starts,
      [{ program: each.started, args: APP_ARGUMENTS(shell.url) }],
      each.started,
    );
    await shell.stop();
  }
});

test("a later PATH folder is searched, and a folder named like a browser is skipped", async () => {
  const { home, records } = homeWithPrograms((bin, home) => {
    fs.mkdirSync(path.join(bin, "microsoft-edge"));
    fs.mkdirSync(path.join(bin, "google-chrome"));
    const later = path.join(home.root, "later-bin");
    fs.mkdirSync(later);
    fakeProgram(later, "google-chrome");
    fakeProgram(bin, "xdg-open");
  });
  const shell = await startShell(home, {
    RECORD_DIR: records,
    PATH: `${home.bin}:${path.join(home.root, "later-bin")}`,
  });
  const starts = await waitFor(() => recordedStarts(records)[0], 5000, "browser start");
  assert.deepEqual(starts, { program: "google-chrome", args: APP_ARGUMENTS(shell.url) });
  await shell.stop();
});

test("without a browser, or when it cannot start, the URL handler opens the address", async () => {
  const setups = [
    (bin) => fakeProgram(bin, "xdg-open"),
    (bin) => {
      fakeProgram(bin, "microsoft-edge", { broken: true });
      fakeProgram(bin, "xdg-open");
    },
    (bin) => {
      fakeProgram(bin, "chromium", { executable: false });
      fakeProgram(bin, "xdg-open");
    },
  ];
  for (const setup of setups) {
    const { home, records } = homeWithPrograms(setup);
    const { shell, starts } = await firstStart(home, records);
    assert.deepEqual(starts, [{ program: "xdg-open", args: [shell.url] }]);
    await shell.stop();
  }
});

test("with nothing to open the shell keeps serving", async () => {
  const { home } = homeWithPrograms(() => {});
  const shell = await startShell(home);
  await sleep(200);
  assert.equal((await request(shell.port, "/")).status, 200);
  await shell.stop();
});

test("/__open hands only absolute http and https addresses to the URL handler, answering 204", async () => {
  const { home, records } = homeWithPrograms((bin) => {
    fakeProgram(bin, "chromium");
    fakeProgram(bin, "xdg-open");
  });
  const shell = await startShell(home, { RECORD_DIR: records });
  await waitFor(() => recordedStarts(records).length === 1, 5000, "browser start");
  const refused = [
    "file:///etc/passwd",
    "/usr/bin/xterm",
    "javascript:alert(1)",
    "https://",
    "--help",
    "ssh://h",
  ];
  for (const address of refused) {
    const answer = await request(shell.port, `/__open?u=${encodeURIComponent(address)}`);
    assert.equal(answer.status, 204, address);
  }
  assert.equal((await request(shell.port, "/__open?u=")).status, 204);
  const opened = [
    "https://downloads.example/torvane/torvane.apk",
    "http://127.0.0.1:9/x?a=1&b=%20",
  ];
  for (const address of opened) {
    assert.equal(
      (await request(shell.port, `/__open?u=${encodeURIComponent(address)}`)).status,
      204,
    );
  }
  const handled = await waitFor(
    () => {
      const found = recordedStarts(records).filter((start) => start.program === "xdg-open");
      return found.length >= opened.length ? found : undefined;
    },
    5000,
    "URL handler starts",
  );
  await sleep(200);
  const final = recordedStarts(records).filter((start) => start.program === "xdg-open");
  assert.deepEqual(
    final.map((start) => start.args).sort(),
    opened.map((address) => [address]).sort(),
  );
  assert.equal(handled.length, opened.length);
  await shell.stop();
});
