// Providers' embedded players as the core's loopback embed server frames them: the provider table,
// the embed base and the address of one video's wrapper page. Both core answers are read once per
// page and shared; a failure clears the cache so the next call asks again.
import { invoke } from "../runtime/ipc";

export const PROVIDER_PLACEHOLDER = "{provider}";
export const PROVIDER_TABLE_COMMAND = "video_embed_providers";
const DEFAULT_ALLOW = "autoplay; encrypted-media; fullscreen; picture-in-picture";
const SLUG = /^[a-z0-9][a-z0-9_-]*$/;

export class ProviderTableError extends Error {
  constructor(message: string) {
    super(message);
    this.name = "ProviderTableError";
  }
}

export interface EmbedProvider {
  slug: string;
  displayName: string;
  aspectRatio: number;
  liveCapable: boolean;
  audioOnly: boolean;
  borrowedPlayerId: boolean;
  allow?: string;
  timeApi?: string;
  fixedHeightPx?: number;
  idParts: string[];
  idPatterns: string[];
}

type Raw = Record<string, unknown>;

const nonBlank = (v: unknown): string | undefined => (typeof v === "string" && v.trim() !== "" ? v.trim() : undefined);
const firstText = (o: Raw, ...keys: string[]) => keys.map((k) => nonBlank(o[k])).find((v) => v !== undefined);
const field = (o: Raw, snake: string, camel: string) => (snake in o ? o[snake] : o[camel]);

function positive(v: unknown): number | undefined {
  const n = typeof v === "number" ? v : typeof v === "string" && v.trim() !== "" ? Number(v.trim()) : NaN;
  return Number.isFinite(n) && n > 0 ? n : undefined;
}

function aspectRatio(v: unknown): number {
  let ratio: number | undefined;
  if (typeof v === "string") {
    const m = /^\s*(\d+(?:\.\d+)?)\s*[:/]\s*(\d+(?:\.\d+)?)\s*$/.exec(v);
    if (m) {
      const w = Number(m[1]);
      const h = Number(m[2]);
      ratio = w > 0 && h > 0 ? w / h : undefined;
    } else {
      ratio = positive(v);
    }
  } else {
    ratio = positive(v);
  }
  return ratio === undefined ? 16 / 9 : Math.min(4, Math.max(0.25, ratio));
}

function textList(v: unknown): string[] | undefined {
  if (typeof v === "string") return v.trim() !== "" ? [v] : undefined;
  if (Array.isArray(v)) return v.filter((x): x is string => typeof x === "string" && x.trim() !== "");
  return undefined;
}

/** Reads the core's answer (a list, or an object with a `providers` list) into provider records. */
export function normaliseProviders(answer: unknown): EmbedProvider[] {
  const list = Array.isArray(answer)
    ? answer
    : answer !== null && typeof answer === "object" && Array.isArray((answer as Raw).providers)
      ? ((answer as Raw).providers as unknown[])
      : null;
  if (list === null) throw new ProviderTableError("the video provider table is neither a list nor an object with a `providers` list");
  const seen = new Set<string>();
  return list.map((entry, index) => {
    if (entry === null || typeof entry !== "object" || Array.isArray(entry))
      throw new ProviderTableError(`video provider entry ${index} is not an object`);
    const o = entry as Raw;
    const slug = firstText(o, "slug", "id", "name");
    if (slug === undefined) {
      const keys = Object.keys(o);
      throw new ProviderTableError(`video provider entry ${index} has no slug; its keys are ${keys.length ? keys.join(", ") : "(none)"}`);
    }
    if (!SLUG.test(slug)) throw new ProviderTableError(`video provider entry ${index} has the slug ${JSON.stringify(slug)}, which is not a lower-case path-safe identifier`);
    if (seen.has(slug)) throw new ProviderTableError(`video provider entry ${index} repeats the slug ${JSON.stringify(slug)}: the slug is the routing key and must be unique`);
    seen.add(slug);
    const height = positive(field(o, "fixed_height_px", "fixedHeightPx"));
    const provider: EmbedProvider = {
      slug,
      displayName: firstText(o, "display_name", "displayName", "label", "name") ?? slug,
      aspectRatio: aspectRatio(field(o, "aspect_ratio", "aspectRatio")),
      liveCapable: field(o, "live_capable", "liveCapable") === true,
      audioOnly: field(o, "audio_only", "audioOnly") === true,
      borrowedPlayerId: field(o, "borrowed_player_id", "borrowedPlayerId") === true,
      idParts: textList(field(o, "id_parts", "idParts")) ?? ["video_id"],
      idPatterns: textList(field(o, "id_patterns", "idPatterns")) ?? [],
    };
    const allow = firstText(o, "allow", "iframe_allow");
    if (allow !== undefined) provider.allow = allow;
    const timeApi = nonBlank(field(o, "time_api", "timeApi"));
    if (timeApi !== undefined) provider.timeApi = timeApi;
    if (height !== undefined && Math.round(height) <= 4000) provider.fixedHeightPx = Math.round(height);
    return provider;
  });
}

let providers: Promise<EmbedProvider[]> | null = null;

export function embedProviders(): Promise<EmbedProvider[]> {
  providers ??= invoke(PROVIDER_TABLE_COMMAND)
    .then(normaliseProviders, (err: unknown) => {
      throw new ProviderTableError(`could not read the video provider table from ${PROVIDER_TABLE_COMMAND}: ${err instanceof Error ? err.message : String(err)}`);
    })
    .catch((err: unknown) => {
      providers = null;
      throw err;
    });
  return providers;
}

export function resetEmbedProviders(): void {
  providers = null;
}

let embedBase: Promise<string> | null = null;

/** The loopback embed server's base address, read once and cached (cleared on failure). */
export function readEmbedBase(): Promise<string> {
  embedBase ??= invoke<string>("video_embed_base")
    .then((base) => {
      if (typeof base !== "string" || base === "") throw new Error("video_embed_base gave no address");
      return base;
    })
    .catch((err: unknown) => {
      embedBase = null;
      throw err;
    });
  return embedBase;
}

export function resetEmbedBase(): void {
  embedBase = null;
}

export const findProvider = (list: EmbedProvider[], slug: string) => list.find((p) => p.slug === slug);

/** 1 to 96 characters: a letter or digit, then letters, digits, ".", "_" or "-"; never "..". */
export function isSafeVideoId(id: string): boolean {
  return id.length >= 1 && id.length <= 96 && /^[A-Za-z0-9][A-Za-z0-9._-]*$/.test(id) && !id.includes("..");
}

/** The wrapper page's address for one video, or null when the id is not one to put in a URL. */
export function embedUrl(base: string, provider: string, videoId: string): string | null {
  if (!videoId.split("/").every(isSafeVideoId)) return null;
  const trimmed = (s: string) => s.replace(/\/+$/, "");
  if (base.includes(PROVIDER_PLACEHOLDER)) return `${trimmed(base.replace(PROVIDER_PLACEHOLDER, provider))}/${videoId}`;
  const root = trimmed(base);
  const at = root.indexOf("/embed/");
  if (at < 0) throw new ProviderTableError("the embed base has no /embed/ segment; video_embed_base is expected to return the loopback origin + \"/embed/\" + token");
  const segments = root.slice(at + "/embed/".length).split("/").filter((s) => s !== "");
  if (segments.length === 1) return `${root}/${provider}/${videoId}`;
  if (segments.length === 2) {
    if (segments[0] === provider) return `${root}/${videoId}`;
    throw new ProviderTableError(`the embed base is bound to the provider ${segments[0]} but ${provider} was asked for; video_embed_base returned a per-provider base`);
  }
  throw new ProviderTableError(`the embed base has ${segments.length} segments after /embed/; expected 1 or 2`);
}

export function iframeAllow(provider: EmbedProvider | undefined): string {
  return provider?.allow?.trim() || DEFAULT_ALLOW;
}

/** "hls" for a playlist, "file" for a plain video file, else null. */
export function classifySourceUrl(url: string): "hls" | "file" | null {
  let path: string;
  try {
    path = new URL(url).pathname;
  } catch {
    if (/^[a-z][a-z0-9+.-]*:/i.test(url)) return null;
    path = url.split(/[?#]/)[0];
  }
  path = path.toLowerCase();
  if (/\.(m3u8|m3u)$/.test(path)) return "hls";
  if (/\.(mp4|m4v|webm|ogv|ogg|mov)$/.test(path)) return "file";
  return null;
}
