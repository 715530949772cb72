// Reports what the page could and could not do through the test's "report" command.
const results = { hashedInlineRan: window.__hashedInlineRan === true, violations: [] };
document.addEventListener("securitypolicyviolation", (e) => results.violations.push(e.violatedDirective));

// An inline script added at run time: its hash is not in the policy, so it must not run.
const unhashed = document.createElement("script");
unhashed.textContent = "window.__unhashedRan = true;";
document.head.appendChild(unhashed);

const frameReport = new Promise((resolve) => {
  window.addEventListener("message", (e) => {
    if (e.data && e.data.from === "frame") resolve(e.data);
  });
});

const ipc = window.__ORVANE_IPC__;
results.hasIpc = typeof ipc === "object";
results.recovered = window.__ORVANE_RECOVERED__ === true;
const settle = (p) => p.then((v) => ({ ok: v }), (e) => ({ err: e }));
results.ping = await settle(ipc.invoke("ping", { value: "x" }));
results.refused = await settle(ipc.invoke("secret_get", {}));
results.unknown = await settle(ipc.invoke("no_such_command"));
results.frame = await frameReport;
results.unhashedRan = window.__unhashedRan === true;
await ipc.listen("test:event", (envelope) => {
  ipc.invoke("report_event", envelope);
});
await ipc.invoke("report", results);
