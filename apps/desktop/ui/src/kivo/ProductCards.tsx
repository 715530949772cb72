// The product's own page cards: the hero (knowledge panel), flow steps, features, content sections
// and downloads. Texts come through the renderer translation hook; links open through the app's
// link dispatcher, downloads through the opener.
import { createSignal, For, onCleanup, Show } from "solid-js";
import { rendererTranslate as rt } from "../i18n/renderer";
import { cardAccent } from "./card-style";
import { parseColour, toHex } from "./colour";
import { linkRefusal } from "../lib/link-check";
import { openServiceLink, refusalTip } from "./links";
import {
  assetAddress,
  copyText,
  detectPlatform,
  heroSubtitle,
  inlineSpans,
  looksLikeCommand,
  productExt,
  readMarkup,
  shortDate,
  stripArrows,
} from "./product";
import { isObj, list, num, text, type Obj } from "../lib/read";
import { loadManifest, manifestState } from "./release-manifest";
import "./product.css";

// The renderers' props, spelled out here: the renderer table imports these cards.
export interface RendererProps {
  data: Obj;
  config: { theme?: { accent?: string }; [key: string]: unknown };
}

const ICONS = new Set(["sparkles", "speech", "brain", "globe", "globe-alt", "key", "panels", "link", "fingerprint", "feather", "devices", "download"]);
let drawings: Promise<void> | undefined;

/** A line icon in the card's ink: no font has to carry the glyph. */
function ProductIcon(props: { name: unknown; fallback: string; large?: boolean }) {
  drawings ??= import("./product-icons").then((m) => m.installIconSheet(), (err) => console.warn("[product] icons not loaded", err));
  return (
    <span class={props.large ? "orvane-product-icon is-large" : "orvane-product-icon"} aria-hidden="true"
      data-icon={typeof props.name === "string" && ICONS.has(props.name) ? props.name : props.fallback} />
  );
}

/** The card's accent: its own (`ext`.`orvane`.`accent`), else its configuration's. */
const accentOf = (props: RendererProps) => cardAccent(text(productExt(props.data), "accent") ?? props.config.theme?.accent);

/** A link from service data, or the refusal mark when its address is not a web address. */
function ServiceLink(props: { url: string; label: string; title: string; readable?: boolean; class?: string }) {
  const refused = () => linkRefusal(props.url);
  return (
    <Show when={!refused()} fallback={
      <span class="orvane-product-refused" aria-disabled="true" title={refusalTip(refused()!, props.url)}>
        {props.label} · {rt("render.link.refused")}
      </span>
    }>
      <a class={props.class ?? "orvane-product-link"} href={props.url} title={props.title}
        onClick={(e) => {
          e.preventDefault();
          openServiceLink({ url: props.url, title: props.label, readable: props.readable ?? true,
            modifiers: { altKey: e.altKey, ctrlKey: e.ctrlKey, metaKey: e.metaKey, shiftKey: e.shiftKey } });
        }}>
        {props.label}
      </a>
    </Show>
  );
}

const hostOf = (url: string) => {
  try {
    return new URL(url).host;
  } catch {
    return url;
  }
};

export function Hero(props: RendererProps) {
  const ext = () => productExt(props.data);
  const entity = () => text(props.data, "entity", "label") ?? "";
  const label = () => text(props.data, "label") ?? "";
  const subtitle = () => (label() && label() !== entity() ? heroSubtitle(label(), entity()) : "");
  const tagline = () => text(ext(), "tagline");
  const facts = () =>
    list(props.data, "facts").flatMap((f) => {
      const l = isObj(f) ? text(f, "label") : undefined;
      const v = isObj(f) ? text(f, "value") : undefined;
      return l && v && v !== tagline() ? [{ label: l, value: v }] : [];
    });
  const [imageFailed, setImageFailed] = createSignal(false);
  const image = () => text(props.data, "image_url");
  let root: HTMLElement | undefined;
  const [wide, setWide] = createSignal(false);
  const observer = typeof ResizeObserver === "undefined" ? undefined : new ResizeObserver(() => setWide((root?.clientWidth ?? 0) >= 440));
  onCleanup(() => observer?.disconnect());
  return (
    <article ref={(el) => { root = el; observer?.observe(el); }} class="orvane-kivo-card orvane-product-hero" data-renderer="knowledge_panel"
      style={accentOf(props).style}>
      <header class="orvane-kivo-row">
        <Show when={image() && !linkRefusal(image()) && !imageFailed()} fallback={<ProductIcon name={ext().icon} fallback="sparkles" large />}>
          <img class="orvane-product-hero-image" src={image()} alt="" referrerpolicy="no-referrer" onError={() => setImageFailed(true)} />
        </Show>
        <h2 class="orvane-product-entity">{entity()}</h2>
        <Show when={text(ext(), "status")}>{(s) => <span class="orvane-kivo-chip" title={rt("orvane.hero.status_tip")}>{s()}</span>}</Show>
      </header>
      <Show when={subtitle()}><p class="orvane-kivo-muted">{subtitle()}</p></Show>
      <Show when={tagline()}><p class="orvane-product-tagline">{tagline()}</p></Show>
      <Show when={text(props.data, "description")}>{(d) => <p class="orvane-kivo-text">{d()}</p>}</Show>
      <Show when={facts().length > 0}>
        <dl class="orvane-product-facts" aria-label={rt("orvane.hero.facts")} style={{ "grid-template-columns": wide() ? "repeat(2, auto 1fr)" : "auto 1fr" }}>
          <For each={facts()}>{(f) => <><dt>{f.label}</dt><dd>{f.value}</dd></>}</For>
        </dl>
      </Show>
      <div class="orvane-kivo-row">
        <Show when={text(props.data, "source_url")}>
          {(url) => <ServiceLink url={url()} label={hostOf(url())} title={rt("orvane.hero.open_site", { host: hostOf(url()) })} />}
        </Show>
        <Show when={text(ext(), "playground_url")}>
          {(url) => <ServiceLink url={url()} label={rt("orvane.hero.playground")} title={rt("orvane.hero.open_playground")} readable={false} />}
        </Show>
      </div>
    </article>
  );
}

export interface FlowStepProps extends RendererProps {
  orientation?: "horizontal" | "vertical";
  isLast?: boolean;
  nextAccent?: string;
  total?: number;
  animationIndex?: number;
  animate?: boolean;
}

export function FlowStep(props: FlowStepProps) {
  const ext = () => productExt(props.data);
  const step = () => num(props.data, "step");
  const stage = () => text(props.data, "stage", "label") ?? "";
  const label = () => {
    const n = step();
    if (n === undefined) return stage();
    return props.total ? rt("orvane.flow.step_of", { n, total: props.total, stage: stage() }) : rt("orvane.flow.step", { n, stage: stage() });
  };
  const accent = () => accentOf(props);
  const next = () => parseColour(props.nextAccent);
  return (
    <article class={props.animate ? "orvane-product-step is-animated" : "orvane-product-step"} data-renderer="flow_step"
      data-orientation={props.orientation ?? "vertical"} style={`${accent().style}; --step-delay: ${(props.animationIndex ?? 0) * 90}ms`}>
      <span class="orvane-product-step-marker">{step() ?? "·"}</span>
      <div class="orvane-product-step-body">
        <div class="orvane-product-step-label">{label()}</div>
        <Show when={text(props.data, "title")}>{(s) => <strong>{s()}</strong>}</Show>
        <Show when={text(props.data, "body")}>{(s) => <p class="orvane-product-mono">{s()}</p>}</Show>
        <Show when={text(ext(), "subsystem")}>{(s) => <p class="orvane-product-mono orvane-kivo-muted" title={rt("orvane.flow.subsystem")}>{s()}</p>}</Show>
      </div>
      <Show when={!props.isLast}>
        <span class="orvane-product-connector" aria-hidden="true" style={{
          background: `linear-gradient(${props.orientation === "horizontal" ? "90deg" : "180deg"}, ${accent().ink ?? "currentColor"}a6, ${next() ? `${toHex(next()!)}59` : "transparent"})`,
        }} />
      </Show>
    </article>
  );
}

export function Feature(props: RendererProps & { rule?: boolean }) {
  const ext = () => productExt(props.data);
  const title = () => text(props.data, "title", "label") ?? "";
  return (
    <article class={props.rule ? "orvane-product-feature has-rule" : "orvane-product-feature"} data-renderer="feature" style={accentOf(props).style}>
      <ProductIcon name={ext().icon} fallback="sparkles" />
      <strong>{title()}</strong>
      <Show when={text(props.data, "body", "description")}>{(s) => <p class="orvane-kivo-text">{s()}</p>}</Show>
      <Show when={text(props.data, "url")}>
        {(url) => (
          <ServiceLink url={url()} label={stripArrows(text(ext(), "url_label") ?? "") || rt("orvane.feature.open_link")}
            title={rt("orvane.feature.open_link_tip", { title: title() })} />
        )}
      </Show>
    </article>
  );
}

function Inline(props: { text: string }) {
  return (
    <For each={inlineSpans(props.text)}>
      {(s) => (s.kind === "code" ? <code>{s.text}</code> : s.kind === "strong" ? <strong>{s.text}</strong> : s.text)}
    </For>
  );
}

export function ContentSection(props: RendererProps) {
  const heading = () => text(props.data, "heading", "label") ?? "";
  const level = () => num(props.data, "level");
  return (
    <article class="orvane-product-section" data-renderer="content_section" style={accentOf(props).style}>
      <Show when={level() === 1} fallback={<h3 class="orvane-product-section-heading">{heading()}</h3>}>
        <h2 class="orvane-product-section-title">{heading()}</h2>
      </Show>
      <For each={readMarkup(text(props.data, "body_md", "body") ?? "")}>
        {(block) =>
          block.kind === "list" ? (
            <ul><For each={block.items}>{(item) => <li><Inline text={item} /></li>}</For></ul>
          ) : (
            <p class="orvane-kivo-text"><Inline text={block.text} /></p>
          )
        }
      </For>
    </article>
  );
}

export const MANIFEST_ERROR_KEYS = {
  http: "orvane.download.error.http",
  malformed: "orvane.download.error.malformed",
  timeout: "orvane.download.error.timeout",
  missing_resolve: "orvane.download.error.missing_resolve",
  network: "orvane.download.error.network",
} as const;

export interface DownloadProps extends RendererProps {
  yours?: boolean;
  /** Whether install commands may be offered for copying: only on the product's own pages. */
  commandCopy?: boolean;
}

const COPIED_MS = 1600;

export function DownloadCard(props: DownloadProps) {
  const ext = () => productExt(props.data);
  const name = () => text(props.data, "name", "label") ?? "";
  const resolve = () => (isObj(ext().resolve) ? (ext().resolve as Obj) : undefined);
  const manifestUrl = () => (resolve() ? text(resolve()!, "manifest_url") : undefined);
  const state = () => (manifestUrl() ? manifestState(manifestUrl()!) : ({ state: "error", reason: "missing_resolve", message: "" } as const));
  const asset = () => {
    const s = state();
    const key = resolve() ? text(resolve()!, "asset_key") : undefined;
    if (s.state !== "ready" || !key || !s.manifest.assets[key]) return undefined;
    return assetAddress(s.manifest.base_url, s.manifest.assets[key]!);
  };
  const refused = () => (asset() ? linkRefusal(asset()) : undefined);
  const disabledTip = () => {
    const s = state();
    if (s.state === "loading") return rt("orvane.download.resolving");
    if (s.state === "error") return rt(MANIFEST_ERROR_KEYS[s.reason]);
    if (!asset()) return rt("orvane.download.unavailable_tip");
    return refused() ? refusalTip(refused()!, asset()!) : undefined;
  };
  const usable = () => !!asset() && !refused();
  const hint = () => text(ext(), "install_hint");
  const [hintOpen, setHintOpen] = createSignal(false);
  const [copied, setCopied] = createSignal(false);
  let copiedTimer: ReturnType<typeof setTimeout> | undefined;
  onCleanup(() => clearTimeout(copiedTimer));
  const warning = () => {
    const w = text(ext(), "os_warning");
    return rt(w === "gatekeeper" ? "orvane.download.warning.gatekeeper" : w === "smartscreen" ? "orvane.download.warning.smartscreen" : "orvane.download.warning.none");
  };
  const yours = () => props.yours ?? (text(props.data, "platform") !== undefined && text(props.data, "platform") === detectPlatform());
  async function copy() {
    if (!(await copyText(hint()!))) return;
    setCopied(true);
    clearTimeout(copiedTimer);
    copiedTimer = setTimeout(() => setCopied(false), COPIED_MS);
  }
  return (
    <article class="orvane-kivo-card orvane-product-download" data-renderer="download" data-state={state().state}
      style={accentOf(props).style}>
      <header class="orvane-kivo-row">
        <ProductIcon name={ext().icon} fallback="download" />
        <strong>{name()}</strong>
        <Show when={yours()}>
          <span class="orvane-kivo-chip" title={rt("orvane.download.your_system_tip")}>{rt("orvane.download.your_system")}</span>
        </Show>
      </header>
      <div class="orvane-kivo-row orvane-kivo-muted">
        <Show when={text(props.data, "format")}>{(f) => <span>.{f()}</span>}</Show>
        <Show when={text(props.data, "arch")}>{(a) => <span>{a()}</span>}</Show>
        <Show when={state().state === "loading"}>
          <span class="orvane-product-resolving">{rt("orvane.download.resolving")}</span>
        </Show>
        <Show when={state().state === "ready" ? (state() as { manifest: { version: string; date?: string } }).manifest : undefined}>
          {(m) => (
            <>
              <span class="orvane-product-version" title={rt("orvane.download.version_tip")}>v{m().version.replace(/^v/, "")}</span>
              <Show when={shortDate(m().date)}>{(d) => <span>{d()}</span>}</Show>
            </>
          )}
        </Show>
      </div>
      <button type="button" class="orvane-button is-small orvane-product-get" disabled={!usable()}
        title={usable() ? rt("orvane.download.get_tip", { name: name() }) : disabledTip()}
        onClick={() => {
          const url = asset();
          if (url && !linkRefusal(url)) void import("../runtime/opener").then(({ openUrl }) => openUrl(url)).catch((err) => console.warn("[download] could not open", err));
        }}>
        {rt("orvane.download.get")}
      </button>
      <Show when={hint()}>
        <button type="button" class="orvane-kivo-toggle" aria-expanded={hintOpen()} onClick={() => setHintOpen(!hintOpen())}>
          {hintOpen() ? rt("orvane.download.install_hide") : rt("orvane.download.install_show")}
        </button>
        <Show when={hintOpen()}>
          <div class="orvane-product-hint">
            <p class="orvane-kivo-muted">{warning()}</p>
            <Show when={props.commandCopy && looksLikeCommand(hint()!)} fallback={<p class="orvane-kivo-text">{hint()}</p>}>
              <pre class="orvane-product-mono">{hint()}</pre>
              <button type="button" class="orvane-button is-small" data-copy-command="" onClick={() => void copy()}>
                {copied() ? rt("orvane.download.copied") : rt("orvane.download.copy")}
              </button>
            </Show>
          </div>
        </Show>
      </Show>
    </article>
  );
}

/** Reads the manifest of `url` again for every card that shares it. */
export const retryManifest = (url: string) => loadManifest(url, true);
