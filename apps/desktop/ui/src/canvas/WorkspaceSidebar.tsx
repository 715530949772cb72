import { createMemo, createSignal, For, Show } from "solid-js";
import { Icon } from "../icons/icons";
import { Dynamic } from "solid-js/web";
import { language } from "../i18n/language";
import { t } from "../i18n/translate";
import { serviceAccent } from "./catalogue";
import { familyOf, type Family } from "../panels/items";
import { closePanel, hidePanel, panels, showPanel, toggleMinimize } from "../panels/panels";
import type { Panel } from "../panels/types";
import { flyInId, panelKind, setFlyInId, setWorkspaceOpen, sidebarGroups, workspaceSections } from "./ui-state";

const FLY_IN_MS = 450;

function bringBack(panel: Panel) {
  if (panel.hidden) showPanel(panel.id);
  else {
    if (panel.minimized) toggleMinimize(panel.id);
    showPanel(panel.id);
  }
  setFlyInId(panel.id);
  setTimeout(() => {
    if (flyInId() === panel.id) setFlyInId(null);
  }, FLY_IN_MS);
}

function PanelRow(props: { panel: Panel }) {
  return (
    <li class="orvane-ws-row" classList={{ "is-hidden": props.panel.hidden }} data-row-for={props.panel.id}>
      <span class="orvane-ws-dot" style={{ background: serviceAccent(props.panel.serviceId) }} />
      <button type="button" class="orvane-ws-title" onClick={() => bringBack(props.panel)}>
        {props.panel.title}
      </button>
      <button
        type="button"
        class="orvane-icon-button"
        title={props.panel.hidden ? t("workspace.show_panel") : t("workspace.hide_panel")}
        aria-label={props.panel.hidden ? t("workspace.show_panel") : t("workspace.hide_panel")}
        onClick={() => (props.panel.hidden ? showPanel(props.panel.id) : hidePanel(props.panel.id))}
      >
        <Icon name={props.panel.hidden ? "eyeOff" : "eye"} size={14} />
      </button>
      <button type="button" class="orvane-icon-button" title={t("workspace.close_panel")}
        aria-label={t("workspace.close_panel")} onClick={() => closePanel(props.panel.id)}>
        <Icon name="close" size={14} />
      </button>
    </li>
  );
}

export function WorkspaceSidebar() {
  const [collapsed, setCollapsed] = createSignal<ReadonlySet<Family>>(new Set());

  const groups = createMemo(() => {
    const byFamily = new Map<Family, Panel[]>();
    for (const panel of panels()) {
      if (panelKind(panel.kind).sidebar) continue;
      const family = familyOf(panel.kind, panel.items[0]);
      byFamily.set(family, [...(byFamily.get(family) ?? []), panel]);
    }
    const lang = language();
    return [...byFamily.entries()]
      .map(([family, list]) => ({ family, label: t(`group.${family}`), list }))
      .sort((a, b) =>
        a.family === "synthesis" ? -1 : b.family === "synthesis" ? 1 : a.label.localeCompare(b.label, lang),
      );
  });
  const ownGroups = createMemo(() =>
    sidebarGroups().map(([kind, group]) => ({ group, list: panels().filter((p) => p.kind === kind) })),
  );
  const empty = () => groups().length === 0 && ownGroups().every((g) => g.list.length === 0);

  function toggleGroup(family: Family) {
    setCollapsed((s) => {
      const next = new Set(s);
      if (next.has(family)) next.delete(family);
      else next.add(family);
      return next;
    });
  }

  return (
    <aside class="orvane-workspace" aria-label={t("workspace.title")}>
      <header class="orvane-workspace-header">
        <h2>{t("workspace.title")}</h2>
        <button type="button" class="orvane-icon-button" title={t("common.close")} aria-label={t("common.close")}
          onClick={() => setWorkspaceOpen(false)}>
          <Icon name="close" size={16} />
        </button>
      </header>
      <Show when={empty()}>
        <p class="orvane-workspace-empty">{t("workspace.empty")}</p>
      </Show>
      <For each={groups()}>
        {(group) => (
          <section class="orvane-ws-group" data-family={group.family}>
            <button type="button" class="orvane-ws-group-title" aria-expanded={!collapsed().has(group.family)}
              onClick={() => toggleGroup(group.family)}>
              <span>{group.label}</span>
              <span class="orvane-ws-count">{group.list.length}</span>
            </button>
            <Show when={!collapsed().has(group.family)}>
              <ul>
                <For each={group.list}>{(panel) => <PanelRow panel={panel} />}</For>
              </ul>
            </Show>
          </section>
        )}
      </For>
      <For each={ownGroups()}>
        {(own) => (
          <Show when={own.list.length > 0}>
            <section class="orvane-ws-group" data-family={own.group.family}>
              <div class="orvane-ws-group-title">{t(own.group.title)}</div>
              <ul>
                <For each={own.list}>
                  {(panel) => (
                    <li class="orvane-ws-row" data-row-for={panel.id}>
                      <Dynamic component={own.group.Row} panel={panel} bringBack={() => bringBack(panel)} />
                    </li>
                  )}
                </For>
              </ul>
            </section>
          </Show>
        )}
      </For>
      <For each={workspaceSections()}>{(section) => <Dynamic component={section} />}</For>
    </aside>
  );
}
