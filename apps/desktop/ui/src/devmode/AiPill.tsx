// The top bar's "AI connected" pill: shown while a coding agent is connected; a click opens the
// Developer tab.
import { Show } from "solid-js";
import { t } from "../i18n/translate";
import { PAGE_EVENTS, sendPageEvent } from "../runtime/page-events";
import { clientDisplayName, devClients } from "../devmode-state/store";
import "./devmode.css";

export function aiPillNames(names: string[], unnamed: string): string {
  return [...new Set(names.map((n) => clientDisplayName(n) ?? unnamed))].join(", ");
}

export function AiConnectedPill() {
  const names = () => aiPillNames(devClients().map((c) => c.name ?? ""), t("devmcp.pill.unnamed"));
  return (
    <Show when={devClients().length > 0}>
      <button type="button" class="orvane-ai-pill" title={t("devmcp.pill.tip", { client: names() })}
        onClick={() => sendPageEvent(PAGE_EVENTS.openSettings, { tab: "developer" })}>
        <i class="orvane-ai-pill-dot" aria-hidden="true" />
        {t("devmcp.pill")}
      </button>
    </Show>
  );
}
