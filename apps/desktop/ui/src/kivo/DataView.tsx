// The body of data and detail panels: picks the view family from the items and hints, then draws the
// objects. Articles get their reader; types with a base renderer get its cards; the rest the plain list.
import { createEffect, createMemo, createSignal, For, Match, Show, Switch } from "solid-js";
import { IconText } from "../icons/icons";
import { ItemList } from "../canvas/ItemList";
import { serviceAccent, serviceLabel } from "../canvas/catalogue";
import { spawnDetailPanel } from "../canvas/detail";
import type { Item, DataPanel } from "../panels/types";
import { isSelected, toggleSelection } from "../canvas/selection";
import { language } from "../i18n/language";
import { t } from "../i18n/translate";
import { submitQuery } from "../runtime/page-events";
import { demoMode } from "../preferences/preferences";
import { runAgentAction } from "../synthesis/action";
import { routeLinkClick, sanitizeLink, openLink } from "../links/dispatch";
import { translationStamp, withOriginalText } from "./content-language";
import { CalendarView } from "./CalendarView";
import { defaultConfigFor } from "./component-config";
import { ChatView, FoodView } from "./ChatFoodViews";
import { EmailView } from "./EmailView";
import { chooseFamily, usesBaseRenderers } from "./family";
import { FinanceView } from "./FinanceView";
import { Inspector, ProvenanceBadge } from "./Inspector";
import { CardLanguageBar, LanguageNotice } from "./LanguageNotice";
import { MusicView } from "./MusicView";
import { PulseView, RidesView, VodView } from "./MediaViews";
import { ProductView } from "./ProductView";
import { buildServiceMenu, linksForItem, type MenuItem } from "./navigation";
import { LinksBar } from "./NavViews";
import { linkRefusal } from "../lib/link-check";
import { isObj, num, text, type Obj } from "../lib/read";
import { excerpt } from "./fields";
import { KivoObjectView } from "./renderers";
import { hasSections, isProductOwnService } from "./product";
import { ProductServiceView } from "./ProductServiceView";
import { declaredTheme } from "./inspect";
import { ServiceFrame } from "./ServiceFrame";
import { useCardDrag } from "./card-drag";
import { VideoView } from "./VideoView";
import { SocialView } from "./SocialView";
import { hasRenderer } from "./types";
import { sanitizeHtml } from "./sanitize";
import { Listen, listenText } from "../speech/Listen";
import "./kivo.css";

const ARTICLE_BODY = ["body_md", "body_markdown", "body", "content", "summary"];

/** Markdown shown as plain text: heading marks, emphasis, code marks and link targets removed. */
export function plainMarkdown(md: string): string {
  return md
    .replace(/^#{1,6}\s+/gm, "")
    .replace(/!?\[([^\]]*)\]\([^)]*\)/g, "$1")
    .replace(/(\*\*|__)(.+?)\1/g, "$2")
    .replace(/(\*|_)(.+?)\1/g, "$2")
    .replace(/`+/g, "");
}

function ArticleBody(props: { data: Obj }) {
  let host!: HTMLDivElement;
  createEffect(() => {
    const html = text(props.data, "body_html");
    const base = text(props.data, "source_url");
    host.classList.toggle("is-plain", !html);
    if (html) {
      host.replaceChildren(sanitizeHtml(html, document, base && !linkRefusal(base) ? base : undefined));
    } else {
      const md = text(props.data, ...ARTICLE_BODY) ?? "";
      host.replaceChildren(document.createTextNode(plainMarkdown(md)));
    }
  });
  return (
    <div ref={host} class="orvane-article-body" onClick={(e) => {
      const a = (e.target as Element).closest("a");
      if (a) routeLinkClick(e, a);
    }} />
  );
}

const ARTICLE_LISTEN = { idle: "synthesis.listen", playing: "player.pause", played: "synthesis.listen" } as const;

// The text of an article's HTML body, one block a line. Copied into an inert document, so that
// reading it loads none of its images.
function htmlSpeech(html: string): string {
  const body = sanitizeHtml(html, document.implementation.createHTMLDocument(""));
  for (const block of body.querySelectorAll("p, div, li, br, tr, h1, h2, h3, h4, h5, h6, blockquote, pre")) block.append("\n");
  return body.textContent ?? "";
}

/** What Listen reads of an article: its title, then its body as text. */
export function articleSpeech(d: Obj): string {
  const title = text(d, "title", "headline") ?? "";
  const html = text(d, "body_html");
  const body = html ? htmlSpeech(html) : (text(d, ...ARTICLE_BODY) ?? "");
  return listenText([title, body].filter((part) => part.trim() !== "").join("\n\n"), true);
}

function ArticleReader(props: { panel: DataPanel; item: Item; onBack?: () => void }) {
  const d = () => props.item.data as Obj;
  const source = () => text(d(), "source_url");
  const minutes = () => num(d(), "read_time_min");
  const seconds = () => num(d(), "read_time_s");
  const openOriginal = () => {
    const link = sanitizeLink(source(), undefined, text(d(), "title", "headline") ?? "");
    if (link && !linkRefusal(link.url)) void openLink({ ...link, readable: false }, "browse");
  };
  return (
    <article class="orvane-article-reader" data-item-id={props.item.id}>
      <div class="orvane-kivo-row">
        <Show when={props.onBack}><button type="button" class="orvane-button" aria-label={t("common.back_arrow")} onClick={() => props.onBack?.()}><IconText text={t("common.back_arrow")} /></button></Show>
        <button type="button" class="orvane-button" onClick={() => runAgentAction("summarize", [props.item])}>{t("action.summarize")}</button>
        <button type="button" class="orvane-button" aria-pressed={isSelected(props.item.id)} onClick={() => toggleSelection(props.item, props.panel.id)}>
          {isSelected(props.item.id) ? t("article.deselect") : t("article.select")}
        </button>
      </div>
      <Listen text={() => articleSpeech(d())} labels={ARTICLE_LISTEN} />
      <Show when={text(d(), "image_url", "image")}>{(src) => <Show when={!linkRefusal(src())}><img class="orvane-kivo-image" src={src()} alt="" referrerpolicy="no-referrer" loading="lazy" /></Show>}</Show>
      <div class="orvane-kivo-row orvane-kivo-muted">
        <span>{text(d(), "source_domain") ?? ""}</span>
        <Show when={source() && !linkRefusal(source())}>
          <button type="button" class="orvane-link-button" onClick={openOriginal}>{t("article.open_original")}</button>
        </Show>
        <Show when={text(d(), "category")}>{(c) => <span class="orvane-kivo-chip">{c()}</span>}</Show>
      </div>
      <h3>{text(d(), "title", "headline") ?? t("article.untitled")}</h3>
      <div class="orvane-kivo-row orvane-kivo-muted">
        <Show when={text(d(), "author_name", "author/name")}>{(a) => <span>{a()}</span>}</Show>
        <Show when={minutes() !== undefined || seconds() !== undefined}>
          <span>{minutes() !== undefined ? `${minutes()} min` : `${seconds()}s`}</span>
        </Show>
      </div>
      <ArticleBody data={d()} />
    </article>
  );
}

function ArticleCard(props: { panel: DataPanel; item: Item; onOpen: () => void }) {
  const title = () => text(props.item.data, "title", "headline") ?? t("article.untitled");
  const drag = useCardDrag(title, () => spawnDetailPanel(props.item, props.panel.id));
  return (
    <li class="orvane-item orvane-article-card" classList={{ "is-dragging": drag.dragging() }} data-item-id={props.item.id} role="button" tabIndex={0}
      onPointerDown={drag.onPointerDown} on:click={drag.onClickCapture}
      onClick={() => props.onOpen()} onKeyDown={(e) => e.key === "Enter" && props.onOpen()}>
      <Show when={text(props.item.data, "image_url", "image")}>{(src) => <Show when={!linkRefusal(src())}><img class="orvane-kivo-thumb" src={src()} alt="" referrerpolicy="no-referrer" loading="lazy" draggable={false} /></Show>}</Show>
      <span class="orvane-kivo-muted">{text(props.item.data, "source_domain") ?? ""}</span>
      <strong>{title()}</strong>
      <Show when={text(props.item.data, "summary")}>{(s) => <p>{excerpt(s())}</p>}</Show>
      <div class="orvane-kivo-row">
        <button type="button" class="orvane-link-button" onClick={(e) => { e.stopPropagation(); spawnDetailPanel(props.item, props.panel.id); }}>
          {t("panel.open_in_new")}
        </button>
        <button type="button" class="orvane-link-button" aria-pressed={isSelected(props.item.id)}
          onClick={(e) => { e.stopPropagation(); toggleSelection(props.item, props.panel.id); }}>
          {isSelected(props.item.id) ? t("article.deselect") : t("article.select")}
        </button>
      </div>
      <drag.Ghost />
    </li>
  );
}

function ArticleView(props: { panel: DataPanel; items: Item[] }) {
  const [openId, setOpenId] = createSignal<string | null>(null);
  const single = () => (props.items.length === 1 && text(props.items[0]!.data, ...ARTICLE_BODY) ? props.items[0] : undefined);
  const opened = () => single() ?? props.items.find((i) => i.id === openId());
  return (
    <Show when={opened()} fallback={
      <ul class="orvane-item-list">
        <For each={props.items}>{(item) => <ArticleCard panel={props.panel} item={item} onOpen={() => setOpenId(item.id)} />}</For>
      </ul>
    }>
      {(item) => <ArticleReader panel={props.panel} item={item()} onBack={single() ? undefined : () => setOpenId(null)} />}
    </Show>
  );
}

/** Asks the agent for a place of the service, as if the user had typed it. */
function navigateTo(panel: DataPanel, item: MenuItem): void {
  submitQuery({ text: t("nav.ask", { place: item.title ?? item.label, service: serviceLabel(panel.serviceId) }) });
}

function BaseRendererList(props: { panel: DataPanel; items: Item[] }) {
  // The type's built-in configuration, in the service's accent, under what the panel declares.
  const config = (item: Item) => ({
    ...defaultConfigFor(isObj(item.data) ? item.data.kivo_type : item.kivoType).config,
    theme: { accent: serviceAccent(props.panel.serviceId) },
    ...(props.panel.hints as Obj),
  });
  const menu = createMemo(() =>
    buildServiceMenu({
      navigation: props.panel.navigation,
      i18n: props.panel.manifestI18n,
      contentLanguages: props.panel.contentLanguages,
      userLanguage: language(),
      currentNode: typeof props.panel.node === "string" ? props.panel.node : undefined,
      responseLinks: props.panel.links,
      itemLinks: props.items.map((i) => (isObj(i.data) ? i.data.links : undefined)),
    }),
  );
  return (
    <ServiceFrame provider={props.panel.provider} theme={declaredTheme(props.panel)} markSrc={props.panel.markUrl} menu={menu()} service={serviceLabel(props.panel.serviceId)}
      onNavigate={(item) => navigateTo(props.panel, item)}>
    <Show when={hasSections(props.items)} fallback={
      <ul class="orvane-item-list orvane-kivo-list">
        <For each={props.items}>
          {(item) => (
            <li class="orvane-item" data-item-id={item.id}>
              <CardLanguageBar panel={props.panel} item={item} />
              <KivoObjectView data={item.data} config={config(item)} />
            </li>
          )}
        </For>
      </ul>
    }>
      <ProductServiceView items={props.items} config={config} commandCopy={isProductOwnService(props.panel)} />
    </Show>
    </ServiceFrame>
  );
}

export function DataView(props: { panel: DataPanel; items: Item[]; query?: string }) {
  const [showOriginal, setShowOriginal] = createSignal(false);
  const shownAs = (list: Item[]) =>
    showOriginal() ? list.map((i) => (translationStamp(i.data) ? { ...i, data: withOriginalText(i.data) } : i)) : list;
  const items = createMemo(() => shownAs(props.items));
  // Views that filter themselves get every item with the query; the family follows the whole panel.
  const all = createMemo(() => shownAs(props.panel.items));
  const query = () => props.query ?? "";
  const first = () => items()[0];
  const family = () => chooseFamily(all()[0], (props.panel.hints ?? {}) as Obj);
  const firstType = () => (first()?.data as Obj | undefined)?.kivo_type;
  const [inspecting, setInspecting] = createSignal(false);
  return (
    <div class="orvane-data-view" data-family={family()}>
      <div class="orvane-chrome orvane-chrome-strip orvane-data-strip">
        <ProvenanceBadge serviceId={props.panel.serviceId} data={all()[0]?.data} />
        <Show when={demoMode() && props.items.length > 0}>
          <button type="button" class="orvane-kivo-chip orvane-type-badge" title={t("inspector.open")} onClick={() => setInspecting(true)}>
            {String((props.items[0]!.data as Obj | undefined)?.kivo_type ?? props.items[0]!.kivoType)}
          </button>
        </Show>
      </div>
      <Show when={inspecting()}><Inspector panel={props.panel} onClose={() => setInspecting(false)} /></Show>
      <LanguageNotice panel={props.panel} items={props.items} showOriginal={showOriginal()} onToggleOriginal={() => setShowOriginal(!showOriginal())} />
      <Switch fallback={<ItemList panel={props.panel} items={items()} />}>
        <Match when={hasSections(items())}><BaseRendererList panel={props.panel} items={items()} /></Match>
        <Match when={family() === "article"}><ArticleView panel={props.panel} items={items()} /></Match>
        <Match when={family() === "product"}><ProductView panel={props.panel} items={items()} /></Match>
        <Match when={family() === "finance"}><FinanceView panel={props.panel} items={items()} /></Match>
        <Match when={family() === "social"}><SocialView panel={props.panel} items={items()} /></Match>
        <Match when={family() === "email"}><EmailView items={items()} /></Match>
        <Match when={family() === "vod"}><VodView items={items()} /></Match>
        <Match when={family() === "pulse"}><PulseView items={items()} /></Match>
        <Match when={family() === "chat"}><ChatView panel={props.panel} items={all()} query={query()} /></Match>
        <Match when={usesBaseRenderers(family(), firstType(), hasRenderer)}><BaseRendererList panel={props.panel} items={items()} /></Match>
        <Match when={family() === "rides"}><RidesView items={all()} query={query()} accent={serviceAccent(props.panel.serviceId)} /></Match>
        <Match when={family() === "food"}><FoodView panel={props.panel} items={all()} query={query()} /></Match>
        <Match when={family() === "music"}><MusicView panel={props.panel} items={items()} /></Match>
        <Match when={family() === "calendar"}><CalendarView items={all()} query={query()} /></Match>
        <Match when={family() === "video"}><VideoView items={all()} query={query()} /></Match>
      </Switch>
      <Show when={items().length === 1}>
        <LinksBar items={linksForItem(isObj(items()[0]!.data) ? (items()[0]!.data as Obj).links : undefined, language(), props.panel.contentLanguages)}
          service={serviceLabel(props.panel.serviceId)} onNavigate={(item) => navigateTo(props.panel, item)} />
      </Show>
    </div>
  );
}
