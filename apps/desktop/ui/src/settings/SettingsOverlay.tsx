import { For, lazy, onMount, Show, Suspense, type JSX } from "solid-js";
import { Icon } from "../icons/icons";
import { setSettingsOpen, setSettingsTab, SETTINGS_TABS, settingsTab } from "../overlays/ui-state";
import { Modal } from "../shared/Modal";
import { openBookmarksOverlay } from "../bookmarks/Bookmarks";
import { LANGUAGES, language, setLanguage } from "../i18n/language";
import { t, type TextKey } from "../i18n/translate";
import { isMac } from "../runtime/capability";
import { inShell } from "../runtime/ipc";
import { KNOWN_SECTIONS, parseReleaseNotes } from "./changelog";
import { DeveloperTab } from "../devmode/DeveloperTab";
import { KeysTab } from "./KeysTab";
import { ServicesTab } from "./ServicesTab";

import {
  demoMode,
  LINK_OPEN,
  linkOpen,
  reduceMotionSwitch,
  SERVICE_THEME,
  serviceTheme,
  setDemoMode,
  setLinkOpen,
  setReduceMotion,
  setServiceTheme,
  setTranslateContent,
  systemAsksReducedMotion,
  TRANSLATE_CONTENT,
  translateContent,
} from "../preferences/preferences";
import {
  browseNotes,
  changeShowAfterUpdate,
  checkForUpdates,
  installUpdate,
  readShowAfterUpdate,
  showAfterUpdate,
  runningVersion,
  updateAsked,
  updateAvailable,
  updateError,
  updatePhase,
  updateProgress,
  updateResult,
  updaterNotConfigured,
} from "./updates";

// Few users open it: the tab and its dialog load with the first visit.
const PluginsTab = lazy(() => import("./PluginsTab").then((m) => ({ default: m.PluginsTab })));

function Switch(props: { on: boolean; disabled?: boolean; label: string; onChange: (on: boolean) => void }) {
  return (
    <button type="button" role="switch" class="orvane-switch" aria-checked={props.on} aria-label={props.label}
      disabled={props.disabled} onClick={() => props.onChange(!props.on)}>
      <span />
    </button>
  );
}

function ChoiceRow<T extends string>(props: { prefix: string; title: TextKey; values: readonly T[]; value: T; onChange: (v: T) => void; note?: JSX.Element }) {
  return (
    <section class="orvane-settings-row">
      <h4>{t(props.title)}</h4>
      <div class="orvane-choice-group" role="radiogroup" aria-label={t(props.title)}>
        <For each={props.values}>
          {(value) => (
            <button type="button" role="radio" aria-checked={props.value === value}
              title={t(`${props.prefix}.${value}_tip` as TextKey)} onClick={() => props.onChange(value)}>
              {t(`${props.prefix}.${value}` as TextKey)}
            </button>
          )}
        </For>
      </div>
      {props.note}
    </section>
  );
}

const megabytes = (bytes: number) => `${(bytes / 1048576).toFixed(1)} MB`;

function longDate(text: string | undefined): string | undefined {
  if (!text) return undefined;
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(text);
  const date = m ? new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3])) : new Date(text);
  return Number.isNaN(date.getTime()) ? text : date.toLocaleDateString(language(), { dateStyle: "long" });
}

function VersionSection() {
  onMount(() => {
    if (!inShell()) return;
    void checkForUpdates();
    void readShowAfterUpdate();
  });
  const status = () => {
    const phase = updatePhase();
    if (phase === "downloading") {
      const p = updateProgress();
      const shown = p.total && p.total > 0 ? `${megabytes(p.downloaded)} / ${megabytes(p.total)}` : megabytes(p.downloaded);
      return t("settings.update.downloading", { progress: shown });
    }
    if (phase === "installing") return t("settings.update.installing");
    if (phase === "checking") return t("settings.update.checking");
    const r = updateResult();
    if (!r && updaterNotConfigured()) return t("settings.update.not_configured");
    if (!r && updateError()) return t("settings.update.check_failed");
    if (!r) return t("settings.update.unknown");
    if (r.state === "available" && r.available) return t("settings.update.available", { version: r.available.version });
    if (r.state === "unsupported") return t("settings.update.unsupported");
    if (r.state === "error") return t("settings.update.error");
    return t("settings.update.latest");
  };
  // The program's own text stays folded under Details; the sentence above it is the status line's,
  // or says what failed when the line cannot. A build without an updater is no failure until asked.
  const failure = (): { text: TextKey | null; detail: string } | null => {
    const detail = updateError();
    if (!detail) return null;
    if (updaterNotConfigured()) return updateAsked() ? { text: "settings.update.not_configured_asked", detail } : null;
    return { text: updateAvailable() ? "settings.update.install_failed" : null, detail };
  };
  const notes = () => parseReleaseNotes(updateAvailable()?.notes ?? "");
  const sectionTitle = (title: string) => {
    const known = KNOWN_SECTIONS.find((k) => k === title.toLowerCase());
    return known ? t(`whats_new.section.${known}` as TextKey) : title;
  };
  return (
    <section class="orvane-settings-card" classList={{ "is-update": !!updateAvailable() }}>
      <h4>{t("settings.version")}</h4>
      <Show when={runningVersion()}>
        {(version) => <p>{t("settings.version.running", { version: version() })}</p>}
      </Show>
      <p class="orvane-update-status" classList={{ "is-accent": !!updateAvailable() }}>
        {status()}
      </p>
      <Show when={updateAvailable()?.date && longDate(updateAvailable()!.date)}>
        <p class="orvane-dim">{t("settings.update.released", { date: longDate(updateAvailable()!.date)! })}</p>
      </Show>
      <Show
        when={updateAvailable()}
        fallback={
          <button type="button" class="orvane-button" disabled={updatePhase() !== "idle"} onClick={() => void checkForUpdates(true)}>
            {t("settings.update.check")}
          </button>
        }
      >
        <button type="button" class="orvane-button" disabled={updatePhase() !== "idle"}
          title={t("settings.update.now_tip", { version: updateAvailable()!.version })} onClick={() => void installUpdate()}>
          {t("settings.update.now")}
        </button>
        <Show when={notes().length > 0}>
          <div class="orvane-release-notes" role="region" aria-label={t("settings.update.notes_label", { version: updateAvailable()!.version })}>
            <For each={notes()}>
              {(section) => (
                <Show when={section.title !== null || section.items.length > 1} fallback={<p>{section.items[0]}</p>}>
                  <Show when={section.title}>
                    <h5>{sectionTitle(section.title!)}</h5>
                  </Show>
                  <ul>
                    <For each={section.items}>{(item) => <li>{item}</li>}</For>
                  </ul>
                </Show>
              )}
            </For>
          </div>
        </Show>
        <Show when={updatePhase() === "idle"}>
          <p class="orvane-dim">{t("settings.update.restarts")}</p>
          <Show when={updateResult()?.requires_privileges}>
            <p class="orvane-dim">{t("settings.update.privileges")}</p>
          </Show>
        </Show>
      </Show>
      <Show when={showAfterUpdate() !== null}>
        <div class="orvane-settings-line">
          <Switch on={showAfterUpdate() === true} label={t("settings.whats_new.switch")} onChange={(on) => void changeShowAfterUpdate(on)} />
          <span>
            {t("settings.whats_new.switch")}
            <span class="orvane-dim"> {t("settings.whats_new.desc")}</span>
          </span>
        </div>
        <button type="button" class="orvane-button is-small" onClick={() => void browseNotes()}>
          {t("settings.whats_new.see")}
        </button>
      </Show>
      <Show when={failure()}>
        {(f) => (
          <div class="orvane-update-failure" role="alert">
            <Show when={f().text}>{(key) => <p>{t(key())}</p>}</Show>
            <details>
              <summary>{t("settings.update.details")}</summary>
              <code>{f().detail}</code>
            </details>
          </div>
        )}
      </Show>
    </section>
  );
}


function GeneralTab() {
  return (
    <div class="orvane-settings-tab" data-tab="general">
      <h3>{t("settings.general.title")}</h3>
      <p class="orvane-dim">{t("settings.general.subtitle")}</p>
      <VersionSection />
      <section class="orvane-settings-row">
        <h4>{t("settings.language")}</h4>
        <div class="orvane-choice-group" role="radiogroup" aria-label={t("settings.language")}>
          <For each={LANGUAGES}>
            {(lang) => (
              <button type="button" role="radio" aria-checked={language() === lang.code} onClick={() => setLanguage(lang.code)}>
                {lang.label}
              </button>
            )}
          </For>
        </div>
      </section>
      <section class="orvane-settings-row">
        <h4>{t("settings.demo_mode")}</h4>
        <div class="orvane-settings-line">
          <Switch on={demoMode()} label={t("settings.demo_mode")} onChange={setDemoMode} />
          <span class="orvane-dim">{t("settings.demo_mode.desc")}</span>
        </div>
      </section>
      <ChoiceRow prefix="settings.translate_content" title="settings.translate_content" values={TRANSLATE_CONTENT}
        value={translateContent()} onChange={setTranslateContent} />
      <ChoiceRow prefix="settings.link_open" title="settings.link_open" values={LINK_OPEN} value={linkOpen()} onChange={setLinkOpen}
        note={<p class="orvane-dim">{t("settings.link_open.note", { key: isMac() ? "Option" : "Alt" })}</p>} />
      <ChoiceRow prefix="settings.service_theme" title="settings.service_theme" values={SERVICE_THEME} value={serviceTheme()}
        onChange={setServiceTheme} />
      <section class="orvane-settings-row">
        <h4>{t("settings.reduce_motion")}</h4>
        <div class="orvane-settings-line">
          <Switch on={reduceMotionSwitch() || systemAsksReducedMotion()} disabled={systemAsksReducedMotion()}
            label={t("settings.reduce_motion")} onChange={setReduceMotion} />
          <Show when={systemAsksReducedMotion()}>
            <span class="orvane-dim">{t("settings.reduce_motion.system")}</span>
          </Show>
        </div>
      </section>
      <section class="orvane-settings-row">
        <h4>{t("settings.bookmarks")}</h4>
        <button type="button" class="orvane-button"
          onClick={() => {
            setSettingsOpen(false);
            openBookmarksOverlay();
          }}>
          {t("settings.bookmarks.manage")}
        </button>
      </section>
    </div>
  );
}

export function SettingsOverlay() {
  return (
    <Modal blocker="settings" onDismiss={() => setSettingsOpen(false)} escape="inside" class="orvane-modal orvane-settings" data-native-occluder
      label={t("settings.title")}>
      <header>
        <div class="orvane-tabs" role="tablist">
          <For each={SETTINGS_TABS}>
            {(id) => (
              <button type="button" role="tab" aria-selected={settingsTab() === id} title={t(`settings.tab.${id}_tip` as TextKey)}
                onClick={() => setSettingsTab(id)}>
                {t(`settings.tab.${id}` as TextKey)}
              </button>
            )}
          </For>
        </div>
        <button type="button" class="orvane-icon-button" aria-label={t("settings.close")} title={t("settings.close")}
          onClick={() => setSettingsOpen(false)}>
          <Icon name="close" size={16} />
        </button>
      </header>
      <div class="orvane-settings-body">
        <Show when={settingsTab() === "general"}>
          <GeneralTab />
        </Show>
        <Show when={settingsTab() === "keys"}>
          <KeysTab />
        </Show>
        <Show when={settingsTab() === "services"}>
          <ServicesTab />
        </Show>
        <Show when={settingsTab() === "plugins"}>
          <Suspense fallback={<p class="orvane-dim" role="status">{t("common.loading")}</p>}>
            <PluginsTab />
          </Suspense>
        </Show>
        <Show when={settingsTab() === "developer"}>
          <DeveloperTab />
        </Show>
      </div>
    </Modal>
  );
}
