// Titles (films and series) as a poster grid, visual posts as tiles, rides newest first.
import { createSignal, For, Show } from "solid-js";
import type { Item } from "../canvas/store";
import { t } from "../i18n/translate";
import { dollars, amountOf } from "./finance";
import { duration, relativeTime } from "./format";
import { genres, minutesText, pulseCount, ratingColour, RIDE_STATUS_COLOURS } from "./grid-views";
import { linkRefusal } from "./links";
import { isObj, list, num, text, type Obj } from "./read";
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
              <button type="button" class="orvane-button" onClick={() => setOpenId(null)}>{t("common.back_arrow")}</button>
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

export function PulseView(props: { items: Item[] }) {
  const [openId, setOpenId] = createSignal<string | null>(null);
  const opened = () => props.items.find((i) => i.id === openId());
  const caption = (d: Obj) => {
    const c = text(d, "caption", "body", "label") ?? "";
    return c.length > 300 ? `${c.slice(0, 300)}...` : c;
  };
  return (
    <div class="orvane-pulse">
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
        {(item) => {
          const d = dataOf(item());
          return (
            <article class="orvane-pulse-open">
              <button type="button" class="orvane-button" onClick={() => setOpenId(null)}>{t("common.back_arrow")}</button>
              <Img src={text(d, "image_url", "thumbnail_url")} class="orvane-kivo-image" />
              <Show when={d.media_type === "video" || typeof d.video_url === "string"}>
                <p class="orvane-kivo-muted">{t("pulse.video")}{num(d, "duration_seconds") !== undefined ? ` · ${duration(num(d, "duration_seconds")!)}` : ""}</p>
              </Show>
              <strong>{text(d, "author/name", "author/handle") ?? ""}</strong>
              <p class="orvane-kivo-text" data-field="caption">{caption(d)}</p>
              <div class="orvane-kivo-row"><For each={list(d, "tags").filter((x): x is string => typeof x === "string").slice(0, 6)}>{(tag) => <span class="orvane-kivo-chip">#{tag}</span>}</For></div>
            </article>
          );
        }}
      </Show>
    </div>
  );
}

export function RidesView(props: { items: Item[] }) {
  const place = (v: unknown) => (isObj(v) ? (text(v, "name") ?? "") : typeof v === "string" ? v : "");
  return (
    <ul class="orvane-kivo-list orvane-rides">
      <For each={newestFirst(props.items)}>
        {(item) => {
          const d = dataOf(item);
          const status = text(d, "status") ?? "";
          return (
            <li class="orvane-kivo-card" data-item-id={item.id}>
              <div class="orvane-kivo-row">
                <span>{["premium", "black"].includes(String(d.ride_type)) ? "🚘" : ["pool", "shared"].includes(String(d.ride_type)) ? "👥" : "🚗"}</span>
                <strong class="orvane-kivo-grow">{place(d.origin)} → {place(d.destination)}</strong>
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
  );
}
