// What the start-up page holds of the Tests panel: its panel body and sidebar row, loaded when first
// shown, and the bridge that hands the `tests:` events to the panel's store, loading it on the first.
import { lazy, Show } from "solid-js";
import { registerPanelKind, registerWorkspaceSection } from "../canvas/ui-state";
import { devStatus } from "../devmode-state/store";
import { t } from "../i18n/translate";
import { subscribeEvents } from "../runtime/ipc";
import { knownTests } from "./known";
import { testsPanelOpen } from "./panels";
import type { TestsEvent } from "./store";

const loaded = () => import("./loaded");

registerPanelKind("tests", { title: () => t("tests.title"), body: lazy(() => loaded().then((m) => ({ default: m.TestsPanel }))), filterable: false, sidebar: "section" });
const Row = lazy(() => loaded().then((m) => ({ default: m.SidebarRow })));
registerWorkspaceSection(() => (
  <Show when={devStatus()?.settings.enabled || knownTests() > 0 || testsPanelOpen()}>
    <Row />
  </Show>
));

// The tools whose call changes the saved tests (directly or from a script).
const SAVED_TEST_TOOLS = new Set(["test_save", "test_delete"]);

/** Subscribes to the test-run events (inside the shell, once); the store applies them in order. */
export function startTestsBridge(): () => void {
  const forward = (event: TestsEvent) => (payload: unknown) =>
    void loaded().then((s) => s.applyTestsEvent(event, payload)).catch((err) => console.warn("[tests] the Tests panel did not load:", err));
  const saved = forward("saved");
  // An agent's test_save shows in an open panel at once; a closed one reads the list when it opens.
  const activity = (payload: unknown) => {
    const call = payload as { tool?: unknown; ok?: unknown } | null;
    const tool = typeof call?.tool === "string" ? call.tool.replace(/^run_script:/, "") : "";
    if (call?.ok === true && SAVED_TEST_TOOLS.has(tool) && testsPanelOpen()) {
      saved(payload);
    }
  };
  return subscribeEvents(
    // The names of runtime/api/tests.ts, written out: importing that module would put its command
    // wrappers, which only the panel calls, into the start-up load.
    [["tests:progress", forward("progress")], ["tests:finished", forward("finished")], ["tests:open", forward("open")],
      ["tests:collection", forward("collection")], ["devmcp:activity", activity]],
    (reason) => console.warn("[tests] test events unavailable:", reason),
  );
}
