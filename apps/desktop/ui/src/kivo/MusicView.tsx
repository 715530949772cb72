// A now-playing card above the track list. The player counts the elapsed time while playing,
// registers with the window's media coordinator as "music:" plus the panel id and publishes the
// window-wide now-playing record that the top bar shows.
import { createEffect, createSignal, For, onCleanup, onMount, Show, untrack } from "solid-js";
import { Icon } from "../icons/icons";
import { serviceAccent } from "../canvas/catalogue";
import type { Item, DataPanel } from "../panels/types";
import { t } from "../i18n/translate";
import { registerLocalPlayer, updateLocalPlayer } from "../media/coordinator";
import { duration } from "./format";
import { linkRefusal } from "../lib/link-check";
import { publishNowPlaying } from "./now-playing";
import { observeWidth } from "./observe-width";
import { cycleRepeat, nextIndex, prevIndex, progressOf, soundcloudWidgetUrl, type Repeat } from "./music-player";
import { isObj, num, text, type Obj } from "../lib/read";

const dataOf = (i: Item | undefined) => (i && isObj(i.data) ? i.data : {}) as Obj;
const nameOf = (v: unknown) => (isObj(v) ? text(v, "name") : typeof v === "string" ? v : undefined);
export const trackArtist = (d: Obj) => nameOf(d.artist) ?? "";
export const trackCover = (d: Obj) => (isObj(d.album) ? text(d.album, "cover_url") : undefined) ?? text(d, "cover_url", "thumbnail_url", "image_url");

export function MusicView(props: { panel: DataPanel; items: Item[] }) {
  const [index, setIndex] = createSignal(-1);
  const [playing, setPlaying] = createSignal(false);
  const [elapsed, setElapsed] = createSignal(0);
  const [shuffle, setShuffle] = createSignal(false);
  const [repeat, setRepeat] = createSignal<Repeat>("off");
  const current = () => (index() >= 0 ? props.items[index()] : undefined);
  const length = () => num(dataOf(current()), "duration_seconds");
  const playerId = `music:${props.panel.id}`;

  const choose = (i: number) => {
    if (i === index()) {
      setPlaying(!playing());
      return;
    }
    setIndex(i);
    setElapsed(0);
    setPlaying(true);
  };
  const next = () => {
    const n = nextIndex(index(), props.items.length, shuffle(), repeat());
    if (n !== index() || shuffle()) {
      setIndex(n);
      setElapsed(0);
    }
  };
  const previous = () => {
    setIndex(prevIndex(index()));
    setElapsed(0);
  };
  const toggle = () => (index() < 0 ? choose(0) : setPlaying(!playing()));

  onMount(() => {
    const timer = setInterval(() => playing() && setElapsed((e) => e + 1), 1000);
    const unregister = registerLocalPlayer(playerId, { toggle, play: () => setPlaying(true), pause: () => setPlaying(false), next, prev: previous });
    onCleanup(() => {
      clearInterval(timer);
      unregister();
      publishNowPlaying(props.panel.id, null);
    });
  });

  createEffect(() => {
    const d = dataOf(current());
    const present = index() >= 0;
    const state = { playing: playing(), present, title: text(d, "title", "name"), artist: trackArtist(d), artwork: trackCover(d), duration: length(), position: elapsed() };
    // What follows writes the stores this effect must not follow.
    untrack(() => {
      updateLocalPlayer(playerId, state);
      const record = present
        ? { title: state.title ?? "", artist: state.artist, cover: state.artwork, playing: state.playing, elapsed: state.position, duration: state.duration, color: serviceAccent(props.panel.serviceId), panelId: props.panel.id, toggle, next, previous }
        : null;
      publishNowPlaying(props.panel.id, record);
    });
  });

  let host!: HTMLDivElement;
  const width = observeWidth(() => host);
  return (
    <div ref={host} class="orvane-music" classList={{ "is-grid": width() >= 500 }}>
      <section class="orvane-kivo-card orvane-music-now">
        <Show when={current()} fallback={<p class="orvane-dim">{t("music.pick")}</p>}>
          {(item) => (
            <>
              <div class="orvane-kivo-row">
                <Show when={trackCover(dataOf(item())) && !linkRefusal(trackCover(dataOf(item())))}>
                  <img class="orvane-music-cover" src={trackCover(dataOf(item()))} alt="" referrerpolicy="no-referrer" loading="lazy" />
                </Show>
                <div class="orvane-kivo-grow">
                  <strong data-field="now-title">{text(dataOf(item()), "title", "name") ?? ""}</strong>
                  <div class="orvane-kivo-muted">{trackArtist(dataOf(item()))}</div>
                </div>
              </div>
              <div class="orvane-music-bar" role="slider" aria-label={t("music.seek")} aria-valuenow={Math.round(progressOf(elapsed(), length()) * 100)}
                onClick={(e) => {
                  const r = e.currentTarget.getBoundingClientRect();
                  if (length()) setElapsed(Math.round(((e.clientX - r.left) / r.width) * length()!));
                }}>
                <i style={{ width: `${progressOf(elapsed(), length()) * 100}%` }} />
              </div>
              <div class="orvane-kivo-row orvane-kivo-muted"><span data-field="elapsed">{duration(elapsed())}</span><span>{length() !== undefined ? duration(length()!) : ""}</span></div>
              <Show when={playing() && soundcloudWidgetUrl(dataOf(item()).soundcloud_url, serviceAccent(props.panel.serviceId))}>
                {(src) => (
                  <iframe class="orvane-music-widget" src={src()} title={t("music.widget", { title: text(dataOf(item()), "title", "name") ?? "" })}
                    allow="autoplay" referrerpolicy="no-referrer" />
                )}
              </Show>
            </>
          )}
        </Show>
        <div class="orvane-kivo-row">
          <button type="button" class="orvane-icon-button" aria-label={t("music.shuffle")} aria-pressed={shuffle()} onClick={() => setShuffle(!shuffle())}><Icon name="shuffle" size={16} /></button>
          <button type="button" class="orvane-icon-button" aria-label={t("topbar.prev")} onClick={previous}><Icon name="prev" size={16} /></button>
          <button type="button" class="orvane-icon-button" aria-label={t("topbar.play_pause")} onClick={toggle}><Icon name={playing() ? "pause" : "play"} size={16} /></button>
          <button type="button" class="orvane-icon-button" aria-label={t("topbar.next")} onClick={next}><Icon name="next" size={16} /></button>
          <button type="button" class="orvane-icon-button" aria-label={t(`music.repeat_${repeat()}`)} title={t(`music.repeat_${repeat()}`)} onClick={() => setRepeat(cycleRepeat(repeat()))}>
            <Icon name={repeat() === "one" ? "repeatOne" : "repeat"} size={16} />
          </button>
        </div>
      </section>
      <ol class="orvane-kivo-list orvane-music-tracks">
        <For each={props.items}>
          {(item, i) => (
            <li class="orvane-kivo-row orvane-music-track" classList={{ "is-current": i() === index() }} role="button" tabIndex={0}
              onClick={() => choose(i())} onKeyDown={(e) => e.key === "Enter" && choose(i())}>
              <span class="orvane-kivo-muted">{i() + 1}</span>
              <span class="orvane-kivo-grow">{text(dataOf(item), "title", "name") ?? ""}</span>
              <span class="orvane-kivo-muted">{trackArtist(dataOf(item))}</span>
              <Show when={num(dataOf(item), "duration_seconds") !== undefined}><span class="orvane-kivo-muted">{duration(num(dataOf(item), "duration_seconds")!)}</span></Show>
            </li>
          )}
        </For>
      </ol>
    </div>
  );
}
