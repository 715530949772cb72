import { createEffect, createSignal, For, on, onCleanup, Show, untrack } from "solid-js";
import { clearFailure, failure, fetchingFrom, status } from "../agent/status";
import { t } from "../i18n/translate";
import { GRACE_MS, MIN_SHOW_MS, stepStates, trimDetail, type StepState } from "./status-card";
import { serviceLabel } from "./catalogue";
import { panels } from "../panels/panels";
import { refreshOf } from "../panels/types";

export function StatusCard() {
  const [armed, setArmed] = createSignal(false);
  const [visible, setVisible] = createSignal(false);
  let shownAt = 0;
  let graceTimer: ReturnType<typeof setTimeout> | undefined;
  let hideTimer: ReturnType<typeof setTimeout> | undefined;
  onCleanup(() => {
    clearTimeout(graceTimer);
    clearTimeout(hideTimer);
  });

  createEffect(
    on(status, (s) => {
      if (s === "thinking") setArmed(false);
      else if (s === "fetching" || s === "discovering") setArmed(true);
    }),
  );

  const refreshPending = () => panels().some((p) => refreshOf(p)?.status === "pending");
  const wanted = () => armed() && !refreshPending() && (failure() !== null || status() !== "idle");

  createEffect(
    on(wanted, (want) =>
      untrack(() => {
        if (want) {
          clearTimeout(hideTimer);
          hideTimer = undefined;
          if (!visible() && !graceTimer) {
            graceTimer = setTimeout(() => {
              graceTimer = undefined;
              shownAt = Date.now();
              setVisible(true);
            }, GRACE_MS);
          }
          return;
        }
        clearTimeout(graceTimer);
        graceTimer = undefined;
        if (!visible()) return;
        const left = MIN_SHOW_MS - (Date.now() - shownAt);
        if (left <= 0) setVisible(false);
        else hideTimer = setTimeout(() => setVisible(false), left);
      }),
    ),
  );

  function dismiss() {
    clearFailure();
    setArmed(false);
    clearTimeout(hideTimer);
    setVisible(false);
  }

  const fetchLabel = (): string => {
    if (status() === "discovering") return t("agentic.step.discover");
    const services = fetchingFrom();
    if (services.length === 0) return t("agentic.step.fetch");
    return t("agentic.step.fetch_service", { service: services.map(serviceLabel).join(", ") });
  };
  const steps = (): { id: string; label: string; state: StepState }[] => {
    const [ask, fetch, compose] = stepStates(status());
    return [
      { id: "ask", label: t("agentic.step.ask"), state: ask },
      { id: "fetch", label: fetchLabel(), state: fetch },
      { id: "compose", label: t("agentic.step.compose"), state: compose },
    ];
  };

  return (
    <Show when={visible()}>
      <Show
        when={failure()}
        fallback={
          <div class="orvane-status-card" role="status" aria-live="polite">
            <div class="orvane-status-head">
              <img class="orvane-status-mark" src="/favicon.svg" alt="" aria-hidden="true" />
              <div>
                <div class="orvane-status-title">{t("agentic.render.title")}</div>
                <div class="orvane-status-source">{t("agentic.render.source")}</div>
              </div>
            </div>
            <ol class="orvane-status-steps">
              <For each={steps()}>
                {(step) => (
                  <li class={`orvane-step is-${step.state}`} data-step={step.id} data-state={step.state}>
                    {step.label}
                  </li>
                )}
              </For>
            </ol>
          </div>
        }
      >
        {(f) => (
          // A page view over the canvas would hide the card: the pages it covers give way while it shows.
          <div class="orvane-status-card is-failed" role="alert" data-native-occluder>
            <div class="orvane-status-title">{t("agentic.failed.title")}</div>
            <p>
              {f().detail ? t("agentic.failed_detail", { detail: trimDetail(f().detail!) }) : t("agentic.failed")}
            </p>
            <button type="button" class="orvane-button" onClick={dismiss}>
              {t("agentic.failed_dismiss")}
            </button>
          </div>
        )}
      </Show>
    </Show>
  );
}
