// The built torvane.exe as a file: one static x86-64 GUI program that imports only DLLs every Windows 10
// machine has, with the application icon in seven sizes and the version record.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { describe, test } from "node:test";
import { tempFolder } from "../helpers.mjs";

import { WINDOWS_SHELL } from "./wine.mjs";

// System DLLs of every Windows 10 installation; the C runtime may come as msvcrt or as ucrt api sets.
const SYSTEM_DLLS = new Set([
  "kernel32.dll",
  "user32.dll",
  "shell32.dll",
  "advapi32.dll",
  "ws2_32.dll",
  "mswsock.dll",
  "winhttp.dll",
  "bcrypt.dll",
  "crypt32.dll",
  "msvcrt.dll",
  "ucrtbase.dll",
  "ole32.dll",
  "oleaut32.dll",
  "shlwapi.dll",
  "gdi32.dll",
  "comctl32.dll",
  "userenv.dll",
  "ntdll.dll",
  "iphlpapi.dll",
  "secur32.dll",
  "version.dll",
]);
const isSystemDll = (name) =>
  SYSTEM_DLLS.has(name.toLowerCase()) || /^api-ms-win-(crt|core)-[a-z0-9-]+\.dll$/i.test(name);

const objdump = (file) =>
  execFileSync("x86_64-w64-mingw32-objdump", ["-p", file], {
    encoding: "utf8",
    maxBuffer: 64 << 20,
  });
// The raw bytes of the one resource of this type (wrestool's numeric types: 14 icon group, 16 version).
function resource(type) {
  const folder = tempFolder("resource");
  execFileSync("wrestool", ["-x", "--raw", `--type=${type}`, `--output=${folder}`, WINDOWS_SHELL]);
  const files = fs.readdirSync(folder);
  assert.equal(files.length, 1, `one resource of type ${type}`);
  return fs.readFileSync(path.join(folder, files[0]));
}

describe("torvane.exe", () => {
  const headers = objdump(WINDOWS_SHELL);

  test("is an x86-64 program of the GUI subsystem", () => {
    assert.match(headers, /file format pei-x86-64/);
    assert.match(headers, /^Subsystem\s+00000002\s+\(Windows GUI\)/m);
  });

  test("imports only system DLLs, so it runs as one file", () => {
    const dlls = [...headers.matchAll(/^\s*DLL Name: (\S+)/gm)].map((match) => match[1]);
    assert.ok(
      dlls.some((name) => /^kernel32\.dll$/i.test(name)),
      `imports: ${dlls.join(", ")}`,
    );
    const foreign = dlls.filter((name) => !isSystemDll(name));
    assert.deepEqual(foreign, [], `DLLs outside the system: ${foreign.join(", ")}`);
  });

  test("carries the application icon in seven sizes", () => {
    const listing = execFileSync("wrestool", ["-l", WINDOWS_SHELL], { encoding: "utf8" });
    assert.equal((listing.match(/type=group_icon/g) || []).length, 1, listing);
    const group = resource(14);
    assert.equal(group.readUInt16LE(2), 1, "an icon group");
    const count = group.readUInt16LE(4);
    const sizes = [];
    for (let index = 0; index < count; index++) {
      const entry = 6 + index * 14;
      const width = group[entry] || 256;
      const height = group[entry + 1] || 256;
      assert.equal(width, height);
      sizes.push(width);
    }
    assert.deepEqual(
      sizes.sort((a, b) => a - b),
      [16, 24, 32, 48, 64, 128, 256],
    );
    assert.equal((listing.match(/type=icon /g) || []).length, 7, listing);
  });

  test("has file and product version 1.0.0.0 and the product name in its name fields", () => {
    const version = resource(16);
    const fixed = version.indexOf(Buffer.from([0xbd, 0x04, 0xef, 0xfe]));
    assert.ok(fixed > 0, "fixed file information");
    const words = (offset) =>
      [
        version.readUInt16LE(offset + 2),
        version.readUInt16LE(offset),
        version.readUInt16LE(offset + 6),
        version.readUInt16LE(offset + 4),
      ].join(".");
    assert.equal(words(fixed + 8), "1.0.0.0", "file version");
    assert.equal(words(fixed + 16), "1.0.0.0", "product version");
    const text = version.toString("utf16le");
    const value = (key) => text.match(new RegExp(`${key}\\0+([^\\0]+)`))?.[1];
    for (const key of ["ProductName", "FileDescription", "InternalName"])
      assert.equal(value(key), "torvane", key);
    assert.equal(value("OriginalFilename"), "torvane.exe");
    assert.equal(value("FileVersion"), "1.0.0.0");
    assert.equal(value("ProductVersion"), "1.0.0.0");
  });
});
