// A player area for the selected video above the list of all of them. Inside the shell the player
// comes from the loopback embed server; when that cannot start, a page served over http(s) uses the
// provider's privacy-enhanced player and anything else offers the provider's own page.
import { createResource, createSignal, For, Show } from "solid-js";
import type { Item } from "../panels/types";
import { t } from "../i18n/translate";
import { embedUrl, readEmbedBase } from "../minitv/embed";
import { inShell } from "../runtime/ipc";
import { linkRefusal } from "../lib/link-check";
import { openServiceLink } from "./links";
import { isObj, num, text, type Obj } from "../lib/read";
import { filterForView } from "./family";
import { channelName, clockDuration, privacyEmbed, videoId, watchUrl } from "./video";
import { channelFromAddress, openInMiniTv } from "../links/channel";

// The Mini TV channel of a video item: its watch address, else its stream or file address.
function miniTvChannel(d: Obj) {
  const id = videoId(d);
  const title = text(d, "title", "label");
  const poster = text(d, "thumbnail_url");
  for (const address of [id ? watchUrl(id) : undefined, text(d, "stream_url"), text(d, "video_url")]) {
    const channel = address ? channelFromAddress(address, title, poster && !linkRefusal(poster) ? poster : undefined) : null;
    if (channel) return channel;
  }
  return null;
}

async function embedSource(id: string): Promise<string | null> {
  if (!inShell()) return privacyEmbed(id);
  try {
    const address = embedUrl(await readEmbedBase(), "youtube", id);
    if (address === null) throw new Error(`${JSON.stringify(id)} is not an id this player will put in a URL`);
    return address;
  } catch (err) {
    console.warn("[video] local embed origin unavailable:", err);
    return location.protocol === "http:" || location.protocol === "https:" ? privacyEmbed(id) : null;
  }
}

export function VideoView(props: { items: Item[]; query?: string }) {
  const dataOf = (i: Item | undefined) => (i && isObj(i.data) ? i.data : {}) as Obj;
  const [selectedId, setSelectedId] = createSignal<string | null>(props.items[0]?.id ?? null);
  const [closed, setClosed] = createSignal(false);
  // Selecting loads the poster; the embed starts only when asked to play here.
  const [started, setStarted] = createSignal(false);
  const selected = () => props.items.find((i) => i.id === selectedId());
  const id = () => videoId(dataOf(selected()));
  const [source] = createResource(() => (closed() || !started() ? undefined : id()), embedSource);
  const shown = () => filterForView(props.items, props.query ?? "");
  const select = (item: Item) => {
    setSelectedId(item.id);
    setClosed(false);
    setStarted(false);
  };
  const poster = () => {
    const src = text(dataOf(selected()), "thumbnail_url");
    return src && !linkRefusal(src) ? src : undefined;
  };
  return (
    <div class="orvane-video">
      <Show when={selected() && !closed()}>
        <div class="orvane-video-player" data-video-id={id() ?? ""}>
          <Show when={id()} fallback={
            <div class="orvane-video-poster">
              <Show when={poster()}>{(src) => <img src={src()} alt="" referrerpolicy="no-referrer" loading="lazy" />}</Show>
              <p class="orvane-dim">{t("video.preview_only")}</p>
            </div>
          }>
            <Show when={started()} fallback={
              <div class="orvane-video-poster">
                <Show when={poster()}>{(src) => <img src={src()} alt="" referrerpolicy="no-referrer" loading="lazy" />}</Show>
                <button type="button" class="orvane-button" data-action="play-here" onClick={() => setStarted(true)}>{t("video.play_here")}</button>
              </div>
            }>
            <Show when={!source.loading} fallback={<p class="orvane-dim">{t("video.player_starting")}</p>}>
              <Show when={source()} fallback={
                <div class="orvane-video-poster">
                  <p class="orvane-dim">{t("video.player_unavailable")}</p>
                  <button type="button" class="orvane-button" onClick={() => openServiceLink({ url: watchUrl(id()!), readable: false })}>{t("video.open_on_youtube")}</button>
                </div>
              }>
                {(src) => <iframe class="orvane-video-frame" src={src()} title={text(dataOf(selected()), "title", "label") ?? ""} allow="autoplay; encrypted-media; picture-in-picture; fullscreen" referrerpolicy="strict-origin-when-cross-origin" />}
              </Show>
            </Show>
            </Show>
          </Show>
          <Show when={miniTvChannel(dataOf(selected()))}>
            {(channel) => (
              <button type="button" class="orvane-link-button" data-action="minitv" onClick={() => {
                // The Mini TV takes over: the inline player stops so the two do not play at once.
                if (openInMiniTv(channel())) setClosed(true);
              }}>{t("minitv.watch")}</button>
            )}
          </Show>
          <button type="button" class="orvane-link-button" onClick={() => setClosed(true)}>{t("video.close_player")}</button>
        </div>
      </Show>
      <Show when={props.query && shown().length === 0}>
        <p class="orvane-view-empty">{t("panel.no_results")} <q>{props.query}</q></p>
      </Show>
      <ul class="orvane-kivo-list">
        <For each={shown()}>
          {(item) => {
            const d = dataOf(item);
            return (
              <li class="orvane-kivo-row orvane-video-entry" classList={{ "is-current": item.id === selectedId() }} role="button" tabIndex={0}
                title={t("video.select_tip")} onClick={() => select(item)} onKeyDown={(e) => e.key === "Enter" && select(item)}>
                <div class="orvane-kivo-grow">
                  <strong>{text(d, "title", "label") ?? ""}</strong>
                  <div class="orvane-kivo-muted">
                    {[channelName(d), num(d, "views") !== undefined ? t("video.views", { count: num(d, "views")!.toLocaleString() }) : undefined].filter(Boolean).join(" · ")}
                  </div>
                </div>
                <Show when={num(d, "duration_seconds") !== undefined}><span class="orvane-kivo-muted" data-field="duration">{clockDuration(num(d, "duration_seconds")!)}</span></Show>
              </li>
            );
          }}
        </For>
      </ul>
    </div>
  );
}
