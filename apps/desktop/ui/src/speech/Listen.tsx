// "Listen" for a synthesis answer or an article: reads a text aloud through the window's speech
// service, with a progress bar, and stops when the view that owns it goes away. The voice selector
// lists the gateway's neural voices and the engine's own.
import { createSignal, For, onCleanup, onMount, Show } from "solid-js";
import { t, type TextKey } from "../i18n/translate";
import { chosenVoice, listEdgeVoices, speak, stop, type EdgeVoice } from "./speech";
import "./speech.css";

/**
 * A markdown text as it is read: code blocks go, inline code marks, link targets, the marks
 * `* _ ~ > |` (and `#` everywhere, or only heading marks with `headingsOnly`), list dashes go, and
 * runs of three or more line breaks become one blank line.
 */
export function listenText(markdown: string, headingsOnly = false): string {
  let out = markdown
    .replace(/(```|~~~)[\s\S]*?(\1|$)/g, "")
    .replace(/!?\[([^\]]*)\]\([^)]*\)/g, "$1")
    .replace(/`/g, "")
    .replace(/^[ \t]*[-+][ \t]+/gm, "");
  out = headingsOnly ? out.replace(/^[ \t]*#{1,6}[ \t]*/gm, "").replace(/[*_~>|]/g, "") : out.replace(/[*_~#>|]/g, "");
  return out.replace(/\n{3,}/g, "\n\n");
}

// A cloud voice id reads like "en-US-AriaNeural"; anything else is an engine voice's address.
export const isCloudVoice = (id: string) => /^[a-z]{2}-[A-Z]{2}-/.test(id);

export interface ListenLabels {
  idle: TextKey;
  playing: TextKey;
  played: TextKey;
}
const SYNTHESIS_LABELS: ListenLabels = { idle: "synthesis.listen", playing: "synthesis.playing", played: "synthesis.played" };

export interface ListenHandle {
  start(): void;
}

/**
 * The button, its progress bar and, with `voices`, the voice selector. `onReady` hands the owner a
 * way to start reading (a finished spoken synthesis starts by itself).
 */
export function Listen(props: { text: () => string; labels?: ListenLabels; voices?: boolean; onReady?: (handle: ListenHandle) => void }) {
  const labels = () => props.labels ?? SYNTHESIS_LABELS;
  const [reading, setReading] = createSignal(false);
  const [played, setPlayed] = createSignal(false);
  const [progress, setProgress] = createSignal(0);
  const [voice, setVoice] = createSignal(chosenVoice());
  let run = 0;

  const start = () => {
    const mine = ++run;
    setReading(true);
    setPlayed(false);
    setProgress(0);
    const v = voice();
    const options = isCloudVoice(v) ? { voice: v } : { systemVoiceUri: v, systemOnly: true };
    void speak(props.text(), {
      ...options,
      onProgress: (fraction) => mine === run && setProgress(Math.max(0, Math.min(1, fraction))),
      onEnd: () => {
        if (mine !== run) return;
        setReading(false);
        setPlayed(true);
        setProgress(1);
      },
    });
  };
  const halt = () => {
    run += 1;
    setReading(false);
    stop();
  };
  onMount(() => props.onReady?.({ start }));
  onCleanup(() => {
    if (reading()) halt();
  });

  return (
    <div class="orvane-listen" data-reading={reading() ? "true" : "false"} data-played={played() ? "true" : "false"}>
      <button type="button" class="orvane-button is-small orvane-listen-button" aria-pressed={reading()}
        title={reading() ? t("speech.stop") : undefined}
        onClick={() => (reading() ? halt() : start())}>
        {t(reading() ? labels().playing : played() ? labels().played : labels().idle)}
      </button>
      <Show when={props.voices}>
        <VoiceSelect value={voice()} onChange={(v) => {
          setVoice(v);
          // A new voice takes over the reading at once.
          if (reading()) start();
        }} />
      </Show>
      <span class="orvane-listen-bar" role="progressbar" aria-valuemin={0} aria-valuemax={100}
        aria-valuenow={Math.round(progress() * 100)}>
        <i style={{ width: `${progress() * 100}%` }} />
      </span>
    </div>
  );
}

function systemVoices(): SpeechSynthesisVoice[] {
  return typeof speechSynthesis === "undefined" ? [] : speechSynthesis.getVoices();
}

function VoiceSelect(props: { value: string; onChange: (voice: string) => void }) {
  const [cloud, setCloud] = createSignal<EdgeVoice[]>([]);
  const [engine, setEngine] = createSignal<SpeechSynthesisVoice[]>(systemVoices());
  onMount(() => {
    void listEdgeVoices().then(setCloud);
    if (typeof speechSynthesis === "undefined") return;
    // The engine lists its voices late on some systems.
    const update = () => setEngine(systemVoices());
    speechSynthesis.addEventListener("voiceschanged", update);
    onCleanup(() => speechSynthesis.removeEventListener("voiceschanged", update));
  });
  const cloudIds = () => {
    const ids = cloud().map((v) => String(v.id ?? v.name ?? "")).filter((id) => id !== "");
    // The voice in use is listed even before (or without) the gateway's list.
    return isCloudVoice(props.value) && !ids.includes(props.value) ? [props.value, ...ids] : ids;
  };
  return (
    <select class="orvane-listen-voice" aria-label={t("synthesis.voice_choice")} value={props.value}
      onChange={(e) => props.onChange(e.currentTarget.value)}>
      <optgroup label={t("synthesis.voices.edge")}>
        <For each={cloudIds()}>{(id) => <option value={id} selected={id === props.value}>{id}</option>}</For>
      </optgroup>
      <Show when={engine().length > 0}>
        <optgroup label={t("synthesis.voices.system")}>
          <For each={engine()}>
            {(v) => <option value={v.voiceURI} selected={v.voiceURI === props.value}>{`${v.name} (${v.lang})`}</option>}
          </For>
        </optgroup>
      </Show>
    </select>
  );
}
