// Running the Windows executable under wine for the suites: the prefix made once per test run, Linux
// paths as Windows sees them, and starts through winrun.exe, which sets the Windows environment that
// wine would otherwise fill in from its prefix (AppData, TEMP, PATH, the program folders).
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
export const WINDOWS_SHELL = process.env.TORVANE_WINDOWS_SHELL || path.join(ROOT, 'build/windows/shell/torvane.exe');
export const WINDOWS_UPDATE_SHELL = path.join(path.dirname(WINDOWS_SHELL), 'torvane-update-test.exe');
// Set by tests/windows/CMakeLists.txt: the launcher, the fake browser, and the prefix.
export const WINRUN = process.env.TORVANE_WINRUN;
export const RECORD_START = process.env.TORVANE_RECORD_START;
export const UNDER_WINE = Boolean(process.env.TORVANE_SHELL_WINE);

// Why a suite cannot run here, or null when it can.
export function missingPieces() {
  if (!fs.existsSync(WINDOWS_SHELL)) return `windows executable missing: ${WINDOWS_SHELL} (cmake --preset windows && cmake --build --preset windows)`;
  if (!WINRUN || !fs.existsSync(WINRUN)) return 'winrun.exe missing (the mingw cross compiler is needed)';
  if (!process.env.WINEPREFIX) return 'no WINEPREFIX set up';
  return null;
}

// Wine's drive Z: is the Linux root.
export function windowsPath(linuxPath) {
  return 'Z:' + path.resolve(linuxPath).replaceAll('/', '\\');
}

// The Linux-style environment the shell suites build, as a Windows environment: the configuration
// folder becomes AppData and the temporary folder TEMP and TMP; HOME means nothing there.
export function windowsEnvironment(environment) {
  const windows = {};
  for (const [name, value] of Object.entries(environment)) {
    if (value === undefined) continue;
    if (name === 'XDG_CONFIG_HOME') windows.AppData = windowsPath(value);
    else if (name === 'TMPDIR') {
      windows.TEMP = windowsPath(value);
      windows.TMP = windowsPath(value);
    } else if (name === 'PATH') windows.PATH = value.split(':').filter(Boolean).map(windowsPath).join(';');
    else if (name === 'HOME') continue;
    else if (value.startsWith('/')) windows[name] = windowsPath(value);
    else windows[name] = value;
  }
  return windows;
}

// Names wine fills in itself; each is either given by the test or removed, so no test sees the prefix's.
const WINE_FILLED = ['AppData', 'LOCALAPPDATA', 'ProgramFiles', 'ProgramFiles(x86)', 'ProgramW6432', 'TEMP', 'TMP', 'PATH'];

// Spawns the program under wine with exactly this Windows environment (plus what Windows itself needs).
export function spawnUnderWine(program, windowsEnv, { stdio = ['ignore', 'pipe', 'pipe'], args = [] } = {}) {
  const settings = [];
  for (const name of WINE_FILLED) if (!(name in windowsEnv)) settings.push(`-${name}`);
  for (const [name, value] of Object.entries(windowsEnv)) settings.push(`${name}=${value}`);
  return spawn('wine', [WINRUN, ...settings, '--', windowsPath(program), ...args], {
    env: {
      PATH: process.env.PATH,
      HOME: process.env.HOME || '/root',
      WINEPREFIX: process.env.WINEPREFIX,
      WINEDEBUG: '-all',
      // Arguments and values reach Windows in the Linux locale's encoding; Arabic needs UTF-8.
      LC_ALL: 'C.UTF-8',
    },
    stdio,
  });
}
