// Provider keys and the model choice: which providers the user switched off, which OpenRouter
// models the pickers offer, and the model the core should use. Keys themselves never stay here.
import { createSignal } from "solid-js";
import { agentSetModel } from "../runtime/api";
import { describeError } from "../runtime/capability";
import { inShell } from "../runtime/ipc";
import { readStored, removeStored, STORAGE_KEYS, writeStored } from "../lib/storage";

export interface ModelEntry {
  id: string;
  name: string;
}

export const DEFAULT_OPENROUTER_MODELS: readonly ModelEntry[] = [
  { id: "openai/gpt-4o-mini", name: "GPT-4o mini" },
  { id: "anthropic/claude-sonnet-4.5", name: "Claude Sonnet 4.5" },
  { id: "google/gemini-2.5-flash", name: "Gemini 2.5 Flash" },
  { id: "meta-llama/llama-3.3-70b-instruct", name: "Llama 3.3 70B" },
  { id: "deepseek/deepseek-chat", name: "DeepSeek Chat" },
];

export interface ProviderDef {
  id: string;
  name: string;
  defaultModel: string;
  keyPage: string;
}

export const PROVIDERS: readonly ProviderDef[] = [
  { id: "groq", name: "Groq", defaultModel: "llama-3.3-70b-versatile", keyPage: "https://console.groq.com/keys" },
  { id: "cerebras", name: "Cerebras", defaultModel: "llama3.1-8b", keyPage: "https://cloud.cerebras.ai/" },
  { id: "gemini", name: "Gemini", defaultModel: "gemini-2.5-flash", keyPage: "https://aistudio.google.com/app/apikey" },
  { id: "openai", name: "OpenAI", defaultModel: "gpt-4o-mini", keyPage: "https://platform.openai.com/api-keys" },
  { id: "mistral", name: "Mistral", defaultModel: "mistral-small-latest", keyPage: "https://console.mistral.ai/api-keys" },
  { id: "deepseek", name: "DeepSeek", defaultModel: "deepseek-chat", keyPage: "https://platform.deepseek.com/api_keys" },
  { id: "xai", name: "xAI", defaultModel: "grok-2-latest", keyPage: "https://console.x.ai/" },
  { id: "openrouter", name: "OpenRouter", defaultModel: "meta-llama/llama-3.3-70b-instruct", keyPage: "https://openrouter.ai/keys" },
  { id: "anthropic", name: "Anthropic", defaultModel: "claude-haiku-4-5", keyPage: "https://console.anthropic.com/settings/keys" },
  { id: "nvidia", name: "NVIDIA NIM", defaultModel: "meta/llama-3.3-70b-instruct", keyPage: "https://build.nvidia.com/" },
];

export const OPENROUTER_MODELS_URL = "https://openrouter.ai/api/v1/models";

function readJsonList(key: (typeof STORAGE_KEYS)[keyof typeof STORAGE_KEYS]): unknown[] {
  try {
    const parsed = JSON.parse(readStored(key) ?? "[]") as unknown;
    return Array.isArray(parsed) ? parsed : [];
  } catch {
    return [];
  }
}

const [choice, setChoice] = createSignal((readStored(STORAGE_KEYS.modelChoice) ?? "").trim());
const [disabled, setDisabled] = createSignal<ReadonlySet<string>>(
  new Set(readJsonList(STORAGE_KEYS.disabledProviders).filter((x): x is string => typeof x === "string")),
);
const readEnabledModels = (): ModelEntry[] =>
  readJsonList(STORAGE_KEYS.openrouterEnabledModels).flatMap((x) => {
    const o = x as Record<string, unknown> | null;
    return o && typeof o.id === "string" ? [{ id: o.id, name: typeof o.name === "string" ? o.name : o.id }] : [];
  });
const [enabledModels, setEnabledModelsValue] = createSignal<readonly ModelEntry[]>(readEnabledModels());

export const modelChoice = choice;
export const isProviderEnabled = (id: string) => !disabled().has(id);
export const openrouterEnabledModels = enabledModels;

export function commitModel(id: string): void {
  setChoice(id);
  if (id === "") removeStored(STORAGE_KEYS.modelChoice);
  else writeStored(STORAGE_KEYS.modelChoice, id);
}

export function setProviderEnabled(id: string, on: boolean): void {
  const next = new Set(disabled());
  if (on) next.delete(id);
  else next.add(id);
  setDisabled(next);
  writeStored(STORAGE_KEYS.disabledProviders, JSON.stringify([...next]));
}

export function setOpenrouterEnabledModels(list: readonly ModelEntry[]): void {
  setEnabledModelsValue([...list]);
  writeStored(STORAGE_KEYS.openrouterEnabledModels, JSON.stringify(list));
}

/** The models the pickers list inside the shell. */
export const pickerModels = (): readonly ModelEntry[] => (isProviderEnabled("openrouter") ? enabledModels() : []);

export interface SwitchCallbacks {
  clearConversation?: () => void;
  onRefused?: (id: string, reason: string) => void;
}

/** Asks the core first; only an accepted switch changes anything. */
export async function switchModel(id: string, fresh: boolean, callbacks: SwitchCallbacks = {}): Promise<boolean> {
  if (inShell()) {
    try {
      await agentSetModel(id);
    } catch (err) {
      callbacks.onRefused?.(id, describeError(err));
      return false;
    }
  }
  if (fresh) callbacks.clearConversation?.();
  commitModel(id);
  return true;
}

/** Run once at start inside the shell. */
export async function restoreModelChoice(): Promise<void> {
  if (!inShell()) return;
  const id = (readStored(STORAGE_KEYS.modelChoice) ?? "").trim();
  if (id === "") return;
  try {
    await agentSetModel(id);
  } catch (err) {
    commitModel("");
    console.warn("[orvane] stored model refused, reset to Auto:", id, describeError(err));
  }
}

// ---- Brand badges -------------------------------------------------------------------------------

const LETTERS: Record<string, [string, string]> = {
  openai: ["O", "#10A37F"],
  anthropic: ["A", "#D97757"],
  google: ["G", "#4285F4"],
  "meta-llama": ["L", "#0668E1"],
  meta: ["M", "#0668E1"],
  deepseek: ["D", "#536DFE"],
  xai: ["X", "#000000"],
  "x-ai": ["X", "#000000"],
  mistral: ["M", "#FF7000"],
  mistralai: ["M", "#FF7000"],
  qwen: ["Q", "#615CED"],
  cohere: ["C", "#39594D"],
  perplexity: ["P", "#1FB8CD"],
  netflix: ["N", "#E50914"],
  "prime-video": ["P", "#00A8E1"],
  "disney-plus": ["D", "#0063E5"],
  "hbo-max": ["H", "#6B2BD6"],
  "apple-tv-plus": ["A", "#16161A"],
  crunchyroll: ["C", "#F47521"],
  youtube: ["Y", "#FF0000"],
  twitch: ["T", "#9146FF"],
};

const LOGO_COLOURS: Record<string, string> = {
  openai: "#10A37F",
  anthropic: "#D97757",
  google: "#4285F4",
  "meta-llama": "#0668E1",
  mistralai: "#FF7000",
  deepseek: "#4D6BFE",
  "x-ai": "#000000",
  qwen: "#615CED",
};

const VENDOR_NAMES: Record<string, string> = {
  openai: "OpenAI",
  anthropic: "Anthropic",
  google: "Google",
  "meta-llama": "Meta",
  meta: "Meta",
  deepseek: "DeepSeek",
  "x-ai": "xAI",
  xai: "xAI",
  mistralai: "Mistral",
  mistral: "Mistral",
  qwen: "Qwen",
  cohere: "Cohere",
  perplexity: "Perplexity",
};

const MODEL_NAMES: Record<string, string> = {
  gemini: "Gemini",
  qwen: "Qwen",
  llama: "Llama",
  gptoss: "GPT-OSS",
  nemotron: "Nemotron",
  deepseek: "DeepSeek",
  turbo: "Local",
  openai: "OpenAI",
  groq: "Groq",
};

const upperFirst = (s: string) => (s === "" ? s : s.charAt(0).toUpperCase() + s.slice(1));

export function vendorOf(id: string): string {
  const bare = id.startsWith("~") ? id.slice(1) : id;
  const slash = bare.indexOf("/");
  return (slash >= 0 ? bare.slice(0, slash) : bare).toLowerCase();
}

export function hashColour(text: string): string {
  let h = 0;
  for (let i = 0; i < text.length; i++) h = (Math.imul(h, 31) + text.charCodeAt(i)) | 0;
  return `hsl(${Math.abs(h) % 360}, 55%, 42%)`;
}

export function relativeLuminance(colour: string): number {
  const m = /^#([0-9a-f]{6})$/i.exec(colour.trim());
  if (!m) return 0;
  const n = parseInt(m[1]!, 16);
  const channel = (c: number) => {
    const s = c / 255;
    return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
  };
  return 0.2126 * channel((n >> 16) & 255) + 0.7152 * channel((n >> 8) & 255) + 0.0722 * channel(n & 255);
}

export interface Badge {
  letter: string;
  colour: string;
  ink: string;
}

export function brandBadge(id: string): Badge {
  const vendor = vendorOf(id);
  const known = LETTERS[vendor];
  const letterColour = known ? known[1] : hashColour(vendor);
  const colour = LOGO_COLOURS[vendor] ?? letterColour;
  const letter = known ? known[0] : vendor === "" ? "?" : vendor.charAt(0).toUpperCase();
  const ink = 1.05 / (relativeLuminance(colour) + 0.05) >= 3 ? "#FFFFFF" : "#101014";
  return { letter, colour, ink };
}

export function vendorName(vendor: string, other: string): string {
  if (vendor === "") return other;
  return VENDOR_NAMES[vendor] ?? upperFirst(vendor);
}

export function modelDisplayName(id: string): string {
  return MODEL_NAMES[id] ?? upperFirst(id);
}

/** The picker's rows: matching models grouped by vendor, groups by display name. */
export function groupModels(models: readonly ModelEntry[], query: string, other: string) {
  const q = query.trim().toLowerCase();
  const matching = models.filter(
    (m) => q === "" || (m.name || m.id).toLowerCase().includes(q) || m.id.toLowerCase().includes(q),
  );
  const groups = new Map<string, ModelEntry[]>();
  for (const m of matching) {
    const name = vendorName(vendorOf(m.id), other);
    groups.set(name, [...(groups.get(name) ?? []), m]);
  }
  return [...groups.entries()].sort(([a], [b]) => a.localeCompare(b)).map(([vendor, list]) => ({ vendor, models: list }));
}

/** Loads the public catalogue; the default list when it fails or is empty. */
export async function loadOpenrouterCatalogue(fetchImpl: typeof fetch = fetch): Promise<{ models: ModelEntry[]; failed: boolean }> {
  try {
    const response = await fetchImpl(OPENROUTER_MODELS_URL);
    if (!response.ok) throw new Error(`HTTP ${response.status}`);
    const body = (await response.json()) as { data?: unknown };
    const list = Array.isArray(body.data)
      ? body.data.flatMap((x) => {
          const o = x as Record<string, unknown> | null;
          return o && typeof o.id === "string" ? [{ id: o.id, name: typeof o.name === "string" && o.name ? o.name : o.id }] : [];
        })
      : [];
    list.sort((a, b) => (a.id < b.id ? -1 : a.id > b.id ? 1 : 0));
    return list.length > 0 ? { models: list, failed: false } : { models: [...DEFAULT_OPENROUTER_MODELS], failed: false };
  } catch {
    return { models: [...DEFAULT_OPENROUTER_MODELS], failed: true };
  }
}

/** A test completion's verdict; a failure names its text key. */
export function checkCompletion(reply: unknown): { ok: true } | { ok: false; error: string } {
  const r = reply as { choices?: unknown } | null;
  if (!r || typeof r !== "object" || !Array.isArray(r.choices)) return { ok: false, error: "byok.test.unexpected_shape" };
  const first = r.choices[0] as { message?: { content?: unknown } } | undefined;
  if (!first || typeof first.message?.content !== "string") return { ok: false, error: "byok.test.no_choices" };
  return { ok: true };
}
