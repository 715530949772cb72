// The product's pages laid out by section: each section under its title, flow steps as a line of
// steps, features and downloads as grids, everything else stacked.
import { createMemo, For, type JSX, Show } from "solid-js";
import { unwrap } from "solid-js/store";
import type { Item } from "../panels/types";
import { rendererTranslate as rt } from "../i18n/renderer";
import { reducedMotion } from "../preferences/preferences";
import { observeWidth } from "./observe-width";
import { columnsFor, detectPlatform, groupSections, productExt, SECTION_ORDER } from "./product";
import { ContentSection, DownloadCard, Feature, FlowStep, Hero, MANIFEST_ERROR_KEYS, retryManifest } from "./ProductCards";
import { isObj, text, type Obj } from "../lib/read";
import { manifestState } from "./release-manifest";
import { rendererFor, type RenderConfig } from "./renderers";

const GROUP_GAP_PX = 26;
const typeOf = (item: Item) => String((isObj(item.data) ? item.data.kivo_type : undefined) ?? item.kivoType ?? "");
// The cards only read their objects: they get them as the store holds them, not through its proxies,
// which would make a signal of every field read, and once, when the card is made. That is enough:
// the sections are grouped again whenever an item gets a new object, which makes new cards.
const dataOf = (item: Item): Obj => (isObj(item.data) ? unwrap(item.data) : {});

export function sectionTitle(section: string): string {
  return (SECTION_ORDER as readonly string[]).includes(section) ? rt(`orvane.section.${section}`) : section.replace(/_/g, " ");
}

/** An item of another type inside a section: its label, body and type. */
function PlainCard(props: { data: Obj }) {
  return (
    <article class="orvane-kivo-card" data-renderer="plain">
      <strong>{text(props.data, "label", "title") ?? ""}</strong>
      <Show when={text(props.data, "body", "description")}>{(s) => <p class="orvane-kivo-text">{s()}</p>}</Show>
      <code class="orvane-kivo-muted">{String(props.data.kivo_type ?? "")}</code>
    </article>
  );
}

function Steps(props: { items: Item[]; width: number; config: (item: Item) => RenderConfig }) {
  const horizontal = () => props.width >= 640;
  return (
    <div class="orvane-product-steps" data-orientation={horizontal() ? "horizontal" : "vertical"}>
      <For each={props.items}>
        {(item, i) => {
          const data = dataOf(item);
          return (
            <FlowStep data={data} config={props.config(item)} orientation={horizontal() ? "horizontal" : "vertical"}
              isLast={i() === props.items.length - 1} total={props.items.length} animationIndex={i()} animate={!reducedMotion()}
              nextAccent={props.items[i() + 1] ? (text(productExt(props.items[i() + 1]!.data), "accent") ?? props.config(props.items[i() + 1]!).theme?.accent) : undefined} />
          );
        }}
      </For>
    </div>
  );
}

function Downloads(props: { items: Item[]; width: number; config: (item: Item) => RenderConfig; commandCopy: boolean }) {
  const platform = detectPlatform();
  const yours = (item: Item) => platform !== undefined && text(dataOf(item), "platform") === platform;
  const sorted = () => [...props.items.filter(yours), ...props.items.filter((i) => !yours(i))];
  const columns = () => Math.min(props.items.length, columnsFor(props.width, [[840, 3], [560, 2]]));
  const failed = createMemo(() => {
    const urls = new Set<string>();
    for (const item of props.items) {
      const resolve = productExt(item.data).resolve;
      const url = isObj(resolve) ? text(resolve, "manifest_url") : undefined;
      if (url) urls.add(url);
    }
    return [...urls].flatMap((url) => {
      const s = manifestState(url);
      return s.state === "error" ? [{ url, reason: s.reason }] : [];
    });
  });
  return (
    <>
      <Show when={props.items.some((i) => productExt(i.data).unsigned === true)}>
        <p class="orvane-product-notice" role="note">{rt("orvane.download.unsigned_notice")}</p>
      </Show>
      <For each={failed()}>
        {(f) => (
          <p class="orvane-product-manifest-error" role="alert" data-manifest-url={f.url}>
            {rt(MANIFEST_ERROR_KEYS[f.reason])}{" "}
            <button type="button" class="orvane-button is-small" onClick={() => retryManifest(f.url)}>{rt("orvane.download.retry")}</button>
          </p>
        )}
      </For>
      <div class="orvane-product-grid" data-columns={columns()} style={{ "grid-template-columns": `repeat(${columns()}, minmax(0, 420px))` }}>
        <For each={sorted()}>
          {(item) => {
            const data = dataOf(item);
            return <DownloadCard data={data} config={props.config(item)} yours={yours(item)} commandCopy={props.commandCopy} />;
          }}
        </For>
      </div>
    </>
  );
}

function Features(props: { items: Item[]; width: number; config: (item: Item) => RenderConfig }) {
  const columns = () => columnsFor(props.width, [[660, 3], [430, 2]]);
  return (
    <div class="orvane-product-grid" data-columns={columns()} style={{ "grid-template-columns": `repeat(${columns()}, minmax(0, 1fr))` }}>
      <For each={props.items}>
        {(item, i) => {
          const data = dataOf(item);
          return <Feature data={data} config={props.config(item)} rule={i() >= columns()} />;
        }}
      </For>
    </div>
  );
}

function Stacked(props: { items: Item[]; config: (item: Item) => RenderConfig; section: string | null }) {
  return (
    <div class="orvane-product-stack">
      <For each={props.items}>
        {(item) => {
          const data = dataOf(item);
          const type = typeOf(item);
          if (type === "kivo:knowledge_panel") return <Hero data={data} config={props.config(item)} />;
          if (type === "kivo:content_section") return <ContentSection data={data} config={props.config(item)} />;
          if (props.section !== null) return <PlainCard data={data} />;
          const Renderer = rendererFor(type);
          return <Renderer data={data} config={props.config(item)} />;
        }}
      </For>
    </div>
  );
}

/** Lays out a panel whose items carry section marks; `commandCopy` only on the product's own pages. */
export function ProductServiceView(props: { items: Item[]; config: (item: Item) => RenderConfig; commandCopy: boolean }): JSX.Element {
  let root: HTMLDivElement | undefined;
  const width = observeWidth(() => root);
  // Each card reads its configuration several times: build it once per item, not on every read.
  const configs = createMemo(() => new Map(props.items.map((item) => [item, props.config(item)])));
  const config = (item: Item) => configs().get(item) ?? props.config(item);
  const groups = createMemo(() => groupSections(props.items));
  const only = (items: Item[], type: string) => items.filter((i) => typeOf(i) === type);
  const rest = (items: Item[]) => items.filter((i) => !["kivo:flow_step", "kivo:feature", "kivo:download"].includes(typeOf(i)));
  return (
    <div ref={root} class="orvane-product-view" style={{ gap: `${GROUP_GAP_PX}px` }}>
      <For each={groups()}>
        {(group) => (
          <section class="orvane-product-group" data-section={group.section ?? ""}>
            <Show when={group.section !== null}>
              <h3 class="orvane-product-group-title">
                {sectionTitle(group.section!)}
                <Show when={group.items.length > 1}><span class="orvane-kivo-muted"> {group.items.length}</span></Show>
              </h3>
            </Show>
            <Stacked items={rest(group.items)} config={config} section={group.section} />
            <Show when={only(group.items, "kivo:flow_step").length > 0}>
              <Steps items={only(group.items, "kivo:flow_step")} width={width()} config={config} />
            </Show>
            <Show when={only(group.items, "kivo:feature").length > 0}>
              <Features items={only(group.items, "kivo:feature")} width={width()} config={config} />
            </Show>
            <Show when={only(group.items, "kivo:download").length > 0}>
              <Downloads items={only(group.items, "kivo:download")} width={width()} config={config} commandCopy={props.commandCopy} />
            </Show>
          </section>
        )}
      </For>
    </div>
  );
}
