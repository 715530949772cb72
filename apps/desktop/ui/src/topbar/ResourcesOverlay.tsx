// The resources overlay: memory and processor use of the program's processes and pages, as the
// resource monitor reports them; on platforms it cannot measure, it says so.
import { createSignal, For, onCleanup, onMount, Show } from "solid-js";
import { Icon } from "../icons/icons";
import { t } from "../i18n/translate";
import { isObj } from "../lib/read";
import { resourcesFocusedTab, setResourcesFocusedTab, setResourcesOpen } from "../overlays/ui-state";
import { addResourceWatcher, resourceSnapshot, resourceWatchError } from "../resources/watch";
import { formatCpu, formatMemory, HEAVY_PROCESS_BYTES, sortProcesses, webviewName, type ProcessRow } from "../resources/format";

const KINDS = new Set(["ui", "webcontent", "networking", "gpu"]);
const num = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : undefined);

function readProcesses(snapshot: unknown): ProcessRow[] {
  const list = isObj(snapshot) && Array.isArray(snapshot.processes) ? snapshot.processes : [];
  return list.filter(isObj).map((p) => ({
    pid: num(p.pid) ?? 0,
    kind: typeof p.kind === "string" ? p.kind : "other",
    name: typeof p.name === "string" ? p.name : undefined,
    footprintBytes: num(p.footprintBytes),
    cpuPercent: num(p.cpuPercent),
    webviews: Array.isArray(p.webviews) ? p.webviews.filter((w): w is string => typeof w === "string") : [],
  }));
}

export function ResourcesOverlay() {
  let box!: HTMLDivElement;
  const [sortBy, setSortBy] = createSignal<"memory" | "cpu">("memory");
  const [domNodes, setDomNodes] = createSignal<{ title: string; count: number }[]>([]);
  const countNodes = () =>
    setDomNodes(
      [...document.querySelectorAll<HTMLElement>(".orvane-panel[data-panel-id]")]
        .map((el) => ({ title: el.getAttribute("aria-label") ?? "", count: el.getElementsByTagName("*").length }))
        .filter((p) => p.count > 0)
        .sort((a, b) => b.count - a.count),
    );
  onMount(() => {
    const release = addResourceWatcher(2000);
    countNodes();
    const timer = setInterval(countNodes, 5000);
    const outside = (e: PointerEvent) => {
      const target = e.target as Element;
      if (!box.contains(target) && !target.closest?.("[data-resources-opener]")) setResourcesOpen(false);
    };
    const escape = (e: KeyboardEvent) => e.key === "Escape" && setResourcesOpen(false);
    document.addEventListener("pointerdown", outside, true);
    document.addEventListener("keydown", escape);
    onCleanup(() => {
      release();
      clearInterval(timer);
      document.removeEventListener("pointerdown", outside, true);
      document.removeEventListener("keydown", escape);
    });
  });
  const focusedPid = () => {
    const id = resourcesFocusedTab();
    const tabs = Array.isArray(snapshot()?.tabs) ? (snapshot()!.tabs as unknown[]).filter(isObj) : [];
    return id ? num(tabs.find((tab) => tab.tabId === id || tab.label === `orvane-tab-${id}`)?.pid) : undefined;
  };
  const servesFocused = (p: ProcessRow) => {
    const id = resourcesFocusedTab();
    return id !== null && (p.webviews.includes(`orvane-tab-${id}`) || (focusedPid() !== undefined && p.pid === focusedPid()));
  };
  onCleanup(() => setResourcesFocusedTab(null));
  const snapshot = () => (isObj(resourceSnapshot()) ? (resourceSnapshot() as Record<string, unknown>) : undefined);
  const notes = () => (Array.isArray(snapshot()?.notes) ? (snapshot()!.notes as unknown[]).filter((n): n is string => typeof n === "string") : []);
  const totals = () => (isObj(snapshot()?.totals) ? (snapshot()!.totals as Record<string, unknown>) : {});
  const tabRows = () => (Array.isArray(snapshot()?.tabs) ? (snapshot()!.tabs as unknown[]).filter(isObj) : []);
  // Pages the monitor could not match to a process still show, with what is known of them.
  const unmapped = () => tabRows().filter((tab) => num(tab.pid) === undefined && typeof tab.label === "string");
  const mainMemory = () => tabRows().find((tab) => tab.kind === "main" || tab.label === "main")?.footprintBytes;
  return (
    <div ref={box} class="orvane-resources" role="dialog" data-native-occluder aria-label={t("resources.title")}>
      <header class="orvane-settings-section-head">
        <div>
          <h3>{t("resources.title")}</h3>
          <p class="orvane-dim">{t("resources.subtitle")}</p>
        </div>
        <button type="button" class="orvane-icon-button" aria-label={t("common.close")} title={t("common.close")} onClick={() => setResourcesOpen(false)}><Icon name="close" size={16} /></button>
      </header>
      <Show when={snapshot()} fallback={
        <Show when={resourceWatchError()} fallback={<p class="orvane-dim">{t("resources.waiting")}</p>}>
          {(error) => <p class="orvane-error-text">{t("resources.error", { error: error() })}</p>}
        </Show>
      }>
        <Show when={snapshot()!.platformSupported !== false} fallback={<p class="orvane-dim" data-resources-unsupported>{t("resources.unsupported")}</p>}>
          <div class="orvane-kivo-row">
            <span>{t("resources.memory", { value: formatMemory(totals().footprintBytes) })}</span>
            <span>{t("resources.cpu", { value: formatCpu(totals().cpuPercent) })}</span>
            <button type="button" class="orvane-link-button" aria-pressed={sortBy() === "memory"} onClick={() => setSortBy("memory")}>{t("resources.sort.memory")}</button>
            <button type="button" class="orvane-link-button" aria-pressed={sortBy() === "cpu"} onClick={() => setSortBy("cpu")}>{t("resources.sort.cpu")}</button>
          </div>
          <h4>{t("resources.processes")}</h4>
          <ul class="orvane-service-list">
            <For each={sortProcesses(readProcesses(snapshot()), sortBy())}>
              {(p) => (
                <li class="orvane-service-row" classList={{ "is-heavy": (p.footprintBytes ?? 0) >= HEAVY_PROCESS_BYTES, "is-focused": servesFocused(p) }}>
                  <div class="orvane-service-main">
                    <strong>{t(`resources.kind.${KINDS.has(p.kind) ? p.kind : "other"}`)} · {p.pid}</strong>
                    <Show when={(p.footprintBytes ?? 0) >= HEAVY_PROCESS_BYTES}><span class="orvane-kivo-chip">{t("resources.heavy")}</span></Show>
                    <Show when={p.kind === "webcontent" && p.webviews.length > 1}><span class="orvane-kivo-chip">{t("resources.shared_badge")}</span></Show>
                    <span class="orvane-dim">{p.kind === "webcontent" ? p.webviews.map(webviewName).join(", ") : (p.name ?? "")}</span>
                  </div>
                  <span>{formatMemory(p.footprintBytes)}</span>
                  <span>{formatCpu(p.cpuPercent)}</span>
                </li>
              )}
            </For>
            <For each={unmapped()}>
              {(tab) => (
                <li class="orvane-service-row" data-resources-unmapped>
                  <div class="orvane-service-main">
                    <strong>{webviewName(tab.label as string)}</strong>
                    <span class="orvane-kivo-chip">{t("resources.unmapped")}</span>
                  </div>
                  <span>{formatMemory(tab.footprintBytes)}</span>
                  <span>{formatCpu(tab.cpuPercent)}</span>
                </li>
              )}
            </For>
          </ul>
        </Show>
        <h4>{t("resources.components")}</h4>
        <ul class="orvane-service-list">
          <li class="orvane-kivo-row" data-resources-main><span>{t("resources.components_main")}</span><span class="orvane-dim">{formatMemory(mainMemory())}</span></li>
          <For each={domNodes()}>
            {(p) => <li class="orvane-kivo-row" classList={{ "is-heavy": p.count >= 5000 }}><span>{p.title}</span><span class="orvane-dim">{t("resources.dom_nodes", { count: p.count })}</span></li>}
          </For>
        </ul>
        <p class="orvane-dim">{t("resources.components_note")}</p>
        {/* Where nothing can be measured, the line above says so; the core's note would repeat it. */}
        <Show when={notes().length > 0 && snapshot()!.platformSupported !== false}>
          <h4>{t("resources.notes")}</h4>
          <For each={notes()}>{(n) => <p class="orvane-dim">{n}</p>}</For>
        </Show>
      </Show>
    </div>
  );
}
