// Orvane media relay. Runs in the probe world of a streaming surface's top frame, beside the command
// bridge, out of the page's reach: hands the media probe's reports (a DOM event carrying JSON text,
// sent from the page's world) to the core. The page can send such an event too; all it can claim is
// its own now-playing state, which the core checks and clamps.
(function () {
  "use strict";
  if (window.top !== window || window.__orvaneMediaRelay) return;
  window.__orvaneMediaRelay = true;
  var MAX_TEXT = 65536;
  var ipc = window.__ORVANE_IPC__;
  var invoke = ipc && ipc.invoke ? ipc.invoke.bind(ipc) : null;
  window.addEventListener("orvane-media-report", function (e) {
    var text = e.detail;
    if (typeof text !== "string" || text.length > MAX_TEXT) return;
    var report;
    try {
      report = JSON.parse(text);
    } catch (err) {
      return;
    }
    if (!invoke && window.__ORVANE_IPC__ && window.__ORVANE_IPC__.invoke) invoke = window.__ORVANE_IPC__.invoke.bind(window.__ORVANE_IPC__);
    if (!invoke) return;
    try {
      var pending = invoke("streaming_media_report", { report: report });
      if (pending && pending.catch) pending.catch(function () {});
    } catch (err) {
      /* the next report tries again */
    }
  }, true);
})();
