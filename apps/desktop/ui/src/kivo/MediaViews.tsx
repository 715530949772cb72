// Titles (films and series) as a poster grid, visual posts as tiles, rides newest first.
import { createSignal, createUniqueId, For, Show } from "solid-js";
import { Icon, IconText } from "../icons/icons";
import type { Item } from "../panels/types";
import { t } from "../i18n/translate";
import { dollars, amountOf } from "./finance";
import { duration, relativeTime } from "./format";
import { genres, geoPointOf, mediaSlides, rideMap, type GeoPoint, minutesText, pulseComments, pulseCommentCount, pulseCount, ratingColour, RIDE_STATUS_COLOURS, type MediaSlide } from "./grid-views";
import { linkRefusal } from "../lib/link-check";
import { isObj, list, num, text, type Obj } from "../lib/read";
import { filterForView, VIEW_FILTER_PATHS } from "./family";
import { newestFirst } from "./SocialView";
import { language } from "../i18n/language";

const dataOf = (i: Item) => (isObj(i.data) ? i.data : {}) as Obj;
const Img = (p: { src?: string; class: string }) => (
  <Show when={p.src && !linkRefusal(p.src)}><img class={p.class} src={p.src} alt="" referrerpolicy="no-referrer" loading="lazy" /></Show>
);

export function VodView(props: { items: Item[] }) {
  const [openId, setOpenId] = createSignal<string | null>(null);
  const opened = () => props.items.find((i) => i.id === openId());
  const more = (item: Item) => {
    const first = genres(dataOf(item).genre)[0];
    const others = props.items.filter((i) => i.id !== item.id);
    const same = first ? others.filter((i) => genres(dataOf(i).genre).includes(first)) : [];
    return same.length >= 3 ? { label: t("media.more_genre", { genre: first! }), items: same.slice(0, 6) } : { label: t("media.more_like_this"), items: others.slice(0, 6) };
  };
  const Poster = (p: { item: Item }) => {
    const d = dataOf(p.item);
    return (
      <button type="button" class="orvane-vod-poster" onClick={() => setOpenId(p.item.id)} title={text(d, "title", "label") ?? ""}>
        <Img src={text(d, "poster_url", "image_url", "thumbnail_url")} class="orvane-vod-image" />
        <span class="orvane-vod-title">{text(d, "title", "label") ?? ""}</span>
        <Show when={num(d, "rating") !== undefined}>
          <span class="orvane-vod-rating" style={{ color: ratingColour(num(d, "rating")!) }}>★ {num(d, "rating")}</span>
        </Show>
      </button>
    );
  };
  return (
    <div class="orvane-vod">
      <Show when={opened()} fallback={<div class="orvane-vod-grid"><For each={props.items}>{(i) => <Poster item={i} />}</For></div>}>
        {(item) => {
          const d = dataOf(item());
          return (
            <article class="orvane-vod-open">
              <button type="button" class="orvane-button" aria-label={t("common.back_arrow")} onClick={() => setOpenId(null)}><IconText text={t("common.back_arrow")} /></button>
              <Img src={text(d, "backdrop_url", "poster_url", "image_url")} class="orvane-kivo-image" />
              <h3>{text(d, "title", "label") ?? ""}</h3>
              <div class="orvane-kivo-row orvane-kivo-muted">
                <Show when={num(d, "year") !== undefined}><span>{num(d, "year")}</span></Show>
                <Show when={num(d, "duration_minutes") !== undefined}><span data-field="runtime">{minutesText(num(d, "duration_minutes")!)}</span></Show>
                <Show when={num(d, "rating") !== undefined}><span style={{ color: ratingColour(num(d, "rating")!) }}>★ {num(d, "rating")}</span></Show>
                <For each={genres(d.genre)}>{(g) => <span class="orvane-kivo-chip">{g}</span>}</For>
              </div>
              <p class="orvane-kivo-text">{text(d, "description", "synopsis") ?? ""}</p>
              <h4>{more(item()).label}</h4>
              <div class="orvane-vod-grid"><For each={more(item()).items}>{(i) => <Poster item={i} />}</For></div>
            </article>
          );
        }}
      </Show>
    </div>
  );
}

/** The slides of a post, one at a time, with arrows and a dot per slide. */
function Carousel(props: { slides: MediaSlide[]; duration?: number }) {
  const [at, setAt] = createSignal(0);
  const total = () => props.slides.length;
  const slide = () => props.slides[Math.min(at(), total() - 1)]!;
  const go = (i: number) => setAt(((i % total()) + total()) % total());
  return (
    <div class="orvane-pulse-carousel" role="group" aria-roledescription="carousel" aria-label={t("pulse.carousel")}
      onKeyDown={(e) => {
        if (e.key === "ArrowLeft") go(at() - 1);
        else if (e.key === "ArrowRight") go(at() + 1);
      }}>
      <div class="orvane-pulse-slide" classList={{ "is-video": slide().video }} data-slide={at()}>
        <Img src={slide().src} class="orvane-pulse-slide-image" />
        <Show when={slide().video}>
          <span class="orvane-pulse-badge">▶ {t("pulse.video")}{props.duration !== undefined ? ` · ${duration(props.duration)}` : ""}</span>
        </Show>
        <Show when={total() > 1}>
          <button type="button" class="orvane-pulse-arrow is-prev" aria-label={t("pulse.previous_media")} onClick={() => go(at() - 1)}><Icon name="chevronLeft" size={18} /></button>
          <button type="button" class="orvane-pulse-arrow is-next" aria-label={t("pulse.next_media")} onClick={() => go(at() + 1)}><Icon name="chevronRight" size={18} /></button>
        </Show>
      </div>
      <Show when={total() > 1}>
        <div class="orvane-pulse-dots">
          <For each={props.slides}>
            {(_, i) => (
              <button type="button" class="orvane-pulse-dot" aria-current={i() === at() ? "true" : undefined}
                aria-label={t("pulse.go_to", { current: i() + 1, total: total() })} onClick={() => setAt(i())} />
            )}
          </For>
        </div>
      </Show>
    </div>
  );
}

function PulsePost(props: { data: Obj; caption: string; onBack: () => void }) {
  const d = () => props.data;
  const comments = () => pulseComments(d());
  const count = (v: number | undefined, kind: "likes" | "views") => (v === undefined ? undefined : pulseCount(v, kind));
  return (
    <article class="orvane-pulse-open">
      <button type="button" class="orvane-button" aria-label={t("common.back_arrow")} onClick={() => props.onBack()}><IconText text={t("common.back_arrow")} /></button>
      <div class="orvane-kivo-row">
        <Img src={text(d(), "author/avatar_url")} class="orvane-kivo-avatar" />
        <strong>{text(d(), "author/name", "author/handle") ?? ""}</strong>
        <Show when={text(d(), "location")}>{(l) => <span class="orvane-kivo-muted">📍 {l()}</span>}</Show>
      </div>
      <Carousel slides={mediaSlides(d())} duration={num(d(), "duration_seconds")} />
      <div class="orvane-kivo-row orvane-kivo-muted orvane-pulse-stats">
        <Show when={count(num(d(), "likes"), "likes")}>{(v) => <span data-field="likes" title={t("pulse.likes")}>♥ {v()}</span>}</Show>
        <Show when={count(pulseCommentCount(d()), "likes")}>{(v) => <span data-field="comments" title={t("pulse.comments")}>💬 {v()}</span>}</Show>
        <Show when={count(num(d(), "saves"), "likes")}>{(v) => <span data-field="saves" title={t("pulse.saves")}>🔖 {v()}</span>}</Show>
        <Show when={count(num(d(), "views"), "views")}>{(v) => <span data-field="views" title={t("pulse.views")}>▶ {v()}</span>}</Show>
      </div>
      <p class="orvane-kivo-text" data-field="caption">{props.caption}</p>
      <div class="orvane-kivo-row"><For each={list(d(), "tags").filter((x): x is string => typeof x === "string").slice(0, 6)}>{(tag) => <span class="orvane-kivo-chip">#{tag}</span>}</For></div>
      <Show when={comments().length > 0}>
        <h4>{t("pulse.comments")}</h4>
        <ul class="orvane-pulse-comments">
          <For each={comments()}>
            {(c) => <li><Show when={c.author}><strong>{c.author}</strong> </Show>{c.text}</li>}
          </For>
        </ul>
      </Show>
    </article>
  );
}

export function PulseView(props: { items: Item[] }) {
  const [openId, setOpenId] = createSignal<string | null>(null);
  const opened = () => props.items.find((i) => i.id === openId());
  const caption = (d: Obj) => {
    const c = text(d, "caption", "body", "label") ?? "";
    return c.length > 300 ? `${c.slice(0, 300)}...` : c;
  };
  return (
    <div class="orvane-pulse-view">
      <Show when={opened()} fallback={
        <div class="orvane-pulse-grid">
          <For each={props.items}>
            {(item) => {
              const d = dataOf(item);
              const video = () => d.media_type === "video" || typeof d.video_url === "string";
              return (
                <button type="button" class="orvane-pulse-tile" classList={{ "is-video": video() }} onClick={() => setOpenId(item.id)}>
                  <Img src={text(d, "image_url", "thumbnail_url")} class="orvane-pulse-image" />
                  <span class="orvane-pulse-counts">
                    <Show when={num(d, "likes") !== undefined}><span data-field="likes">♥ {pulseCount(num(d, "likes")!, "likes")}</span></Show>
                    <Show when={num(d, "views") !== undefined}><span data-field="views">▶ {pulseCount(num(d, "views")!, "views")}</span></Show>
                  </span>
                </button>
              );
            }}
          </For>
        </div>
      }>
        {(item) => <PulsePost data={dataOf(item())} caption={caption(dataOf(item()))} onBack={() => setOpenId(null)} />}
      </Show>
    </div>
  );
}

const placeName = (v: unknown) => (isObj(v) ? (text(v, "name") ?? "") : typeof v === "string" ? v : "");
const rideIcon = (type: unknown) => (["premium", "black"].includes(String(type)) ? "🚘" : ["pool", "shared"].includes(String(type)) ? "👥" : "🚗");

/** The route drawn on a plain grid, pick-up marked; no map tiles are fetched. */
function RideRouteMap(props: { from: GeoPoint; to: GeoPoint; label: string; accent: string }) {
  const W = 320;
  const H = 180;
  const map = () => rideMap(props.from, props.to, W, H);
  const grid = `orvane-ride-grid-${createUniqueId()}`;
  return (
    <svg class="orvane-ride-map" viewBox={`0 0 ${W} ${H}`} role="img" aria-label={props.label}>
      <defs>
        <pattern id={grid} width="20" height="20" patternUnits="userSpaceOnUse">
          <path d="M 20 0 L 0 0 0 20" fill="none" class="orvane-ride-map-grid" />
        </pattern>
      </defs>
      <rect width={W} height={H} fill={`url(#${grid})`} class="orvane-ride-map-ground" />
      <line x1={map().pickup.x} y1={map().pickup.y} x2={map().dropoff.x} y2={map().dropoff.y} stroke={props.accent} stroke-width="3" stroke-linecap="round" stroke-dasharray="6 4" />
      <circle data-marker="dropoff" cx={map().dropoff.x} cy={map().dropoff.y} r="5" fill="#ef4444" stroke="#fff" stroke-width="2" />
      <g data-marker="pickup" transform={`translate(${map().pickup.x} ${map().pickup.y})`}>
        <path d="M0 0 C -6 -8 -9 -12 -9 -16 A 9 9 0 1 1 9 -16 C 9 -12 6 -8 0 0 Z" fill="#22c55e" stroke="#fff" stroke-width="1.5" />
        <circle cy="-16" r="3" fill="#fff" />
      </g>
    </svg>
  );
}

function RideDetail(props: { data: Obj; accent: string; onBack: () => void }) {
  const d = () => props.data;
  const from = () => geoPointOf(d().origin);
  const to = () => geoPointOf(d().destination);
  const driver = () => (isObj(d().driver) ? (d().driver as Obj) : undefined);
  return (
    <article class="orvane-ride-open">
      <button type="button" class="orvane-button" aria-label={t("common.back_arrow")} onClick={() => props.onBack()}><IconText text={t("common.back_arrow")} /></button>
      <Show when={from() && to()}>
        <RideRouteMap from={from()!} to={to()!} accent={props.accent}
          label={t("rides.map", { from: placeName(d().origin), to: placeName(d().destination) })} />
      </Show>
      <dl class="orvane-ride-facts">
        <dt>{t("rides.pickup")}</dt><dd data-field="pickup">{placeName(d().origin)}</dd>
        <dt>{t("rides.dropoff")}</dt><dd data-field="dropoff">{placeName(d().destination)}</dd>
        <Show when={d().fare !== undefined}><dt>{t("rides.fare")}</dt><dd data-field="fare">{dollars(amountOf(d().fare), language())}</dd></Show>
        <Show when={num(d(), "distance_km") !== undefined}><dt>{t("rides.distance")}</dt><dd data-field="distance">{num(d(), "distance_km")!.toFixed(1)} km</dd></Show>
        <Show when={num(d(), "duration_minutes") !== undefined}><dt>{t("rides.duration")}</dt><dd data-field="duration">{minutesText(num(d(), "duration_minutes")!)}</dd></Show>
      </dl>
      <Show when={driver()}>
        {(dr) => (
          <div class="orvane-kivo-card orvane-ride-driver">
            <span class="orvane-kivo-muted">{t("rides.driver")}</span>
            <strong>{text(dr(), "name") ?? ""}</strong>
            <span>{[text(dr(), "vehicle"), num(dr(), "rating") !== undefined ? `★ ${num(dr(), "rating")}` : undefined].filter(Boolean).join(" · ")}</span>
          </div>
        )}
      </Show>
    </article>
  );
}

export function RidesView(props: { items: Item[]; query?: string; accent?: string }) {
  const [openId, setOpenId] = createSignal<string | null>(null);
  const opened = () => props.items.find((i) => i.id === openId());
  const shown = () => filterForView(props.items, props.query ?? "", VIEW_FILTER_PATHS.rides);
  const accent = () => props.accent ?? "var(--accent, var(--accent-default))";
  return (
    <Show when={opened()} fallback={
      <ul class="orvane-kivo-list orvane-rides">
        <Show when={props.query && shown().length === 0}>
          <li class="orvane-view-empty">{t("panel.no_results")} <q>{props.query}</q></li>
        </Show>
        <For each={newestFirst(shown())}>
          {(item) => {
            const d = dataOf(item);
            const status = text(d, "status") ?? "";
            return (
              <li class="orvane-kivo-card orvane-ride" data-item-id={item.id} role="button" tabIndex={0}
                onClick={() => setOpenId(item.id)} onKeyDown={(e) => (e.key === "Enter" || e.key === " ") && (e.preventDefault(), setOpenId(item.id))}>
                <div class="orvane-kivo-row">
                  <span>{rideIcon(d.ride_type)}</span>
                  <strong class="orvane-kivo-grow">{placeName(d.origin)} → {placeName(d.destination)}</strong>
                  <Show when={status}><span class="orvane-kivo-chip" style={{ "--chip": RIDE_STATUS_COLOURS[status] ?? "var(--text-dim)" }}>{status}</span></Show>
                </div>
                <div class="orvane-kivo-row orvane-kivo-muted">
                  <Show when={num(d, "distance_km") !== undefined}><span>{num(d, "distance_km")!.toFixed(1)} km</span></Show>
                  <Show when={num(d, "duration_minutes") !== undefined}><span>{minutesText(num(d, "duration_minutes")!)}</span></Show>
                  <Show when={d.fare !== undefined}><span data-field="fare">{dollars(amountOf(d.fare), language())}</span></Show>
                  <span>{relativeTime(d.ts)}</span>
                </div>
                <Show when={isObj(d.driver)}>
                  <div class="orvane-kivo-muted">{[text(d.driver, "name"), text(d.driver, "vehicle"), num(d.driver, "rating") !== undefined ? `★ ${num(d.driver, "rating")}` : undefined].filter(Boolean).join(" · ")}</div>
                </Show>
              </li>
            );
          }}
        </For>
      </ul>
    }>
      {(item) => <div class="orvane-rides"><RideDetail data={dataOf(item())} accent={accent()} onBack={() => setOpenId(null)} /></div>}
    </Show>
  );
}
