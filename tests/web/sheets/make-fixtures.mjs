// Made once by hand, and committed: the members files that the import tests read, as exceljs and
// LibreOffice save them. Run with `node tests/web/sheets/make-fixtures.mjs` on a machine with
// LibreOffice (soffice); the tests never run it.
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { execFileSync } from "node:child_process";
import ExcelJS from "exceljs";

const here = import.meta.dirname;
const work = fs.mkdtempSync(path.join(os.tmpdir(), "sheets-"));

const workbook = new ExcelJS.Workbook();
// A sheet made first but shown second: the import reads the first sheet of the workbook's order.
const other = workbook.addWorksheet("ملاحظات");
other.addRow(["الاسم", "ملاحظات"]);
other.addRow(["من الشيت التاني", "مش مخدوم"]);
const sheet = workbook.addWorksheet("المخدومين");
sheet.orderNo = 0;
other.orderNo = 1;
sheet.views = [{ rightToLeft: true }];
sheet.addRow([
  "الاسم",
  "الفصل",
  "الأسرة",
  "النوع",
  "الموبايل",
  "تاريخ الميلاد",
  "العنوان",
  "ملاحظات",
]);
sheet.addRow([
  "كيرلس",
  "أولى إعدادي",
  "أسرة مار مرقس",
  "ولد",
  "01112223334",
  new Date(Date.UTC(2011, 1, 3)),
  "=cmd",
  { richText: [{ text: "جديد " }, { text: "جدا", font: { bold: true } }] },
]);
sheet.getCell("F2").numFmt = "dd/mm/yyyy";
sheet.addRow(["دميانة", "", "", "بنت", 1234567890, "15/03/2012", "", ""]);
sheet.addRow([]);
sheet.addRow(["مارك", "فصل مش موجود", "", "ولد", "", "", "", ""]);
sheet.addRow([
  "مريم",
  "",
  "",
  "بنت",
  "+201001234567",
  new Date(Date.UTC(2009, 11, 31)),
  "@البيت",
  "",
]);
sheet.getCell("F6").numFmt = "yyyy-mm-dd";
const exceljsFile = path.join(here, "members-exceljs.xlsx");
await workbook.xlsx.writeFile(exceljsFile);

// LibreOffice opens the exceljs file and saves it in its own way, and in the formats the import
// refuses.
const soffice = (format, file) =>
  execFileSync("soffice", ["--headless", "--convert-to", format, "--outdir", work, file], {
    env: { ...process.env, HOME: work },
    stdio: "ignore",
  });
fs.copyFileSync(exceljsFile, path.join(work, "members.xlsx"));
soffice("ods", path.join(work, "members.xlsx"));
soffice("xls", path.join(work, "members.xlsx"));
fs.mkdirSync(path.join(work, "again"));
fs.copyFileSync(
  path.join(work, "members.ods"),
  path.join(work, "again", "members-libreoffice.ods"),
);
soffice("xlsx", path.join(work, "again", "members-libreoffice.ods"));
fs.copyFileSync(
  path.join(work, "members-libreoffice.xlsx"),
  path.join(here, "members-libreoffice.xlsx"),
);
fs.copyFileSync(path.join(work, "members.ods"), path.join(here, "members.ods"));
fs.copyFileSync(path.join(work, "members.xls"), path.join(here, "members.xls"));
// A workbook with a password, encrypted as Excel does it (an OLE container holding
// "EncryptionInfo" and "EncryptedPackage"; `msoffcrypto-tool -p 1234` opens it again), by
// officecrypto-tool, installed for this in a scratch folder named by OFFICECRYPTO.
const officeCrypto = (await import(process.env.OFFICECRYPTO || "officecrypto-tool")).default;
fs.writeFileSync(
  path.join(here, "members-password.xlsx"),
  await officeCrypto.encrypt(fs.readFileSync(exceljsFile), { password: "1234" }),
);
fs.rmSync(work, { recursive: true, force: true });
