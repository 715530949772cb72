// The welcome guide: three steps that say what Orvane does, shown at each start of the program until
// it is dismissed, and again from the top bar's Help. The dismissal lasts until the program closes
// (session storage).
import { For, Show } from "solid-js";
import type { TextKey } from "../i18n/translate";
import { t } from "../i18n/translate";
import { submitQuery } from "../runtime/page-events";
import { startTour } from "./Tour";
import { landingFailed, landingRetrying, retryLanding } from "./first-run";
import { dismissWelcome, setWelcomeStep, welcomeOpen, welcomeStep } from "../overlays/ui-state";
import { Modal } from "../shared/Modal";

const CARDS = ["kivo", "agent", "passkeys", "data"] as const;
const FEATURES = ["discover", "finance", "shopping", "news", "music", "privacy"] as const;
const TRIES = ["welcome.try.1", "welcome.try.2", "welcome.try.3", "welcome.try.4"] as const;
const LAST_STEP = 2;

function Intro() {
  return (
    <>
      <Show when={landingFailed() || landingRetrying()}>
        <p class="orvane-welcome-offline" role="status" aria-busy={landingRetrying()}>
          {landingRetrying() ? t("welcome.offline_trying") : t("welcome.offline_notice")}{" "}
          <button type="button" class="orvane-button is-small" disabled={landingRetrying()} onClick={() => void retryLanding()}>
            {t("welcome.offline_retry")}
          </button>
        </p>
      </Show>
      <p>{t("welcome.intro")}</p>
      <div class="orvane-welcome-grid">
        <For each={CARDS}>
          {(card) => (
            <div class="orvane-welcome-card">
              <strong>{t(`welcome.card.${card}` as TextKey)}</strong>
              <p>{t(`welcome.card.${card}.desc` as TextKey)}</p>
            </div>
          )}
        </For>
      </div>
    </>
  );
}

function Features() {
  return (
    <div class="orvane-welcome-grid is-three">
      <For each={FEATURES}>
        {(feature) => (
          <div class="orvane-welcome-card" data-feature={feature}>
            <strong>{t(`welcome.feature.${feature}.title` as TextKey)}</strong>
            <p>{t(`welcome.feature.${feature}.desc` as TextKey)}</p>
            <Show when={feature !== "privacy"}>
              <p class="orvane-dim">“{t(`welcome.feature.${feature}.example` as TextKey)}”</p>
            </Show>
          </div>
        )}
      </For>
    </div>
  );
}

function Tries() {
  return (
    <>
      <p>{t("welcome.try_intro")}</p>
      <div class="orvane-welcome-tries">
        <For each={TRIES}>
          {(key) => (
            <button type="button" class="orvane-button" onClick={() => { submitQuery({ text: t(key) }); dismissWelcome(); }}>
              {t(key)}
            </button>
          )}
        </For>
      </div>
    </>
  );
}

function WelcomeDialog() {
  return (
    <Modal blocker="welcome" onDismiss={dismissWelcome} escape="anywhere" class="orvane-modal orvane-welcome" data-native-occluder aria-modal="true"
      label={t("welcome.title")} onClick={(e) => e.stopPropagation()}>
      <h2>{t("welcome.title")}</h2>
      <p class="orvane-dim">{t("welcome.subtitle")}</p>
      <div class="orvane-welcome-dots">
        <For each={[0, 1, 2]}>
          {(n) => <i classList={{ "is-current": welcomeStep() === n }} aria-label={t("welcome.step_dot", { n: n + 1 })} aria-current={welcomeStep() === n ? "step" : undefined} />}
        </For>
      </div>
      <div class="orvane-welcome-body" data-step={welcomeStep()}>
        <Show when={welcomeStep() === 0}><Intro /></Show>
        <Show when={welcomeStep() === 1}><Features /></Show>
        <Show when={welcomeStep() === 2}><Tries /></Show>
      </div>
      <div class="orvane-modal-actions">
        <button type="button" class="orvane-button is-quiet" onClick={dismissWelcome}>{t("welcome.skip")}</button>
        <button type="button" class="orvane-button" onClick={() => { dismissWelcome(); startTour(); }}>{t("welcome.tour")}</button>
        <Show when={welcomeStep() > 0}>
          <button type="button" class="orvane-button" onClick={() => setWelcomeStep(welcomeStep() - 1)}>{t("welcome.back")}</button>
        </Show>
        <Show when={welcomeStep() < LAST_STEP} fallback={
          <button type="button" class="orvane-button is-accent" onClick={dismissWelcome}>{t("welcome.start")}</button>
        }>
          <button type="button" class="orvane-button is-accent" onClick={() => setWelcomeStep(welcomeStep() + 1)}>{t("welcome.next")}</button>
        </Show>
      </div>
    </Modal>
  );
}

export function Welcome() {
  return (
    <Show when={welcomeOpen()}>
      <WelcomeDialog />
    </Show>
  );
}
