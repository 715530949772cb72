// The one speech service of the window: the gateway's voices first, the engine's own speech
// synthesis when the gateway cannot help. One text at a time: a new request stops the current one.
import { createSignal } from "solid-js";
import { languageDef, speechLang, stopOnLanguageChange } from "../i18n/language";
import { gatewaySigHeaders } from "../runtime/api";
import { GATEWAY_URL } from "../runtime/config";
import { readStored, removeStored, STORAGE_KEYS } from "../lib/storage";

export const FALLBACK_VOICE = "en-US-AriaNeural";
// The default of an earlier build; a stored copy of it means "no choice made".
const OLD_DEFAULT_VOICE = "es-MX-DaliaNeural";

export interface EdgeVoice {
  id?: string;
  name?: string;
  locale?: string;
  [key: string]: unknown;
}

let voiceList: { voices: EdgeVoice[]; default?: string } | null = null;

/** The gateway's voices; the first good answer is kept for the run, a failure gives none. */
export async function listEdgeVoices(): Promise<EdgeVoice[]> {
  if (voiceList) return voiceList.voices;
  try {
    const response = await fetch(`${GATEWAY_URL}/v1/tts/voices`);
    if (!response.ok) return [];
    const body = (await response.json()) as { voices?: unknown; default?: unknown };
    if (!Array.isArray(body?.voices)) return [];
    voiceList = { voices: body.voices as EdgeVoice[], ...(typeof body.default === "string" ? { default: body.default } : {}) };
    return voiceList.voices;
  } catch {
    return [];
  }
}

export function getDefaultEdgeVoice(): string {
  return languageDef().ttsVoice || voiceList?.default || FALLBACK_VOICE;
}

/** The voice speech uses: the stored choice, else the language's default. */
export function chosenVoice(): string {
  return readStored(STORAGE_KEYS.ttsVoice) || getDefaultEdgeVoice();
}

/** The gateway's audio for the text, as an object URL the caller must release. */
export async function synthesizeEdge(text: string, voice: string): Promise<string> {
  const response = await fetch(`${GATEWAY_URL}/v1/tts`, {
    method: "POST",
    headers: { "Content-Type": "application/json", ...(await gatewaySigHeaders()) },
    body: JSON.stringify({ text, voice }),
  });
  if (!response.ok) throw new Error(`TTS gateway error: ${response.status}`);
  return URL.createObjectURL(await response.blob());
}

export interface EdgePlayer {
  play(): Promise<void>;
  pause(): void;
  stop(): void;
  duration(): number;
  currentTime(): number;
  paused(): boolean;
  onProgress(listener: (currentTime: number, duration: number) => void): () => void;
  onEnd(listener: () => void): () => void;
}

/** A player for the gateway's audio of the text, or null when the gateway gave none. */
export async function createEdgeTTS(text: string, voice: string): Promise<EdgePlayer | null> {
  let url: string;
  try {
    url = await synthesizeEdge(text, voice);
  } catch (err) {
    console.warn("[tts] Edge synth failed, caller should fall back:", err);
    return null;
  }
  const audio = new Audio();
  audio.preload = "auto";
  audio.src = url;
  const progress = new Set<(currentTime: number, duration: number) => void>();
  const ends = new Set<() => void>();
  let ended = false;
  const end = () => {
    if (ended) return;
    ended = true;
    URL.revokeObjectURL(url);
    for (const listener of [...ends]) {
      try {
        listener();
      } catch (err) {
        console.warn("[tts] an end listener failed:", err);
      }
    }
  };
  audio.addEventListener("timeupdate", () => {
    for (const listener of [...progress]) listener(audio.currentTime, audio.duration);
  });
  audio.addEventListener("ended", end);
  audio.addEventListener("error", end);
  return {
    async play() {
      try {
        await audio.play();
      } catch (err) {
        console.warn("[tts] playback was blocked:", err);
        end();
      }
    },
    pause: () => audio.pause(),
    stop() {
      audio.pause();
      audio.currentTime = 0;
      // Let go of the source before it is revoked, so a load still running does not fail on it.
      audio.removeAttribute("src");
      audio.load();
      end();
    },
    duration: () => audio.duration,
    currentTime: () => audio.currentTime,
    paused: () => audio.paused,
    onProgress(listener) {
      progress.add(listener);
      return () => progress.delete(listener);
    },
    onEnd(listener) {
      ends.add(listener);
      return () => ends.delete(listener);
    },
  };
}

// ---- speak / stop -------------------------------------------------------------------------------

export interface SpeakOptions {
  voice?: string;
  systemVoiceUri?: string;
  /** The user chose one of the engine's voices: the gateway is not asked. */
  systemOnly?: boolean;
  onEnd?: () => void;
  onProgress?: (fraction: number) => void;
}

const [speaking, setSpeaking] = createSignal(false);
/** Whether something is being read aloud (views show "Speaking..."). */
export { speaking };

let generation = 0;
let player: EdgePlayer | null = null;
// Held until it ends: an utterance nothing refers to may be collected before its end event.
const held: { utterance: SpeechSynthesisUtterance | null } = { utterance: null };
let pendingEnd: { generation: number; callback: () => void } | null = null;
let safety: ReturnType<typeof setTimeout> | undefined;
let warnedNoVoice = false;

/** How long the speaking flag may stay set without an end: 90 ms a character, 8 s to 3 min. */
export function safetyTimeoutMs(text: string): number {
  return Math.min(180_000, Math.max(8000, text.length * 90));
}

function callSafely(callback: (() => void) | undefined): void {
  try {
    callback?.();
  } catch (err) {
    console.warn("[tts] a callback failed:", err);
  }
}

/** The end of the request `gen`: its callback once, and the flag when it is still the latest. */
function finish(gen: number): void {
  if (pendingEnd?.generation === gen) {
    const { callback } = pendingEnd;
    pendingEnd = null;
    callSafely(callback);
  }
  if (gen !== generation) return;
  clearTimeout(safety);
  setSpeaking(false);
  player = null;
  held.utterance = null;
}

function platformSpeech(): SpeechSynthesis | null {
  return typeof speechSynthesis !== "undefined" && typeof SpeechSynthesisUtterance !== "undefined" ? speechSynthesis : null;
}

/**
 * The engine voice for a text in `lang`: the asked one when it matches by URI or name; else none
 * when a voice of the language exists (the engine picks it); else an English one, since the engine
 * may not speak at all for a language it has no voice for.
 */
export function pickSystemVoice(voices: readonly SpeechSynthesisVoice[], lang: string, asked?: string): SpeechSynthesisVoice | null {
  if (asked) {
    const match = voices.find((v) => v.voiceURI === asked || v.name === asked);
    if (match) return match;
  }
  const primary = lang.split("-")[0]!.toLowerCase();
  const ofLanguage = (v: SpeechSynthesisVoice) => v.lang.toLowerCase().replace("_", "-").split("-")[0] === primary;
  if (voices.length === 0 || voices.some(ofLanguage)) return null;
  const english = voices.find((v) => v.lang.toLowerCase().startsWith("en"));
  if (english && !warnedNoVoice) {
    warnedNoVoice = true;
    console.warn(`[tts] no ${lang} voice is installed; speaking with the English voice ${english.name}`);
  }
  return english ?? null;
}

export function stop(): void {
  generation += 1;
  const pending = pendingEnd;
  pendingEnd = null;
  clearTimeout(safety);
  try {
    player?.stop();
  } catch {
    // Already stopped.
  }
  player = null;
  platformSpeech()?.cancel();
  held.utterance = null;
  setSpeaking(false);
  callSafely(pending?.callback);
}

export async function speak(text: string, options: SpeakOptions = {}): Promise<void> {
  const clean = text.replace(/\s+/g, " ").trim();
  if (!clean) return;
  stop();
  const gen = ++generation;
  const timeout = safetyTimeoutMs(clean);
  const startFlag = () => {
    if (gen !== generation) return;
    setSpeaking(true);
    clearTimeout(safety);
    safety = setTimeout(() => gen === generation && setSpeaking(false), timeout);
  };

  const made = options.systemOnly ? null : await createEdgeTTS(clean, options.voice ?? chosenVoice());
  if (gen !== generation) {
    made?.stop();
    callSafely(options.onEnd);
    return;
  }
  if (options.onEnd) pendingEnd = { generation: gen, callback: options.onEnd };

  if (made) {
    player = made;
    made.onProgress((time, duration) => {
      if (duration > 0 && Number.isFinite(duration)) options.onProgress?.(time / duration);
    });
    made.onEnd(() => finish(gen));
    startFlag();
    await made.play();
    return;
  }

  const synth = platformSpeech();
  if (!synth) {
    finish(gen);
    return;
  }
  synth.cancel();
  const u = new SpeechSynthesisUtterance(clean);
  u.lang = speechLang();
  const voice = pickSystemVoice(synth.getVoices(), u.lang, options.systemVoiceUri);
  if (voice) {
    u.voice = voice;
    u.lang = voice.lang;
  }
  u.onstart = startFlag;
  u.onboundary = (e) => options.onProgress?.(e.charIndex / clean.length);
  u.onend = () => finish(gen);
  u.onerror = () => finish(gen);
  held.utterance = u;
  synth.speak(u);
}

/** Keys of earlier builds, and speech stopping with the interface language; once, from the app root. */
export function startSpeech(): () => void {
  if (readStored(STORAGE_KEYS.ttsVoice) === OLD_DEFAULT_VOICE) removeStored(STORAGE_KEYS.ttsVoice);
  removeStored(STORAGE_KEYS.talkMode);
  return stopOnLanguageChange(stop);
}
