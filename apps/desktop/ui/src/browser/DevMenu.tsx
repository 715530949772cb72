// A browser panel's developer menu (reopen in another profile, clear the site's data, hard reload,
// resources, developer mode) and the badge of a panel on a non-default profile.
import { createEffect, createSignal, For, on, onCleanup, Show } from "solid-js";
import { Icon } from "../icons/icons";
import { Portal } from "solid-js/web";
import { placePopup } from "../panels/geometry";
import { surfaceRects } from "../canvas/native-surfaces";
import { getPanelOf } from "../panels/panels";
import type { BrowserProfile } from "../panels/types";
import { t, type TextKey } from "../i18n/translate";
import { browserTabClearSiteData, browserTabHardReload } from "../runtime/api";
import { describeError, isMac } from "../runtime/capability";
import { PAGE_EVENTS, sendPageEvent } from "../runtime/page-events";
import { profiles, reloadProfiles, reopenWithProfile } from "../panels/profiles";
import { focusResourcesOn } from "../overlays/ui-state";
import { START_PAGE } from "../lib/address";
import { CLEAR_CHOICES, profileName, projectIdFromName, type ClearChoice } from "./devmenu";
import { currentUrl } from "../panels/tabs";

const MENU_WIDTH = 272;
const ENTRIES = '[role="menuitem"]:not([aria-disabled="true"]):not(:disabled), [role="menuitemcheckbox"]';

type View = "main" | "project" | "clear" | "confirm";

function rectOf(el: Element) {
  const r = el.getBoundingClientRect();
  return { x: r.left, y: r.top, width: r.width, height: r.height };
}

/** The http(s) host of an address, else "". */
function webHost(address: string): string {
  try {
    const url = new URL(address);
    return (url.protocol === "http:" || url.protocol === "https:") && url.hostname ? url.hostname : "";
  } catch {
    return "";
  }
}

export function DevMenu(props: { panelId: string }) {
  const [open, setOpen] = createSignal(false);
  const [view, setView] = createSignal<View>("main");
  const [closeOld, setCloseOld] = createSignal(false);
  const [naming, setNaming] = createSignal(false);
  const [name, setName] = createSignal("");
  const [choice, setChoice] = createSignal<ClearChoice | null>(null);
  const [status, setStatus] = createSignal<{ tone: "ok" | "error"; text: string } | null>(null);
  const [busy, setBusy] = createSignal(false);
  const [position, setPosition] = createSignal<{ x: number; y: number } | null>(null);
  let button: HTMLButtonElement | undefined;
  let menu: HTMLDivElement | undefined;

  const panel = () => getPanelOf(props.panelId, "browser");
  const profile = (): BrowserProfile => panel()?.browserProfile ?? { kind: "default" };
  const address = () => currentUrl(props.panelId) || panel()?.browserUrl || START_PAGE;
  const host = () => webHost(address());
  const projects = () => (profiles() ?? []).filter((p) => p.kind === "project");
  const newId = () => projectIdFromName(name());
  const entries = () => (menu ? [...menu.querySelectorAll<HTMLElement>(ENTRIES)] : []);

  function focusEntry(index: number) {
    const list = entries();
    if (list.length > 0) list[((index % list.length) + list.length) % list.length]!.focus();
  }

  // Measured invisibly first, so that it hides no native surface before it has its place.
  function place(focusFirst: boolean) {
    setPosition(null);
    requestAnimationFrame(() => {
      if (!menu || !button) return;
      const frame = button.closest(".orvane-panel") ?? button;
      const placed = placePopup({ width: MENU_WIDTH, height: menu.offsetHeight }, rectOf(button), rectOf(frame),
        { width: window.innerWidth, height: window.innerHeight }, surfaceRects());
      setPosition({ x: placed.x, y: placed.y });
      if (focusFirst) focusEntry(0);
    });
  }

  function onOutside(event: PointerEvent) {
    const target = event.target as Node;
    if (menu?.contains(target) || button?.contains(target)) return;
    close(false);
  }

  function show() {
    setView("main");
    setNaming(false);
    setName("");
    setStatus(null);
    setOpen(true);
    document.addEventListener("pointerdown", onOutside, true);
    place(true);
  }

  function close(returnFocus: boolean) {
    if (!open()) return;
    setOpen(false);
    document.removeEventListener("pointerdown", onOutside, true);
    if (returnFocus) button?.focus();
  }
  onCleanup(() => document.removeEventListener("pointerdown", onOutside, true));

  // The focused entry goes with the old view: the menu holds the focus until the new view's first
  // entry takes it, so keys pressed meanwhile still reach the menu.
  createEffect(on(view, () => {
    if (!open()) return;
    menu?.focus({ preventScroll: true });
    place(true);
  }, { defer: true }));

  function go(next: View) {
    if (next === "project") void reloadProfiles();
    setView(next);
  }

  function reopen(target: BrowserProfile) {
    reopenWithProfile(props.panelId, target, closeOld());
    close(false);
  }

  function createProject() {
    const id = newId();
    if (!id) return;
    const typed = name().trim();
    reopen({ kind: "project", id, ...(typed !== id ? { label: typed } : {}) });
  }

  async function hardReload() {
    try {
      await browserTabHardReload(props.panelId);
      close(true);
    } catch (err) {
      setStatus({ tone: "error", text: t("devmenu.hard_reload_failed", { error: describeError(err) }) });
    }
  }

  async function clear() {
    const c = choice();
    if (!c || busy()) return;
    setBusy(true);
    try {
      const reply = await browserTabClearSiteData(props.panelId, [...c.kinds], true);
      const cleared = reply?.cleared ?? [];
      const shownHost = reply?.host ?? host();
      setStatus({
        tone: "ok",
        text: cleared.length > 0 ? t("devmenu.clear.done", { domains: cleared.join(", ") }) : t("devmenu.clear.done_none", { host: shownHost }),
      });
      setView("main");
    } catch (err) {
      setStatus({ tone: "error", text: t("devmenu.clear.failed", { error: describeError(err) }) });
    } finally {
      setBusy(false);
    }
  }

  function onMenuKey(event: KeyboardEvent) {
    if (event.key === "Escape") {
      event.preventDefault();
      event.stopPropagation();
      if (view() === "confirm") setView("clear");
      else if (view() !== "main") setView("main");
      else close(true);
      return;
    }
    const target = event.target as HTMLElement;
    if (target instanceof HTMLInputElement && target.type === "text") {
      if (event.key === "Enter") {
        event.preventDefault();
        createProject();
      }
      return;
    }
    const at = entries().indexOf(document.activeElement as HTMLElement);
    switch (event.key) {
      case "ArrowDown":
        event.preventDefault();
        focusEntry(at + 1);
        break;
      case "ArrowUp":
        event.preventDefault();
        focusEntry(at < 0 ? -1 : at - 1);
        break;
      case "Home":
        event.preventDefault();
        focusEntry(0);
        break;
      case "End":
        event.preventDefault();
        focusEntry(-1);
        break;
      case "Tab":
        close(false);
        break;
    }
  }

  // `submenu`: the entry opens a view of its own, marked with an arrow.
  const Item = (p: { label: string; hint?: string; submenu?: boolean; back?: boolean; disabled?: boolean; title?: string; danger?: boolean; onSelect: () => void; data?: string }) => (
    <button type="button" role="menuitem" tabindex="-1" class="orvane-menu-item" classList={{ "is-danger": !!p.danger }}
      data-entry={p.data} aria-disabled={p.disabled ? "true" : undefined} title={p.title}
      onClick={() => !p.disabled && p.onSelect()}>
      <span class="orvane-icon-text"><Show when={p.back}><Icon name="back" size={13} /></Show>{p.label}</span>
      <Show when={p.hint}>
        <span class="orvane-menu-hint">{p.hint}</span>
      </Show>
      <Show when={p.submenu}>
        <span class="orvane-menu-hint"><Icon name="chevronRight" size={13} /></span>
      </Show>
    </button>
  );
  const Back = () => <Item data="back" back label={t("common.back")} onSelect={() => setView(view() === "confirm" ? "clear" : "main")} />;

  return (
    <>
      <button ref={button} type="button" class="orvane-icon-button" title={t("devmenu.button")} aria-label={t("devmenu.button")}
        aria-haspopup="menu" aria-expanded={open()} data-devmenu-button=""
        onClick={() => (open() ? close(false) : show())}
        onKeyDown={(e) => {
          if (!open() && (e.key === "ArrowDown" || e.key === "Enter" || e.key === " ")) {
            e.preventDefault();
            show();
          }
        }}>
        <Icon name="gear" size={16} />
      </button>
      <Show when={open()}>
        <Portal>
          <div ref={menu} class="orvane-menu orvane-devmenu" role="menu" tabindex="-1" aria-label={t("devmenu.button")} data-view={view()}
            data-native-placing={position() ? undefined : ""}
            style={{ width: `${MENU_WIDTH}px`, left: `${position()?.x ?? 0}px`, top: `${position()?.y ?? 0}px`, visibility: position() ? "visible" : "hidden" }}
            onKeyDown={onMenuKey}>
            <Show when={view() === "main"}>
              <div class="orvane-menu-heading">{t("devmenu.profile_current", { profile: profileName(profile()) })}</div>
              <div class="orvane-menu-heading">{t("devmenu.open_in")}</div>
              <Show when={profile().kind !== "default"}>
                <Item data="normal" label={t("devmenu.open_in_normal")} onSelect={() => reopen({ kind: "default" })} />
              </Show>
              <Item data="ephemeral" label={t("devmenu.open_in_ephemeral")} onSelect={() => reopen({ kind: "ephemeral" })} />
              <Item data="project" label={t("devmenu.open_in_project")} submenu onSelect={() => go("project")} />
              <button type="button" role="menuitemcheckbox" tabindex="-1" class="orvane-menu-item" aria-checked={closeOld()}
                data-entry="close-old" onClick={() => setCloseOld(!closeOld())}>
                <span class="orvane-icon-text"><Icon name={closeOld() ? "checked" : "unchecked"} size={14} />{t("devmenu.close_old")}</span>
              </button>
              <p class="orvane-devmenu-note">{t("devmenu.open_in_note")}</p>
              <Item data="clear" label={t("devmenu.clear")} submenu disabled={!host()} title={host() ? undefined : t("devmenu.clear.no_host")}
                onSelect={() => go("clear")} />
              <Item data="hard-reload" label={t("devmenu.hard_reload")} hint={isMac() ? "⌘⇧R" : "Ctrl+Shift+R"} onSelect={() => void hardReload()} />
              <Item data="resources" label={t("devmenu.resources")} onSelect={() => { focusResourcesOn(props.panelId); close(false); }} />
              <Item data="devmode" label={t("devmenu.devmode")} onSelect={() => { sendPageEvent(PAGE_EVENTS.openSettings, { tab: "developer" }); close(false); }} />
            </Show>
            <Show when={view() === "project"}>
              <Back />
              <div class="orvane-menu-heading">{t("devmenu.open_in_project")}</div>
              <Show when={profiles() !== null} fallback={<p class="orvane-devmenu-note">{t("devmenu.projects_loading")}</p>}>
                <Show when={projects().length > 0} fallback={<p class="orvane-devmenu-note">{t("devmenu.projects_empty")}</p>}>
                  <For each={projects()}>
                    {(p) => (
                      <Item data={`project:${p.id}`} label={p.label?.trim() || p.id} hint={p.label && p.label !== p.id ? p.id : undefined}
                        disabled={profile().kind === "project" && profile().id === p.id}
                        onSelect={() => reopen({ kind: "project", id: p.id, ...(p.label ? { label: p.label } : {}) })} />
                    )}
                  </For>
                </Show>
              </Show>
              <Show when={naming()} fallback={<Item data="new-project" label={t("devmenu.project_new")} onSelect={() => setNaming(true)} />}>
                <label class="orvane-devmenu-field">
                  <span>{t("devmenu.project_name_label")}</span>
                  <input type="text" value={name()} placeholder={t("devmenu.project_name_placeholder")} ref={(el) => queueMicrotask(() => el.focus())}
                    onInput={(e) => setName(e.currentTarget.value)} />
                </label>
                <p class="orvane-devmenu-note" data-preview="">
                  {newId() ? t("devmenu.project_id_preview", { id: newId()! }) : t("devmenu.project_id_invalid")}
                </p>
                <Item data="create" label={t("devmenu.project_create_open")} disabled={!newId()} onSelect={createProject} />
              </Show>
            </Show>
            <Show when={view() === "clear"}>
              <Back />
              <div class="orvane-menu-heading">{t("devmenu.clear")}</div>
              <For each={CLEAR_CHOICES}>
                {(c) => <Item data={`clear:${c.key}`} label={t(`devmenu.clear.${c.key}` as TextKey)} onSelect={() => { setChoice(c); setView("confirm"); }} />}
              </For>
            </Show>
            <Show when={view() === "confirm" && choice()}>
              <Back />
              <p class="orvane-devmenu-title">
                {t("devmenu.clear.confirm_title", { what: t(`devmenu.clear.${choice()!.key}` as TextKey).toLowerCase(), host: host() })}
              </p>
              <p class="orvane-devmenu-note">{t("devmenu.clear.scope_note", { host: host(), profile: profileName(profile()) })}</p>
              <Item data="confirm" danger label={busy() ? t("common.loading") : t("devmenu.clear.confirm")} onSelect={() => void clear()} />
            </Show>
            <Show when={status()}>
              <p class="orvane-devmenu-status" classList={{ "is-ok": status()!.tone === "ok", "is-error": status()!.tone === "error" }} role="status">
                {status()!.text}
              </p>
            </Show>
          </div>
        </Portal>
      </Show>
    </>
  );
}

/** The badge of a panel on a non-default profile. */
export function ProfileBadge(props: { profile: BrowserProfile | undefined }) {
  const name = () => props.profile?.label?.trim() || props.profile?.id || "";
  return (
    <Show when={props.profile && props.profile.kind !== "default"}>
      <Show when={props.profile!.kind === "ephemeral"} fallback={
        <span class="orvane-profile-badge is-project" title={t("profile.badge.project_tip", { name: name() })}>{name()}</span>
      }>
        <span class="orvane-profile-badge is-ephemeral" title={t("profile.badge.ephemeral_tip")}>{t("profile.badge.ephemeral")}</span>
      </Show>
    </Show>
  );
}
