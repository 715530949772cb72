// The navigation bar of a themed service panel, its full menu, and the links bar under an object.
// Choosing a place asks the agent for it; only external links open directly, through the link rules.
import { createEffect, createSignal, For, on, onCleanup, onMount, Show } from "solid-js";
import { rendererTranslate as rt } from "../i18n/renderer";
import { languageName } from "./content-language";
import { linkRefusal } from "../lib/link-check";
import { openServiceLink, refusalTip } from "./links";
import type { MenuItem, ServiceMenu } from "./navigation";

export type Navigate = (item: MenuItem) => void;

const REL_TEXT: Record<string, string> = {
  detail: "render.links.rel.detail",
  next: "render.links.rel.next",
  prev: "render.links.rel.prev",
  related: "render.links.rel.related",
  item: "render.links.rel.item",
};

export function NavBar(props: { menu: ServiceMenu; service: string; onNavigate: Navigate }) {
  const [open, setOpen] = createSignal(false);
  const [fits, setFits] = createSignal(Infinity);
  let row!: HTMLDivElement;
  // Entries that do not fit the bar's width are hidden; measured again on resizes and once fonts load.
  const measure = () => {
    const limit = row.clientWidth;
    let n = 0;
    for (const el of [...row.children] as HTMLElement[]) {
      el.hidden = false;
      if (el.offsetLeft - row.offsetLeft + el.offsetWidth > limit) break;
      n++;
    }
    [...row.children].forEach((el, i) => ((el as HTMLElement).hidden = i >= n));
    setFits(n);
  };
  onMount(() => {
    const observer = new ResizeObserver(measure);
    observer.observe(row);
    void document.fonts?.ready.then(measure);
    onCleanup(() => observer.disconnect());
  });
  createEffect(on(() => props.menu.primary.entries.length, () => queueMicrotask(measure), { defer: true }));
  const entries = () => props.menu.primary.entries;
  const allForeign = () => {
    const langs = new Set(entries().map((e) => e.servedLanguage));
    return entries().length > 0 && entries().every((e) => !e.readable) && langs.size === 1;
  };
  const tip = (e: MenuItem) =>
    [
      e.section ? rt("render.nav.item_tip_section", { section: e.label, place: e.title ?? e.label, service: props.service }) : rt("render.nav.item_tip", { place: e.title ?? e.label, service: props.service }),
      e.description,
      !e.readable ? rt("render.nav.only_in", { language: languageName(e.servedLanguage) }) : undefined,
    ].filter(Boolean).join("\n");
  return (
    <nav class="orvane-chrome orvane-chrome-strip orvane-nav-bar" aria-label={rt("render.nav.aria", { service: props.service })}
      data-primary={props.menu.primary.declared ? "declared" : "derived"}>
      <Show when={props.menu.current}>
        {(c) => <span class="orvane-nav-here" title={rt("render.nav.here_tip", { place: c().label, service: props.service })}>● {c().label}</span>}
      </Show>
      <div ref={row} class="orvane-nav-entries" data-fits={fits() === Infinity ? undefined : fits()}>
        <For each={entries()}>
          {(e) => (
            <button type="button" class="orvane-link-button" title={tip(e)} onClick={() => props.onNavigate(e)}>
              {e.label}
              <Show when={!e.readable && !allForeign()}>
                <span class="orvane-kivo-chip" title={rt("render.nav.only_in_tip", { language: languageName(e.servedLanguage) })}>{rt("render.nav.only_in", { language: languageName(e.servedLanguage) })}</span>
              </Show>
            </button>
          )}
        </For>
      </div>
      <Show when={allForeign()}>
        <span class="orvane-kivo-chip" title={rt("render.nav.only_in_all_tip", { language: languageName(entries()[0]!.servedLanguage) })}>
          {rt("render.nav.only_in", { language: languageName(entries()[0]!.servedLanguage) })}
        </span>
      </Show>
      <button type="button" class="orvane-link-button" aria-expanded={open()} title={rt("render.nav.all_tip", { count: props.menu.count, service: props.service })}
        onClick={() => setOpen(!open())}>
        {rt("render.nav.all", { count: props.menu.count })}
      </button>
      <Show when={open()}>
        <div class="orvane-nav-menu" role="dialog" data-native-occluder aria-label={rt("render.nav.title", { service: props.service })}>
          <h4>{rt("render.nav.title", { service: props.service })}</h4>
          <Show when={props.menu.current}>{(c) => <p class="orvane-dim">● {c().label}</p>}</Show>
          <For each={props.menu.groups}>
            {(g) => (
              <section>
                <Show when={g.label}><h5 class="orvane-nav-group">{g.label}</h5></Show>
                <For each={g.items}>
                  {(item) => (
                    <button type="button" class="orvane-nav-item" style={{ "padding-left": `${8 + item.depth * 18}px` }} title={item.title ?? item.description ?? ""}
                      onClick={() => {
                        setOpen(false);
                        props.onNavigate(item);
                      }}>
                      {item.label}
                    </button>
                  )}
                </For>
              </section>
            )}
          </For>
          <p class="orvane-dim">{rt("render.nav.asks_agent")}</p>
          <Show when={!props.menu.mapped}><p class="orvane-dim">{rt("render.nav.partial", { service: props.service })}</p></Show>
        </div>
      </Show>
    </nav>
  );
}

export function LinksBar(props: { items: MenuItem[]; service: string; onNavigate: Navigate }) {
  const label = (i: MenuItem) => (i.rel === "canonical" ? rt("render.links.rel.canonical") : i.label);
  const relText = (i: MenuItem) =>
    i.rel === "alternate" ? rt("render.links.rel.alternate", { language: languageName(i.languages[0]) }) : i.rel && REL_TEXT[i.rel] ? rt(REL_TEXT[i.rel]!) : "";
  const refused = (i: MenuItem) => (i.external ? linkRefusal(i.href) : undefined);
  const tip = (i: MenuItem) => {
    const reason = refused(i);
    const second = reason
      ? refusalTip(reason, i.href ?? "")
      : i.external
        ? rt("render.links.external_tip", { url: i.href ?? "" })
        : rt("render.links.ask_tip", { place: i.label, service: props.service });
    return [relText(i), second].filter(Boolean).join(" — ");
  };
  return (
    <Show when={props.items.length > 0}>
      <div class="orvane-chrome orvane-chrome-strip orvane-links-bar" role="group" aria-label={rt("render.links.aria", { service: props.service })}>
        <span class="orvane-dim">{rt("render.links.title")}</span>
        <For each={props.items}>
          {(i) => (
            <button type="button" class="orvane-kivo-chip orvane-link-chip" disabled={!!refused(i)} title={tip(i)}
              onClick={(e) =>
                i.external
                  ? openServiceLink({ url: i.href ?? "", title: i.label, readable: true, modifiers: { altKey: e.altKey, metaKey: e.metaKey, ctrlKey: e.ctrlKey, shiftKey: e.shiftKey } })
                  : props.onNavigate(i)
              }>
              {label(i)}
            </button>
          )}
        </For>
      </div>
    </Show>
  );
}
