// The what's-new dialog: the release notes after an update (pending) or when opened from Settings
// (browse). A pending notice waits while the welcome, the tour or the link chooser is open.
import { createMemo, For, onCleanup, onMount, Show } from "solid-js";
import { Icon } from "../icons/icons";
import { language } from "../i18n/language";
import { t, type TextKey } from "../i18n/translate";
import { KNOWN_SECTIONS } from "../settings/changelog";
import { changeShowAfterUpdate, closeNotes, notesShown, showAfterUpdate, type Notes, type NotesMode } from "../settings/updates";
import { linkToOpen, tourRunning, welcomeOpen } from "../overlays/ui-state";
import { Modal } from "../shared/Modal";
import "./dialogs.css";

function entryDate(text: string | null | undefined): string | undefined {
  if (!text) return undefined;
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(text);
  const date = m ? new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3])) : new Date(text);
  return Number.isNaN(date.getTime()) ? text : date.toLocaleDateString(language(), { dateStyle: "long" });
}

function sectionTitle(title: string): string {
  const known = KNOWN_SECTIONS.find((k) => k === title.trim().toLowerCase());
  return known ? t(`whats_new.section.${known}` as TextKey) : title;
}

/** An item's text with its `code` spans marked. */
function ItemText(props: { text: string }) {
  return (
    <For each={props.text.split("`")}>
      {(part, i) => (i() % 2 === 1 && i() < props.text.split("`").length - 1 ? <code>{part}</code> : part)}
    </For>
  );
}

function WhatsNewDialog(props: { mode: NotesMode; notes: Notes }) {
  let box: HTMLDivElement | undefined;
  let ok: HTMLButtonElement | undefined;
  const returnTo = document.activeElement instanceof HTMLElement ? document.activeElement : null;
  const close = () => closeNotes(props.mode);
  const version = () => props.notes.currentVersion ?? props.notes.entries[0]?.version ?? "";

  onMount(() => {
    ok?.focus();
    onCleanup(() => {
      // Only when the focus was still ours: another dialog may have taken it meanwhile.
      const active = document.activeElement;
      const ours = !active || active === document.body || !!box?.contains(active);
      if (ours && returnTo?.isConnected) returnTo.focus();
    });
  });

  function onKey(e: KeyboardEvent) {
    if (e.key !== "Tab" || !box) return;
    const items = [...box.querySelectorAll<HTMLElement>("button:not(:disabled), input:not(:disabled)")];
    if (items.length === 0) return;
    const at = items.indexOf(document.activeElement as HTMLElement);
    const next = e.shiftKey ? (at <= 0 ? items.length - 1 : at - 1) : (at + 1) % items.length;
    e.preventDefault();
    items[next]!.focus();
  }

  return (
    <Modal blocker="whats-new" onDismiss={close} escape="inside" ref={box} class="orvane-modal orvane-whats-new" data-native-occluder
      aria-modal="true" data-mode={props.mode} label={t("whats_new.title", { version: version() })} onKeyDown={onKey}>
      <header class="orvane-whats-new-head">
        <h2>{t("whats_new.title", { version: version() })}</h2>
        <button type="button" class="orvane-icon-button" aria-label={t("whats_new.close")} title={t("whats_new.close")} onClick={close}>
          <Icon name="close" size={16} />
        </button>
      </header>
      <Show when={props.mode === "pending" && props.notes.previousVersion}>
        <p class="orvane-dim">{t("whats_new.updated_from", { version: props.notes.previousVersion! })}</p>
      </Show>
      <div class="orvane-whats-new-body">
        <For each={props.notes.entries}>
          {(entry) => (
            <section class="orvane-whats-new-entry">
              <h3>
                {t("whats_new.version", { version: entry.version })}
                <Show when={entryDate(entry.date)}>
                  <span class="orvane-dim"> · {entryDate(entry.date)}</span>
                </Show>
              </h3>
              <For each={entry.sections}>
                {(section) => (
                  <>
                    <h4>{sectionTitle(section.title)}</h4>
                    <ul>
                      <For each={section.items}>{(item) => <li><ItemText text={item} /></li>}</For>
                    </ul>
                  </>
                )}
              </For>
            </section>
          )}
        </For>
      </div>
      <div class="orvane-modal-actions">
        <Show when={props.mode === "pending"}>
          <label class="orvane-whats-new-opt-out">
            <input type="checkbox" checked={showAfterUpdate() === false}
              onChange={(e) => void changeShowAfterUpdate(!e.currentTarget.checked)} />
            {t("whats_new.opt_out")}
          </label>
        </Show>
        <button ref={ok} type="button" class="orvane-button is-accent" onClick={close}>{t("whats_new.ok")}</button>
      </div>
    </Modal>
  );
}

export function WhatsNew() {
  const shown = createMemo(
    () => {
      const s = notesShown();
      if (!s || (s.mode === "pending" && (welcomeOpen() || tourRunning() || linkToOpen()))) return null;
      return s;
    },
    null,
    { equals: (a, b) => a?.mode === b?.mode && a?.notes === b?.notes },
  );
  return (
    <Show when={shown()} keyed>
      {(s) => <WhatsNewDialog mode={s.mode} notes={s.notes} />}
    </Show>
  );
}
