// Exports of web/ by name, from whichever module of a folder declares them: a module that grows
// too large is split into several of the same folder, and its names go with the code.
import fs from "node:fs";
import path from "node:path";
import { pathToFileURL } from "node:url";

const WEB = path.resolve(import.meta.dirname, "../../web");

export async function webNames(folder, names) {
  const dir = path.join(WEB, folder);
  const files = fs.readdirSync(dir).filter((file) => file.endsWith(".js"));
  const found = {};
  for (const name of names) {
    const declared = new RegExp(
      `^export (?:async )?(?:function\\*? ?|var |let |const )${name}\\b`,
      "m",
    );
    const file = files.find((f) => declared.test(fs.readFileSync(path.join(dir, f), "utf8")));
    if (!file) throw new Error(`no module of web/${folder} exports ${name}`);
    const module = await import(pathToFileURL(path.join(dir, file)).href);
    found[name] = module[name];
  }
  return found;
}
