// Writes the seed archives of the zip fuzz target (corpus/zip-archive): a plain site, names that
// climb out or land beside the target, links and folders, damaged entries and an archive that
// inflates far beyond the unpack budget. Run again after changing it: node make-zip-seeds.mjs
import fs from "node:fs";
import path from "node:path";
import { buildZip } from "../../../scripts/make-update-zip.mjs";

const page = "<!doctype html><html><body><h1>seed</h1></body></html>";
const seeds = {
  "site.zip": [
    { name: "index.html", data: page },
    { name: "js/", data: "" },
    { name: "js/app.js", data: "var app = 1;" },
    { name: "app.css", data: "body{}", method: "store" },
  ],
  "climbing-names.zip": [
    { name: "../escaped.js", data: "outside" },
    { name: "../site-2-old/index.html", data: "sibling" },
    { name: "..\\escaped-backslash.js", data: "outside" },
    { name: "/absolute.js", data: "absolute" },
    { name: "C:drive.js", data: "drive" },
    { name: "a/../../escaped.js", data: "outside" },
    { name: "index.html", data: page },
  ],
  "links-and-folders.zip": [
    { name: "link", data: "../../etc/passwd", unixMode: 0o120777 },
    { name: "link/through.js", data: "through the link" },
    { name: "folder/", data: "" },
    { name: "folder", data: "file over a folder" },
    { name: "index.html", data: page },
  ],
  "damaged-checksum.zip": [
    { name: "index.html", data: page },
    { name: "app.js", data: "var a = 1;", crc: 0xdeadbeef },
  ],
  "inflates-past-budget.zip": [{ name: "index.html", data: Buffer.alloc(4 << 20) }],
  "empty-name.zip": [{ name: "", data: "no name" }],
};
const folder = path.join(import.meta.dirname, "corpus", "zip-archive");
fs.mkdirSync(folder, { recursive: true });
for (const [name, entries] of Object.entries(seeds))
  fs.writeFileSync(path.join(folder, name), buildZip(entries));
// The last bytes of an archive alone: an end record that states a directory far past the file.
const end = Buffer.alloc(22);
end.writeUInt32LE(0x06054b50, 0);
end.writeUInt16LE(0xfffe, 8);
end.writeUInt16LE(0xfffe, 10);
end.writeUInt32LE(0xfffffff0, 12);
end.writeUInt32LE(0, 16);
fs.writeFileSync(path.join(folder, "end-record-only.zip"), end);
