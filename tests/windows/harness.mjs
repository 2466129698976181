// Starts torvane.exe under wine on folders of its own and reads what the fake browsers recorded.
import fs from "node:fs";
import path from "node:path";
import { after } from "node:test";

import { addressLine, stopProcess, tempFolder } from "../helpers.mjs";
import { RECORD_START, WINDOWS_SHELL, quietPort, spawnUnderWine, windowsPath } from "./wine.mjs";

// The shared helpers the Windows suites use most, so that they import from one place.
export { recordedStarts, sleep, tempFolder, waitFor } from "../helpers.mjs";

const children = new Set();
after(() => Promise.all([...children].map((shell) => shell.stop())));

// A copy of the recording program at `file` (below a browser root, or as rundll32.exe on PATH).
export function fakeProgramAt(file) {
  fs.mkdirSync(path.dirname(file), { recursive: true });
  fs.copyFileSync(RECORD_START, file);
  return file;
}

export const EDGE = ["Microsoft", "Edge", "Application", "msedge.exe"];
export const CHROME = ["Google", "Chrome", "Application", "chrome.exe"];

// A user of our own: AppData, a temporary folder, an empty PATH folder and a record folder; `name`
// becomes part of the user's folder, as a Windows user name would.
export function makeUser(name = "user") {
  const root = path.join(tempFolder("windows"), name);
  const user = {
    root,
    appData: path.join(root, "AppData", "Roaming"),
    localAppData: path.join(root, "AppData", "Local"),
    temp: path.join(root, "AppData", "Local", "Temp"),
    bin: path.join(root, "bin"),
    records: path.join(root, "records"),
  };
  for (const folder of [user.appData, user.localAppData, user.temp, user.bin, user.records])
    fs.mkdirSync(folder, { recursive: true });
  user.dataDir = path.join(user.appData, "velto-apps", "torvane");
  // The Windows environment of that user; tests add roots or override entries (undefined removes one).
  user.environment = (extra = {}) => {
    const env = {
      AppData: windowsPath(user.appData),
      TEMP: windowsPath(user.temp),
      TMP: windowsPath(user.temp),
      PATH: windowsPath(user.bin),
      RECORD_DIR: windowsPath(user.records),
      ...extra,
    };
    for (const key of Object.keys(env)) if (env[key] === undefined) delete env[key];
    return env;
  };
  return user;
}

// Starts the program (the shipped exe unless told otherwise) and resolves once it printed its address;
// on a free fixed port unless `fixedPort` is false.
export async function startWindowsShell(
  windowsEnv,
  { program = WINDOWS_SHELL, fixedPort = true } = {},
) {
  const port = fixedPort ? { VELTO_PORT: String(await quietPort()) } : {};
  const child = spawnUnderWine(program, { ...port, ...windowsEnv });
  let stdout = "";
  child.stdout.setEncoding("utf8");
  child.stdout.on("data", (chunk) => (stdout += chunk));
  const exited = new Promise((resolve) =>
    child.once("exit", (code, signal) => resolve({ code, signal })),
  );
  const shell = {
    child,
    exited,
    spawnedAt: Date.now(),
    get stdout() {
      return stdout;
    },
    stop: async () => {
      children.delete(shell);
      await stopProcess(child, { signal: "SIGKILL" });
    },
  };
  children.add(shell);
  try {
    const match = await addressLine(child, /^http:\/\/127\.0\.0\.1:(\d+)\/\n/, 15000);
    shell.url = match[0].trim();
    shell.port = Number(match[1]);
    return shell;
  } catch (error) {
    await shell.stop();
    throw error;
  }
}
