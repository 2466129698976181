#!/usr/bin/env node
// Compresses each file for the embed step: zlib's format (with its checksum) at the best level,
// written under OUT by the same relative name. The output depends on the bytes alone (no name or
// time in it), so an unchanged site gives an unchanged embedded source.
//   node shell/embed/pack_files.mjs --root ROOT --out OUT FILE...
import fs from "node:fs";
import path from "node:path";
import zlib from "node:zlib";

const argv = process.argv.slice(2);
const value = (flag) => {
  const at = argv.indexOf(flag);
  if (at < 0 || at + 1 >= argv.length) throw new Error(`pack_files: ${flag} is needed`);
  const [found] = argv.splice(at, 2).slice(1);
  return found;
};
const root = path.resolve(value("--root"));
const out = path.resolve(value("--out"));
for (const file of argv) {
  const name = path.relative(root, path.resolve(file));
  const packed = zlib.deflateSync(fs.readFileSync(file), { level: 9, memLevel: 9 });
  const target = path.join(out, name);
  fs.mkdirSync(path.dirname(target), { recursive: true });
  fs.writeFileSync(target, packed);
}
