// KIVO object renderers: one compact card per object, chosen by its kivo_type. They never call the
// core; texts come through the renderer translation hook and colours through the theme variables.
import { createSignal, For, type JSX, Show } from "solid-js";
import { Icon } from "../icons/icons";
import { MusicCard } from "../shared/MusicCard";
import { Dynamic } from "solid-js/web";
import { rendererTranslate as rt } from "../i18n/renderer";
import { compactCount, duration, localeDateTime, money, relativeTime, stars, toMillis } from "./format";
import { linkRefusal } from "../lib/link-check";
import { openServiceLink, refusalTip } from "./links";
import { calendarWhen, distance, excerpt, isOutgoing, jsonOf, routeDuration, shortAddress, transactionAmount } from "./fields";
import { at, isObj, list, num, text, type Obj } from "../lib/read";
import { rendererName, type RendererName } from "./types";
import { ContentSection, DownloadCard, Feature, FlowStep, Hero } from "./ProductCards";
import "./kivo.css";

export interface RenderConfig {
  theme?: { accent?: string };
  layout?: string;
  density?: string;
  show_actions?: boolean;
  [key: string]: unknown;
}

export interface RendererProps {
  data: Obj;
  config: RenderConfig;
}

type Renderer = (props: RendererProps) => JSX.Element;

const accent = (c: RenderConfig) => c.theme?.accent ?? "var(--kivo-t-accent, var(--accent-default))";
const Time = (p: { ts: unknown }) => (
  <Show when={relativeTime(p.ts)}>{(s) => <span class="orvane-kivo-muted">{s()}</span>}</Show>
);
const Chip = (p: { children: JSX.Element; color?: string }) => (
  <span class="orvane-kivo-chip" style={{ "--chip": p.color ?? "var(--kivo-t-accent, var(--accent-default))" }}>{p.children}</span>
);
const texts = (v: unknown[], n: number) => v.filter((x): x is string => typeof x === "string" && x !== "").slice(0, n);
const initials = (name: string) => name.trim().slice(0, 2).toUpperCase();

function Avatar(props: { src?: string; name: string; color: string }) {
  return (
    <Show when={props.src && !linkRefusal(props.src)} fallback={<span class="orvane-kivo-initials" style={{ background: props.color }}>{initials(props.name)}</span>}>
      <img class="orvane-kivo-avatar" src={props.src} alt="" referrerpolicy="no-referrer" loading="lazy" />
    </Show>
  );
}

/** An image from service data: only http(s) sources are loaded. */
function Img(props: { src?: string; class?: string }) {
  return (
    <Show when={props.src && !linkRefusal(props.src)}>
      <img class={props.class ?? "orvane-kivo-image"} src={props.src} alt="" referrerpolicy="no-referrer" loading="lazy" />
    </Show>
  );
}

const Post: Renderer = (p) => {
  const name = () => text(p.data, "author/display_name", "author/name") ?? "";
  return (
    <article class="orvane-kivo-card" data-renderer="post" style={{ padding: p.config.density === "compact" ? "10px" : "14px" }}>
      <header class="orvane-kivo-row">
        <Avatar src={text(p.data, "author/avatar_url")} name={name()} color={accent(p.config)} />
        <strong>{name()}</strong>
        <Show when={text(p.data, "author/handle")}>{(h) => <span class="orvane-kivo-muted">{h()}</span>}</Show>
        <Time ts={p.data.ts} />
      </header>
      <p class="orvane-kivo-text">{text(p.data, "body", "content", "text", "label") ?? ""}</p>
      <div class="orvane-kivo-row"><For each={texts(list(p.data, "tags"), 5)}>{(tag) => <Chip>{tag}</Chip>}</For></div>
      <Show when={p.config.show_actions}>
        <div class="orvane-kivo-row orvane-kivo-muted">
          <Show when={num(p.data, "likes") !== undefined}><span>♥ {compactCount(num(p.data, "likes")!)}</span></Show>
          <Show when={num(p.data, "reposts") !== undefined}><span>⟲ {compactCount(num(p.data, "reposts")!)}</span></Show>
          <Show when={num(p.data, "replies_count") !== undefined}><span>💬 {compactCount(num(p.data, "replies_count")!)}</span></Show>
        </div>
      </Show>
    </article>
  );
};

const MediaPost: Renderer = (p) => {
  const isVideo = () => ["video", "reel"].includes(String(p.data.media_type));
  const src = () => text(p.data, "media_url");
  const full = () => !["compact", "minimal"].includes(String(p.config.layout));
  return (
    <article class="orvane-kivo-card" data-renderer="media_post">
      <Show when={src() && !linkRefusal(src())}>
        <Show when={isVideo()} fallback={<Img src={src()} />}>
          <div class="orvane-kivo-media"><video src={src()} preload="metadata" muted playsinline /><span class="orvane-kivo-play"><Icon name="play" size={14} /></span></div>
        </Show>
      </Show>
      <Show when={full()}>
        <header class="orvane-kivo-row">
          <Avatar src={text(p.data, "author/avatar_url")} name={text(p.data, "author/display_name", "author/name", "author/handle") ?? ""} color={accent(p.config)} />
          <strong>{text(p.data, "author/display_name", "author/name", "author/handle") ?? ""}</strong>
          <Time ts={p.data.ts} />
        </header>
        <Show when={text(p.data, "caption")}>{(c) => <p class="orvane-kivo-text">{c()}</p>}</Show>
        <div class="orvane-kivo-row orvane-kivo-muted">
          <Show when={num(p.data, "likes") !== undefined}><span>♥ {compactCount(num(p.data, "likes")!)}</span></Show>
          <Show when={num(p.data, "comments_count") !== undefined}><span>💬 {compactCount(num(p.data, "comments_count")!)}</span></Show>
        </div>
      </Show>
    </article>
  );
};


const Article: Renderer = (p) => {
  const body = () => text(p.data, "summary", "body_md", "body_markdown", "body", "content", "description", "snippet");
  const readMin = () => {
    const s = num(p.data, "read_time_s");
    return s === undefined ? undefined : Math.ceil(s / 60);
  };
  return (
    <article class="orvane-kivo-card" data-renderer="article">
      <Img src={text(p.data, "image_url", "thumbnail_url", "cover_url", "image", "hero_image")} />
      <div class="orvane-kivo-row">
        <Show when={text(p.data, "source/name", "source/domain", "source_name", "publisher", "category")}>{(s) => <Chip>{s()}</Chip>}</Show>
        <Time ts={p.data.ts} />
      </div>
      <h4 class="orvane-kivo-title">{text(p.data, "title", "headline", "name", "label") ?? ""}</h4>
      <Show when={body()}>{(b) => <p class="orvane-kivo-text">{excerpt(b())}</p>}</Show>
      <div class="orvane-kivo-row orvane-kivo-muted">
        <Show when={text(p.data, "author/display_name", "author/name", "author_name", "writer")}>{(a) => <span>{a()}</span>}</Show>
        <Show when={readMin()}>{(m) => <span>{rt("render.article.read_time", { n: m() })}</span>}</Show>
      </div>
      <div class="orvane-kivo-row"><For each={texts(list(p.data, "tags"), 4)}>{(tag) => <Chip>{tag}</Chip>}</For></div>
    </article>
  );
};

const SearchResult: Renderer = (p) => (
  <article class="orvane-kivo-card" data-renderer="search_result">
    <div class="orvane-kivo-muted">{[text(p.data, "site_name"), text(p.data, "url")].filter(Boolean).join(" · ")}</div>
    <h4 class="orvane-kivo-title" style={{ color: accent(p.config) }}>{text(p.data, "title", "label") ?? ""}</h4>
    <Show when={text(p.data, "snippet", "summary", "description")}>{(s) => <p class="orvane-kivo-text">{s()}</p>}</Show>
    <Time ts={p.data.ts} />
  </article>
);

const ACCOUNT_TYPES: Record<string, string> = { checking: "Checking", savings: "Savings", credit: "Credit", loan: "Loan" };

const Account: Renderer = (p) => {
  const type = () => {
    const raw = text(p.data, "type");
    return raw ? (ACCOUNT_TYPES[raw] ?? raw) : undefined;
  };
  return (
    <article class="orvane-kivo-card" data-renderer="account">
      <div class="orvane-kivo-row">
        <span class="orvane-kivo-icon" style={{ color: accent(p.config) }}>🏦</span>
        <strong>{text(p.data, "name", "label") ?? ""}</strong>
        <Show when={text(p.data, "status")}>{(s) => <Chip color={s() === "active" ? "#16a34a" : "#dc2626"}>{s()}</Chip>}</Show>
      </div>
      <Show when={text(p.data, "iban_masked")}>{(i) => <div class="orvane-kivo-muted">{i()}</div>}</Show>
      <div class="orvane-kivo-amount" data-field="balance">{p.data.balance === undefined || p.data.balance === null ? "—" : money(p.data.balance)}</div>
      <div class="orvane-kivo-muted">{[type(), text(p.data, "currency")].filter(Boolean).join(" · ")}</div>
    </article>
  );
};



const Transaction: Renderer = (p) => {
  const out = () => isOutgoing(p.data);
  const status = () => text(p.data, "status");
  return (
    <article class="orvane-kivo-card orvane-kivo-row" data-renderer="transaction">
      <span class="orvane-kivo-arrow" style={{ background: out() ? "#dc2626" : "#16a34a" }}><Icon name={out() ? "arrowUp" : "arrowDown"} size={14} /></span>
      <div class="orvane-kivo-grow">
        <strong>{text(p.data, "label", "merchant/name", "merchant_name") ?? rt("render.transaction.default")}</strong>
        <div class="orvane-kivo-row orvane-kivo-muted">
          <Show when={text(p.data, "category")}>{(c) => <span>{c()}</span>}</Show>
          <Time ts={p.data.ts} />
        </div>
      </div>
      <span class="orvane-kivo-amount" data-field="amount">{transactionAmount(p.data)}</span>
      <Show when={status() && status() !== "completed"}>
        <Chip color={status() === "pending" ? "#f59e0b" : "#dc2626"}>{status()}</Chip>
      </Show>
    </article>
  );
};

const NETWORKS: Record<string, string> = { visa: "VISA", mc: "MC", mastercard: "MC", amex: "AMEX" };

const PaymentCard: Renderer = (p) => {
  const status = () => text(p.data, "status");
  const frozen = () => status() === "frozen" || status() === "blocked";
  return (
    <article class="orvane-kivo-card orvane-kivo-payment" data-renderer="card"
      style={{ opacity: frozen() ? 0.7 : 1, background: frozen() ? "var(--surface-2)" : `linear-gradient(135deg, ${accent(p.config)}, var(--surface-2))` }}>
      <div class="orvane-kivo-row">
        <strong>{(() => { const n = text(p.data, "network"); return n ? (NETWORKS[n.toLowerCase()] ?? n) : ""; })()}</strong>
        <span>{text(p.data, "type") ?? "card"}</span>
        <Show when={frozen()}><Chip color="#dc2626">FROZEN</Chip></Show>
        <Show when={status() === "active"}><Chip color="#16a34a">ACTIVE</Chip></Show>
      </div>
      <div class="orvane-kivo-mono">•••• {text(p.data, "last4") ?? "----"}</div>
      <Show when={text(p.data, "expires")}>{(e) => <div class="orvane-kivo-muted">{e()}</div>}</Show>
    </article>
  );
};

const Product: Renderer = (p) => {
  const image = () => texts(list(p.data, "images"), 1)[0];
  const rating = () => num(p.data, "rating");
  return (
    <article class="orvane-kivo-card" data-renderer="product">
      <div class="orvane-kivo-media">
        <Img src={image()} />
        <Show when={p.data.in_stock === false}><span class="orvane-kivo-badge">{rt("render.product.out_of_stock")}</span></Show>
      </div>
      <h4 class="orvane-kivo-title">{text(p.data, "title", "name", "label") ?? ""}</h4>
      <Show when={rating() !== undefined}>
        <div class="orvane-kivo-row"><span class="orvane-kivo-stars">{stars(rating()!)}</span>
          <Show when={num(p.data, "review_count") !== undefined}><span class="orvane-kivo-muted">{compactCount(num(p.data, "review_count")!)}</span></Show>
        </div>
      </Show>
      <div class="orvane-kivo-amount" style={{ color: accent(p.config) }}>{money(p.data.price)}</div>
      <Show when={text(p.data, "seller/name")}>{(s) => <div class="orvane-kivo-muted">{s()}</div>}</Show>
    </article>
  );
};

const ORDER_COLOURS: Record<string, string> = { delivered: "#16a34a", shipped: "#2563eb", in_transit: "#2563eb", processing: "#f59e0b", cancelled: "#dc2626" };

const Order: Renderer = (p) => {
  const status = () => text(p.data, "status") ?? "unknown";
  const count = () => list(p.data, "items").length;
  const last = () => list(p.data, "tracking").at(-1);
  return (
    <article class="orvane-kivo-card" data-renderer="order">
      <div class="orvane-kivo-row">
        <span class="orvane-kivo-mono">#{String(p.data.id ?? "").slice(-8)}</span>
        <Chip color={ORDER_COLOURS[status()] ?? "var(--text-dim)"}>{status()}</Chip>
      </div>
      <div class="orvane-kivo-muted">{rt(count() === 1 ? "render.order.item" : "render.order.items", { n: count() })}</div>
      <Show when={toMillis(p.data.placed_ts) !== undefined}><div class="orvane-kivo-muted">{rt("render.order.placed", { time: relativeTime(p.data.placed_ts) })}</div></Show>
      <Show when={p.data.total !== undefined}><div class="orvane-kivo-amount" style={{ color: accent(p.config) }}>{money(p.data.total)}</div></Show>
      <Show when={text(last(), "status")}>{(s) => <div class="orvane-kivo-muted">{rt("render.order.last_update", { status: s() })}</div>}</Show>
    </article>
  );
};

const Email: Renderer = (p) => {
  const labels = () => texts(list(p.data, "labels"), 64);
  const unread = () => labels().includes("unread");
  const attachments = () => list(p.data, "attachments").length;
  return (
    <article class="orvane-kivo-card" data-renderer="email" classList={{ "is-unread": unread() }}>
      <div class="orvane-kivo-row">
        <strong>{text(p.data, "from/name", "from/email", "sender") ?? ""}</strong>
        <Time ts={p.data.ts} />
      </div>
      <div class="orvane-kivo-title">{text(p.data, "subject", "label") ?? ""}</div>
      <Show when={text(p.data, "body_text")}>{(b) => <p class="orvane-kivo-text">{b().slice(0, 120)}</p>}</Show>
      <div class="orvane-kivo-row">
        <For each={labels().filter((l) => l !== "unread").slice(0, 3)}>{(l) => <Chip>{l}</Chip>}</For>
        <Show when={attachments() > 0}><span class="orvane-kivo-muted">📎 {attachments()}</span></Show>
      </div>
    </article>
  );
};

const Conversation: Renderer = (p) => {
  const name = () => text(p.data, "name", "members/0/name", "label") ?? "";
  const unread = () => num(p.data, "unread_count") ?? 0;
  return (
    <article class="orvane-kivo-card orvane-kivo-row" data-renderer="conversation">
      <span class="orvane-kivo-initials" style={{ background: accent(p.config) }}>{initials(name())}</span>
      <div class="orvane-kivo-grow">
        <div class="orvane-kivo-row">
          <span style={{ "font-weight": unread() > 0 ? 700 : 500 }}>{name()}</span>
          <Time ts={at(p.data, "last_message/ts")} />
          <Show when={p.data.muted === true}><span class="orvane-kivo-muted">🔕</span></Show>
        </div>
        <Show when={text(p.data, "last_message/body", "last_message/text")}>{(b) => <p class="orvane-kivo-text">{b()}</p>}</Show>
        <Show when={p.data.type === "group"}><span class="orvane-kivo-muted">{rt("render.conversation.members", { n: list(p.data, "members").length })}</span></Show>
      </div>
      <Show when={unread() > 0}><span class="orvane-kivo-badge">{unread()}</span></Show>
    </article>
  );
};


const CalendarEvent: Renderer = (p) => {
  const when = () => calendarWhen(p.data);
  const attendees = () => list(p.data, "attendees").length;
  return (
    <article class="orvane-kivo-card" data-renderer="calendar_event" style={{ "border-left": `3px solid ${accent(p.config)}` }}>
      <div class="orvane-kivo-row"><strong data-field="time">{when().time}</strong><span class="orvane-kivo-muted">{when().date}</span></div>
      <div class="orvane-kivo-title">{text(p.data, "title", "label") ?? ""}</div>
      <Show when={text(p.data, "location")}>{(l) => <div class="orvane-kivo-muted">📍 {l()}</div>}</Show>
      <Show when={attendees() > 0}><div class="orvane-kivo-muted">{rt(attendees() === 1 ? "render.calendar.attendee" : "render.calendar.attendees", { n: attendees() })}</div></Show>
    </article>
  );
};

const Playlist: Renderer = (p) => {
  const items = () => list(p.data, "items");
  return (
    <article class="orvane-kivo-card" data-renderer="playlist">
      <div class="orvane-kivo-title">{text(p.data, "name", "label") ?? rt("render.playlist.default")}</div>
      <div class="orvane-kivo-muted">
        {[text(p.data, "owner/name", "owner/display_name"), rt("render.playlist.tracks", { n: items().length }),
          num(p.data, "total_duration_s") !== undefined ? duration(num(p.data, "total_duration_s")!) : undefined].filter(Boolean).join(" · ")}
      </div>
      <ol class="orvane-kivo-list">
        <For each={items().slice(0, 4)}>
          {(track, i) => (
            <li class="orvane-kivo-row"><span class="orvane-kivo-muted">{i() + 1}</span><span class="orvane-kivo-grow">{text(track, "title", "name") ?? ""}</span>
              <Show when={num(track, "duration_s") !== undefined}><span class="orvane-kivo-muted">{duration(num(track, "duration_s")!)}</span></Show></li>
          )}
        </For>
      </ol>
      <Show when={items().length > 4}><div class="orvane-kivo-muted">{rt("render.playlist.more", { n: items().length - 4 })}</div></Show>
    </article>
  );
};

const Place: Renderer = (p) => {
  const address = () => {
    if (isObj(p.data.address)) return ["street", "city", "state", "country"].map((k) => text(p.data.address, k)).filter(Boolean).join(", ");
    return text(p.data, "address");
  };
  return (
    <article class="orvane-kivo-card" data-renderer="place">
      <div class="orvane-kivo-title">{text(p.data, "name", "label") ?? ""}</div>
      <Show when={text(p.data, "category")}>{(c) => <div style={{ color: accent(p.config) }}>{c()}</div>}</Show>
      <Show when={address()}>{(a) => <div class="orvane-kivo-muted">{a()}</div>}</Show>
      <Show when={num(p.data, "rating") !== undefined}>
        <div class="orvane-kivo-row"><span class="orvane-kivo-stars">{stars(num(p.data, "rating")!)}</span>
          <Show when={num(p.data, "review_count") !== undefined}><span class="orvane-kivo-muted">({num(p.data, "review_count")})</span></Show></div>
      </Show>
    </article>
  );
};



const MODE_ICONS: Record<string, string> = { driving: "🚗", car: "🚗", walking: "🚶", walk: "🚶", cycling: "🚲", bike: "🚲", transit: "🚌", bus: "🚌" };
const end = (data: Obj, key: string) => text(data, `${key}.name`, `${key}.address`, key);

const Route: Renderer = (p) => {
  const steps = () => list(p.data, "steps");
  return (
    <article class="orvane-kivo-card" data-renderer="route">
      <div class="orvane-kivo-row">
        <span>{MODE_ICONS[String(p.data.transport_mode)] ?? "📍"}</span>
        <strong>{end(p.data, "origin") ?? end(p.data, "from") ?? text(p.data, "label") ?? ""}</strong>
        <span>→</span>
        <strong>{end(p.data, "destination") ?? end(p.data, "to") ?? ""}</strong>
      </div>
      <div class="orvane-kivo-row orvane-kivo-muted">
        <Show when={num(p.data, "duration_s") !== undefined}><span>{routeDuration(num(p.data, "duration_s")!)}</span></Show>
        <Show when={num(p.data, "distance_m") !== undefined}><span>{distance(num(p.data, "distance_m")!)}</span></Show>
      </div>
      <ol class="orvane-kivo-list"><For each={steps().slice(0, 3)}>{(s) => <li>{text(s, "instruction", "text") ?? ""}</li>}</For></ol>
      <Show when={steps().length > 3}><div class="orvane-kivo-muted">{rt("render.route.more_steps", { n: steps().length - 3 })}</div></Show>
    </article>
  );
};

const TRANSPORT_STATUS: Record<string, [string, string]> = {
  arriving: ["render.transport.arriving", "#f59e0b"],
  in_progress: ["render.transport.en_route", "#2563eb"],
  en_route: ["render.transport.en_route", "#2563eb"],
  completed: ["render.transport.completed", "#16a34a"],
  cancelled: ["render.transport.cancelled", "#dc2626"],
};
const TRANSPORT_ICONS: Record<string, string> = { bus: "🚌", train: "🚆", flight: "✈" };

const Transport: Renderer = (p) => {
  const status = () => {
    const s = text(p.data, "status");
    const known = s ? TRANSPORT_STATUS[s] : undefined;
    return known ? { label: rt(known[0]), color: known[1] } : { label: s ?? rt("render.transport.available"), color: undefined };
  };
  return (
    <article class="orvane-kivo-card" data-renderer="transport">
      <div class="orvane-kivo-row">
        <span>{TRANSPORT_ICONS[String(p.data.type)] ?? "📍"}</span>
        <strong>{end(p.data, "from") ?? end(p.data, "origin") ?? ""}</strong><span>→</span><strong>{end(p.data, "to") ?? end(p.data, "destination") ?? ""}</strong>
        <Chip color={status().color}>{status().label}</Chip>
      </div>
      <div class="orvane-kivo-row orvane-kivo-muted">
        <Show when={num(p.data, "duration_s") !== undefined}><span>{`${Math.ceil(num(p.data, "duration_s")! / 60)} min`}</span></Show>
        <Show when={num(p.data, "distance_m") !== undefined}><span>{distance(num(p.data, "distance_m")!)}</span></Show>
        <Show when={num(p.data, "seats") !== undefined}><span>{rt("render.transport.seats", { n: num(p.data, "seats")! })}</span></Show>
        <Show when={toMillis(p.data.departs_ts) !== undefined}><span>{localeDateTime(p.data.departs_ts)}</span></Show>
      </div>
      <Show when={p.data.price !== undefined}><div class="orvane-kivo-amount" style={{ color: accent(p.config) }}>{money(p.data.price)}</div></Show>
    </article>
  );
};


const WebResult: Renderer = (p) => {
  const url = () => (typeof p.data.url === "string" ? p.data.url : "");
  const refused = () => linkRefusal(url());
  const title = () => text(p.data, "title", "label") ?? "";
  const domain = () => text(p.data, "source_domain", "domain") ?? "";
  const favicon = () => text(p.data, "favicon_url") ?? (domain() ? `https://icons.duckduckgo.com/ip3/${encodeURIComponent(domain())}.ico` : undefined);
  const tip = () => (refused() ? refusalTip(refused()!, url()) : rt("render.web_result.open_tip"));
  const open = (e: MouseEvent | KeyboardEvent) =>
    openServiceLink({ url: url(), title: title(), domain: domain(), favicon: favicon(), readable: true,
      modifiers: { altKey: e.altKey, metaKey: e.metaKey, ctrlKey: e.ctrlKey, shiftKey: e.shiftKey } });
  return (
    <article class="orvane-kivo-card orvane-kivo-web" data-renderer="web_result" role="button"
      tabIndex={refused() ? -1 : 0} aria-disabled={refused() ? "true" : undefined} title={tip()}
      aria-label={refused() ? `${title()} — ${tip()}` : undefined} style={{ cursor: refused() ? "not-allowed" : "pointer" }}
      onClick={(e) => !refused() && open(e)}
      onKeyDown={(e) => {
        if (!refused() && (e.key === "Enter" || e.key === " ")) {
          e.preventDefault();
          open(e);
        }
      }}>
      <div class="orvane-kivo-row"><Img src={favicon()} class="orvane-kivo-favicon" /><span class="orvane-kivo-muted">{domain()}</span></div>
      <div class="orvane-kivo-title">{title()}</div>
      <div class="orvane-kivo-muted">{shortAddress(url())}</div>
      <Show when={text(p.data, "snippet", "description", "content")}>{(s) => <p class="orvane-kivo-text">{s()}</p>}</Show>
    </article>
  );
};


const Raw: Renderer = (p) => {
  const [open, setOpen] = createSignal(false);
  const json = () => jsonOf(p.data);
  const preview = () => (json().length > 300 ? `${json().slice(0, 300)}\n...` : json());
  return (
    <article class="orvane-kivo-card" data-renderer="raw">
      <div class="orvane-kivo-row">
        <strong>{text(p.data, "label") ?? ""}</strong>
        <Chip>{text(p.data, "kivo_type") ?? "—"}</Chip>
      </div>
      <Show when={p.data.id !== undefined}><div class="orvane-kivo-muted">ID: {String(p.data.id)}</div></Show>
      <Show when={toMillis(p.data.ts) !== undefined}><div class="orvane-kivo-muted">{localeDateTime(p.data.ts)}</div></Show>
      <button type="button" class="orvane-kivo-toggle" title={rt("render.unknown.json_tip")} onClick={() => setOpen(!open())}>
        {open() ? rt("render.unknown.hide_json") : rt("render.unknown.show_json")}
      </button>
      <pre class="orvane-kivo-json" classList={{ "is-full": open() }}>{open() ? json() : preview()}</pre>
    </article>
  );
};

const RENDERERS: Record<RendererName, Renderer> = {
  post: Post,
  media_post: MediaPost,
  article: Article,
  search_result: SearchResult,
  account: Account,
  transaction: Transaction,
  card: PaymentCard,
  product: Product,
  order: Order,
  email: Email,
  conversation: Conversation,
  calendar_event: CalendarEvent,
  playlist: Playlist,
  place: Place,
  route: Route,
  transport: Transport,
  web_result: WebResult,
  knowledge_panel: Hero,
  flow_step: FlowStep,
  feature: Feature,
  content_section: ContentSection,
  download: DownloadCard,
  music: (p) => <MusicCard data={p.data} config={p.config} />,
};

export function rendererFor(kivoType: unknown): Renderer {
  const name = rendererName(kivoType);
  return name ? RENDERERS[name] : Raw;
}

export function KivoObjectView(props: { data: unknown; config?: RenderConfig }) {
  const data = () => (isObj(props.data) ? props.data : { value: props.data });
  return <Dynamic component={rendererFor(data().kivo_type)} data={data()} config={props.config ?? {}} />;
}
