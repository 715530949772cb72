import { readdirSync, readFileSync, statSync } from "node:fs";
import { join, resolve } from "node:path";
import { createMemo, createRoot } from "solid-js";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { en } from "../../src/i18n/en";
import { es } from "../../src/i18n/es";
import { testsEn, testsEs } from "../../src/i18n/tests";
import {
  DEFAULT_LANGUAGE,
  LANGUAGES,
  language,
  languageDefFor,
  resolveLanguage,
  setLanguage,
  stopOnLanguageChange,
  storedLanguage,
} from "../../src/i18n/language";
import { fillPlaceholders, translate } from "../../src/i18n/translate";
import { KEY_SYSTEMS } from "../../src/minitv/eme";
import { PLUGIN_ACTIONS } from "../../src/plugins/rules";

const placeholders = (text: string) => [...text.matchAll(/\{([a-zA-Z_]+)\}/g)].map((m) => m[1]).sort();

function sources(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    return statSync(path).isDirectory() ? sources(path) : /\.(ts|tsx)$/.test(name) ? [path] : [];
  });
}

// The start-up tables, and those of features that bring their texts when they load.
const TABLES: [string, Record<string, string>, Record<string, string>][] = [
  ["start-up", en, es],
  ["tests", testsEn, testsEs],
];

describe("text tables", () => {
  it.each(TABLES)("%s: have the same keys and the same placeholders in both languages", (_, english, spanish) => {
    expect(Object.keys(spanish).sort()).toEqual(Object.keys(english).sort());
    for (const key of Object.keys(english)) {
      expect(placeholders(spanish[key]!), key).toEqual(placeholders(english[key]!));
      expect(spanish[key]!.trim(), key).not.toBe("");
    }
  });

  it("of features loaded on demand use keys of their own", () => {
    for (const [, english] of TABLES.slice(1)) expect(Object.keys(english).filter((k) => k in en)).toEqual([]);
  });

  it("hold every key the views quote", () => {
    // Keys appear in the sources as quoted dotted words; each must be in the table. The group
    // labels are built from the family names, so they are checked by name.
    const src = resolve(import.meta.dirname, "../../src");
    const quoted = new Set<string>();
    for (const file of sources(src)) {
      if (file.includes(`${join("src", "i18n")}`)) continue;
      const text = readFileSync(file, "utf8");
      for (const m of text.matchAll(/["'`]((?:[a-z_]+)(?:\.[a-z0-9_]+)+)["'`]/g)) {
        const key = m[1]!;
        if (/\.(css|html|tsx?|js|json|svg|png)$/.test(key)) continue;
        quoted.add(key);
      }
    }
    // Plugin action names are dotted words of the plugin protocol, named once in the plugin rules.
    for (const action of Object.values(PLUGIN_ACTIONS)) quoted.delete(action);
    // Encrypted-media key systems are reverse-domain names, not texts.
    for (const system of KEY_SYSTEMS) quoted.delete(system);
    const missing = [...quoted].filter((k) => !TABLES.some(([, english]) => k in english));
    expect(missing).toEqual([]);
    for (const family of ["synthesis", "detail", "article", "video", "music", "social", "finance", "email", "product", "calendar", "food", "other"]) {
      expect(en).toHaveProperty(`group.${family}`);
    }
  });
});

describe("translate", () => {
  afterEach(() => setLanguage("en"));

  it("fills placeholders in either language", () => {
    expect(translate("error.with_status", { status: 502 })).toBe("Error (502)");
    expect(translate("phase.found", { count: 3 })).toBe("Found 3 KIVO services");
    setLanguage("es");
    expect(translate("error.with_status", { status: 502 })).toBe("Error (502)");
    expect(translate("phase.found", { count: 3 })).toBe("3 servicios KIVO encontrados");
  });

  it("replaces every occurrence, keeps unknown placeholders and inserts values as text", () => {
    expect(fillPlaceholders("{a} and {a} but {b}", { a: "x" })).toBe("x and x but {b}");
    expect(fillPlaceholders("{a}", { a: "$& <b>" })).toBe("$& <b>");
  });

  it("falls back to English, then to the key", () => {
    expect(translate("no.such.key")).toBe("no.such.key");
    expect(translate("status.thinking", { query: "weather" })).toBe('analyzing "weather"');
  });
});

describe("language store", () => {
  afterEach(() => setLanguage("en"));

  it("describes the two languages in order and resolves unknown codes to English", () => {
    expect(LANGUAGES.map((l) => [l.code, l.short, l.speechLang, l.ttsVoice])).toEqual([
      ["en", "EN", "en-US", "en-US-AriaNeural"],
      ["es", "ES", "es-ES", "es-ES-ElviraNeural"],
    ]);
    expect(DEFAULT_LANGUAGE).toBe("en");
    expect(resolveLanguage("fr")).toBe("en");
    expect(resolveLanguage(undefined)).toBe("en");
    expect(languageDefFor("es").label).toBe("Español");
  });

  it("calls the stop callbacks only when the language really changes, past a failing one", () => {
    const first = vi.fn(() => {
      throw new Error("boom");
    });
    const second = vi.fn();
    const removeFirst = stopOnLanguageChange(first);
    const removeSecond = stopOnLanguageChange(second);
    setLanguage("es");
    expect(language()).toBe("es");
    expect(second).toHaveBeenCalledTimes(1);
    setLanguage("es");
    expect(second).toHaveBeenCalledTimes(1);
    setLanguage("xx");
    expect(language()).toBe("en");
    expect(first).toHaveBeenCalledTimes(2);
    removeFirst();
    removeSecond();
  });
});

describe("stored language", () => {
  const stored = new Map<string, string>();
  const storage = {
    getItem: (k: string) => stored.get(k) ?? null,
    setItem: (k: string, v: string) => void stored.set(k, v),
    removeItem: (k: string) => void stored.delete(k),
  };
  beforeEach(() => {
    stored.clear();
    vi.stubGlobal("localStorage", storage);
  });
  afterEach(() => {
    setLanguage("en");
    vi.unstubAllGlobals();
  });

  it.each([
    ["es", "es"],
    ["fr", "en"],
    [null, "en"],
  ])("a stored %s starts the UI in %s", (value, expected) => {
    if (value) stored.set("orvane:voice-language", value);
    expect(storedLanguage()).toBe(expected);
  });

  it("writes the choice and survives storage that throws", () => {
    setLanguage("es");
    expect(stored.get("orvane:voice-language")).toBe("es");
    const broken = () => {
      throw new Error("denied");
    };
    vi.stubGlobal("localStorage", { getItem: broken, setItem: broken, removeItem: broken });
    expect(storedLanguage()).toBe("en");
    setLanguage("en");
    expect(language()).toBe("en");
  });
});

describe("reactive texts", () => {
  afterEach(() => setLanguage("en"));

  it("a computation that translates redraws when the language changes", () => {
    createRoot((dispose) => {
      const label = createMemo(() => translate("common.close"));
      expect(label()).toBe("Close");
      setLanguage("es");
      expect(label()).toBe("Cerrar");
      dispose();
    });
  });
});
