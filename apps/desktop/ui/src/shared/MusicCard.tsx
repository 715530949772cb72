// The music card for "kivo:playback_state" objects: artwork, title, artist, progress and the player
// controls the state allows. It never plays anything itself: each control becomes an action message
// for `onAction` (the plugin views send it as a plugin action), else a cancelable window event.
import { createMemo, Show, type JSX } from "solid-js";
import { Icon } from "../icons/icons";
import { rendererTranslate as rt } from "../i18n/renderer";
import { clockText } from "../lib/clock";
import {
  controlEnabled,
  controlMessage,
  nextRepeat,
  readPlayback,
  type MusicActionMessage,
  type MusicControl,
  type PlaybackView,
} from "./playback";
import "../kivo/kivo.css";

export const MUSIC_PLAYER_ACTION_EVENT = "orvane:music-player-action";

// The part of a component configuration the card reads.
export interface MusicCardConfig {
  theme?: { accent?: string };
  layout?: string;
  density?: string;
}

export interface MusicCardProps {
  data: unknown;
  config?: MusicCardConfig;
  supports?: (control: MusicControl) => boolean;
  onAction?: (message: MusicActionMessage) => void;
  appName?: string;
  compact?: boolean;
}

const SEEK_STEP_S = 10;

export function MusicCard(props: MusicCardProps) {
  const state = createMemo(() => readPlayback(props.data));
  const compact = () => props.compact === true || props.config?.layout === "compact" || props.config?.density === "compact";
  const accent = () => props.config?.theme?.accent ?? "var(--kivo-t-accent, #0891B2)";

  const send = (message: MusicActionMessage) => {
    if (props.onAction) return props.onAction(message);
    window.dispatchEvent(new CustomEvent(MUSIC_PLAYER_ACTION_EVENT, { cancelable: true, detail: { ...message, stateId: state()?.id } }));
  };
  const enabled = (s: PlaybackView, c: MusicControl) => controlEnabled(s, c, props.supports);
  const controlName = (c: MusicControl) => rt(`render.music.${c}`);

  const Button = (p: { s: PlaybackView; control: MusicControl; label: string; glyph: JSX.Element; on?: boolean; value?: boolean | "off" | "all" | "one" }) => {
    const ok = () => enabled(p.s, p.control);
    return (
      <button type="button" class="orvane-music-button" data-control={p.control} aria-label={p.label}
        title={ok() ? p.label : rt("render.music.unsupported", { control: controlName(p.control) })}
        aria-disabled={!ok()} classList={{ "is-on": p.on === true, "is-off": !ok() }}
        style={{ color: p.on ? accent() : undefined }}
        onClick={() => ok() && send(controlMessage(p.control, p.value))}>
        {p.glyph}
      </button>
    );
  };

  const seekTo = (s: PlaybackView, seconds: number) => {
    if (!enabled(s, "seek") || s.item?.duration === undefined) return;
    send(controlMessage("seek", Math.min(s.item.duration, Math.max(0, seconds))));
  };

  return (
    <Show when={state()} fallback={<article class="orvane-kivo-card orvane-music-card" data-renderer="music">{rt("render.music.nothing")}</article>}>
      {(s) => (
        <article class="orvane-kivo-card orvane-music-card" data-renderer="music" classList={{ "is-compact": compact() }}
          style={{ padding: compact() ? "10px" : "14px", gap: compact() ? "8px" : "12px" }}>
          <Show when={s().item} fallback={
            <div class="orvane-music-empty">
              <span class="orvane-music-note" aria-hidden="true" style={{ color: accent() }}><Icon name="note" size={20} /></span>
              {props.appName ? rt("render.music.nothing_in", { app: props.appName }) : rt("render.music.nothing")}
            </div>
          }>
            {(item) => (
              <>
                <div class="orvane-music-head">
                  <Show when={item().artwork} fallback={
                    <span class="orvane-music-art is-note" aria-hidden="true" style={{ background: accent(), width: compact() ? "40px" : "64px", height: compact() ? "40px" : "64px" }}><Icon name="note" size={compact() ? 20 : 30} /></span>
                  }>
                    <img class="orvane-music-art" src={item().artwork} alt="" width={compact() ? 40 : 64} height={compact() ? 40 : 64} />
                  </Show>
                  <div class="orvane-music-text">
                    <div class="orvane-music-title">{item().title}</div>
                    <Show when={item().artist}><div class="orvane-kivo-muted orvane-music-artist">{item().artist}</div></Show>
                    <Show when={!compact() && item().album}><div class="orvane-kivo-muted orvane-music-album">{item().album}</div></Show>
                  </div>
                </div>
                <Show when={item().duration !== undefined}>
                  <div class="orvane-music-progress">
                    <span class="orvane-kivo-muted">{clockText(s().position)}</span>
                    <div class="orvane-music-bar" role="slider" tabIndex={0} aria-label={controlName("seek")}
                      aria-valuemin={0} aria-valuemax={item().duration} aria-valuenow={s().position}
                      aria-disabled={!enabled(s(), "seek")}
                      onClick={(e) => {
                        const box = e.currentTarget.getBoundingClientRect();
                        const fraction = box.width > 0 ? (e.clientX - box.left) / box.width : 0;
                        seekTo(s(), Math.max(0, Math.min(1, fraction)) * item().duration!);
                      }}
                      onKeyDown={(e) => {
                        if (e.key === "ArrowLeft") { e.preventDefault(); seekTo(s(), s().position - SEEK_STEP_S); }
                        if (e.key === "ArrowRight") { e.preventDefault(); seekTo(s(), s().position + SEEK_STEP_S); }
                      }}>
                      <i style={{ width: `${Math.min(100, (s().position / item().duration!) * 100)}%`, background: accent() }} />
                    </div>
                    <span class="orvane-kivo-muted">{clockText(item().duration!)}</span>
                  </div>
                </Show>
              </>
            )}
          </Show>
          <div class="orvane-music-controls">
            <Button s={s()} control="shuffle" label={controlName("shuffle")} glyph={<Icon name="shuffle" size={16} />} on={s().shuffle} value={!s().shuffle} />
            <Button s={s()} control="previous" label={controlName("previous")} glyph={<Icon name="prev" size={16} />} />
            <Button s={s()} control="toggle" label={s().playing ? controlName("pause") : controlName("play")} glyph={<Icon name={s().playing ? "pause" : "play"} size={16} />} />
            <Button s={s()} control="next" label={controlName("next")} glyph={<Icon name="next" size={16} />} />
            <Button s={s()} control="repeat" label={rt(`render.music.repeat_${s().repeat}`)} glyph={<Icon name={s().repeat === "one" ? "repeatOne" : "repeat"} size={16} />}
              on={s().repeat !== "off"} value={nextRepeat(s().repeat)} />
            <input type="range" class="orvane-music-volume" min="0" max="100" step="1" aria-label={controlName("volume")}
              title={enabled(s(), "volume") ? controlName("volume") : rt("render.music.unsupported", { control: controlName("volume") })}
              disabled={!enabled(s(), "volume")} value={Math.round((s().volume ?? 0) * 100)}
              onChange={(e) => send(controlMessage("volume", Number(e.currentTarget.value) / 100))} />
          </div>
          <Show when={!compact() && s().device}>
            <div class="orvane-kivo-muted orvane-music-device">{rt("render.music.device", { device: s().device! })}</div>
          </Show>
        </article>
      )}
    </Show>
  );
}
