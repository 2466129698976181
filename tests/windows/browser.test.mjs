// The app window on Windows: Edge or Chrome from the three install roots, in order, with the four
// arguments intact; rundll32 from PATH as the fallback, also for the overlay's /__open.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { test } from "node:test";

import { windowsPath } from "./wine.mjs";
import {
  CHROME,
  EDGE,
  fakeProgramAt,
  makeUser,
  recordedStarts,
  sleep,
  startWindowsShell,
  waitFor,
} from "./harness.mjs";

const APP_ARGUMENTS = (url) => [
  `--app=${url}`,
  "--window-size=1280,860",
  "--no-first-run",
  "--disable-features=TranslateUI",
];
const ROOTS = ["ProgramFiles(x86)", "ProgramFiles", "LOCALAPPDATA"];

async function firstStart(user, environment) {
  const shell = await startWindowsShell(user.environment(environment));
  await waitFor(() => recordedStarts(user.records).length > 0, 10000, "a program start");
  // Nothing else should follow the first start.
  await sleep(300);
  return { shell, starts: recordedStarts(user.records) };
}

// Each case lays out the roots (a list of [root, program path parts, 'file' | 'folder' | 'broken'])
// and names which one must start; unset roots are left out of the environment.
const CASES = [
  {
    name: "Edge and Chrome under ProgramFiles(x86): Edge",
    set: ROOTS,
    layout: [
      ["ProgramFiles(x86)", CHROME],
      ["ProgramFiles(x86)", EDGE],
      ["ProgramFiles", EDGE],
      ["LOCALAPPDATA", CHROME],
    ],
    expect: ["ProgramFiles(x86)", EDGE],
  },
  {
    name: "only a per-user Chrome under LOCALAPPDATA: Chrome",
    set: ROOTS,
    layout: [["LOCALAPPDATA", CHROME]],
    expect: ["LOCALAPPDATA", CHROME],
  },
  {
    name: "ProgramFiles(x86) unset: the search starts at ProgramFiles",
    set: ["ProgramFiles", "LOCALAPPDATA"],
    layout: [
      ["ProgramFiles", CHROME],
      ["LOCALAPPDATA", EDGE],
    ],
    expect: ["ProgramFiles", CHROME],
  },
  {
    name: "a folder named msedge.exe is skipped",
    set: ROOTS,
    layout: [
      ["ProgramFiles(x86)", EDGE, "folder"],
      ["ProgramFiles(x86)", CHROME],
    ],
    expect: ["ProgramFiles(x86)", CHROME],
  },
];

for (const each of CASES) {
  test(`browser start: ${each.name}, with the four arguments intact`, async () => {
    const user = makeUser();
    // Named as on a real system, blanks and brackets included, so the program path needs its quotes.
    const folderNames = {
      "ProgramFiles(x86)": "Program Files (x86)",
      ProgramFiles: "Program Files",
      LOCALAPPDATA: "Local App Data",
    };
    const roots = Object.fromEntries(
      ROOTS.map((root) => [root, path.join(user.root, folderNames[root])]),
    );
    for (const [root, parts, kind = "file"] of each.layout) {
      const file = path.join(roots[root], ...parts);
      if (kind === "folder") fs.mkdirSync(file, { recursive: true });
      else fakeProgramAt(file);
    }
    fakeProgramAt(path.join(user.bin, "rundll32.exe"));
    const environment = Object.fromEntries(
      ROOTS.map((root) => [root, each.set.includes(root) ? windowsPath(roots[root]) : undefined]),
    );
    const { shell, starts } = await firstStart(user, environment);
    assert.equal(starts.length, 1, JSON.stringify(starts));
    assert.equal(
      starts[0].program,
      windowsPath(path.join(roots[each.expect[0]], ...each.expect[1])),
    );
    assert.deepEqual(starts[0].args, APP_ARGUMENTS(shell.url));
    await shell.stop();
  });
}

test("without a browser, or when it cannot start, rundll32 from PATH opens the address", async () => {
  for (const broken of [false, true]) {
    const user = makeUser();
    const programFiles = path.join(user.root, "ProgramFiles");
    fs.mkdirSync(programFiles);
    // A file of that name that is no program: it exists, but does not start.
    if (broken) {
      fs.mkdirSync(path.join(programFiles, ...EDGE.slice(0, -1)), { recursive: true });
      fs.writeFileSync(path.join(programFiles, ...EDGE), "not a program");
    }
    const emptyFolder = path.join(user.root, "nothing-here");
    fs.mkdirSync(emptyFolder);
    const handler = fakeProgramAt(path.join(user.bin, "rundll32.exe"));
    // The first PATH folder holds nothing; the search goes on to the next.
    const { shell, starts } = await firstStart(user, {
      ProgramFiles: windowsPath(programFiles),
      PATH: `${windowsPath(emptyFolder)};${windowsPath(user.bin)}`,
    });
    assert.deepEqual(
      starts,
      [{ program: windowsPath(handler), args: ["url.dll,FileProtocolHandler", shell.url] }],
      `broken: ${broken}`,
    );
    await shell.stop();
  }
});

test("/__open hands only http and https addresses to rundll32", async () => {
  const user = makeUser();
  const handler = fakeProgramAt(path.join(user.bin, "rundll32.exe"));
  const { shell } = await firstStart(user, {});
  for (const name of fs.readdirSync(user.records)) fs.rmSync(path.join(user.records, name));
  const wanted = "https://example.org/torvane/torvane.apk?from=app&x=1";
  for (const address of [
    "file:///C:/Windows/win.ini",
    "javascript:alert(1)",
    "C:\\Windows\\notepad.exe",
    wanted,
  ]) {
    const answer = await fetch(`${shell.url}__open?u=${encodeURIComponent(address)}`);
    assert.equal(answer.status, 204);
  }
  await waitFor(() => recordedStarts(user.records).length > 0, 10000, "the URL handler start");
  await sleep(500);
  assert.deepEqual(recordedStarts(user.records), [
    { program: windowsPath(handler), args: ["url.dll,FileProtocolHandler", wanted] },
  ]);

  // The URL handler takes the rest of its command line as is, so a quote would reach it as part of the
  // address; it goes as %22, which means the same.
  for (const name of fs.readdirSync(user.records)) fs.rmSync(path.join(user.records, name));
  await fetch(`${shell.url}__open?u=${encodeURIComponent('https://example.org/a"b')}`);
  await waitFor(() => recordedStarts(user.records).length > 0, 10000, "the URL handler start");
  assert.deepEqual(recordedStarts(user.records)[0].args, [
    "url.dll,FileProtocolHandler",
    "https://example.org/a%22b",
  ]);
  await shell.stop();
});
