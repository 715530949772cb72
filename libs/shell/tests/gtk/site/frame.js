// A frame of the program's own origin: it must find no bridge, and a message it posts itself (without
// the launch secret) must be dropped.
const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.orvane;
if (handler) {
  handler.postMessage(JSON.stringify({ id: "frame-1", cmd: "report_frame", args: {} }));
  handler.postMessage(JSON.stringify({ id: "frame-2", cmd: "report_frame", args: {}, secret: "guess" }));
}
parent.postMessage({ from: "frame", hasIpc: typeof window.__ORVANE_IPC__ !== "undefined", hasHandler: !!handler }, "*");
