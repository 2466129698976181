// The core of the app, every module of it in the order the page needs it (each also imports what
// it uses): the record and its store, formatting, the page frame, figures and the screens; start
// (screens/start.js) begins reading the device's record.
import * as recordHooks from "./record/hooks.js";
import * as recordRecord from "./record/record.js";
import * as recordStoredMarks from "./record/stored-marks.js";
import * as recordStore from "./record/store.js";
import * as recordStoreChanges from "./record/store-changes.js";
import * as recordStoreBase from "./record/store-base.js";
import * as recordStoreMove from "./record/store-move.js";
import * as recordStoreWriters from "./record/store-writers.js";
import * as recordStorageSpace from "./record/storage-space.js";
import * as recordRoles from "./record/roles.js";
import * as recordServedBy from "./record/served-by.js";
import * as formatFormat from "./format/format.js";
import * as formatToastAndIcons from "./format/toast-and-icons.js";
import * as frameFrame from "./frame/frame.js";
import * as frameSheetAndEvents from "./frame/sheet-and-events.js";
import * as recordLookups from "./record/lookups.js";
import * as figuresFigures from "./figures/figures.js";
import * as formatMarkup from "./format/markup.js";
import * as recordArchived from "./record/archived.js";
import * as screensArchive from "./screens/archive.js";
import * as frameLongLists from "./frame/long-lists.js";
import * as frameAfterFirstFrame from "./frame/after-first-frame.js";
import * as frameNewProgram from "./frame/new-program.js";
import * as screensHome from "./screens/home.js";
import * as screensAttendance from "./screens/attendance.js";
import * as figuresTwinSets from "./figures/twin-sets.js";
import * as screensTwinMeetings from "./screens/twin-meetings.js";
import * as screensFollowUp from "./screens/follow-up.js";
import * as screensDonations from "./screens/donations.js";
import * as formatAmountInWords from "./format/amount-in-words.js";
import * as screensPrinting from "./screens/printing.js";
import * as screensMembers from "./screens/members.js";
import * as screensServantsFamiliesClasses from "./screens/servants-families-classes.js";
import * as screensReports from "./screens/reports.js";
import * as screensInstallOffer from "./screens/install-offer.js";
import * as screensMoreAndSettings from "./screens/more-and-settings.js";
import * as screensCsvFiles from "./screens/csv-files.js";
import * as screensSheetCells from "./screens/sheet-cells.js";
import * as screensZipFiles from "./screens/zip-files.js";
import * as screensXlsxFiles from "./screens/xlsx-files.js";
import * as screensXlsxReading from "./screens/xlsx-reading.js";
import * as screensSpreadsheetFiles from "./screens/spreadsheet-files.js";
import * as screensSpreadsheets from "./screens/spreadsheets.js";
import * as screensMemberImport from "./screens/member-import.js";
import * as screensCleanUp from "./screens/clean-up.js";
import * as screensStageMove from "./screens/stage-move.js";
import * as screensYearStatement from "./screens/year-statement.js";
import * as figuresAttendanceTrends from "./figures/attendance-trends.js";
import * as screensMemberChart from "./screens/member-chart.js";
import * as screensClassCharts from "./screens/class-charts.js";
import * as screensPrintedLists from "./screens/printed-lists.js";
import * as screensAllPresent from "./screens/all-present.js";
import * as screensMessages from "./screens/messages.js";
import * as screensStart from "./screens/start.js";

export const CORE_MODULES = [
  recordHooks,
  recordRecord,
  recordStoredMarks,
  recordStore,
  recordStoreChanges,
  recordStoreBase,
  recordStoreMove,
  recordStoreWriters,
  recordStorageSpace,
  recordRoles,
  recordServedBy,
  formatFormat,
  formatToastAndIcons,
  frameFrame,
  frameSheetAndEvents,
  recordLookups,
  figuresFigures,
  formatMarkup,
  recordArchived,
  screensArchive,
  frameLongLists,
  frameAfterFirstFrame,
  frameNewProgram,
  screensHome,
  screensAttendance,
  figuresTwinSets,
  screensTwinMeetings,
  screensFollowUp,
  screensDonations,
  formatAmountInWords,
  screensPrinting,
  screensMembers,
  screensServantsFamiliesClasses,
  screensReports,
  screensInstallOffer,
  screensMoreAndSettings,
  screensCsvFiles,
  screensSheetCells,
  screensZipFiles,
  screensXlsxFiles,
  screensXlsxReading,
  screensSpreadsheetFiles,
  screensSpreadsheets,
  screensMemberImport,
  screensCleanUp,
  screensStageMove,
  screensYearStatement,
  figuresAttendanceTrends,
  screensMemberChart,
  screensClassCharts,
  screensPrintedLists,
  screensAllPresent,
  screensMessages,
  screensStart,
];
