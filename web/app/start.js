window.addEventListener("error", function () {
  try {
    toast("حصل خطأ غير متوقع", true);
  } catch (e) {
    /* nothing more can be shown */
  }
});
load();
whenLoaded(routeToAddress);
