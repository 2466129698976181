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
