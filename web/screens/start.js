import { toast } from "../format/toast-and-icons.js";
import { afterNextFrame, startSettled } from "../frame/after-first-frame.js";
import { routeToAddress } from "../frame/frame.js";
import { load, state, whenLoaded } from "../record/record.js";
import { offerOlderAppRecords } from "../record/store-writers.js";
import { rewriteWholeMarks, settleAllMarks } from "../record/stored-marks.js";

window.addEventListener("error", function () {
  try {
    toast("حصل خطأ غير متوقع", true);
  } catch (e) {
    /* nothing more can be shown */
  }
});
load();
whenLoaded(routeToAddress);
whenLoaded(function () {
  afterNextFrame(function () {
    settleAllMarks(state.meetings, 0, function () {
      rewriteWholeMarks();
      startSettled();
    });
    offerOlderAppRecords();
  });
});
