import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { debounced, readPart, writePart } from "../../src/app/persist";
import * as notes from "../../src/notes/store";
import { parseReleaseNotes } from "../../src/settings/changelog";
import { decideLinkAction, sanitizeLink } from "../../src/links/dispatch";
import {
  brandBadge,
  checkCompletion,
  DEFAULT_OPENROUTER_MODELS,
  groupModels,
  loadOpenrouterCatalogue,
} from "../../src/preferences/models";
import { checkForUpdates, setUpdateClock, updateResult } from "../../src/settings/updates";
import { readKeyStatus } from "../../src/settings/key-status";
import { installFakeIpc } from "../../src/runtime/fake-ipc";
import { STORAGE_KEYS } from "../../src/lib/storage";

const stored = new Map<string, string>();
beforeEach(() => {
  stored.clear();
  vi.stubGlobal("localStorage", {
    getItem: (k: string) => stored.get(k) ?? null,
    setItem: (k: string, v: string) => void stored.set(k, v),
    removeItem: (k: string) => void stored.delete(k),
  });
});
afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe("saved parts", () => {
  it.each([
    ["a good envelope", JSON.stringify({ v: 1, ts: 5, data: { a: 1 } }), { a: 1 }, true, null],
    ["another version", JSON.stringify({ v: 2, ts: 5, data: {} }), undefined, false, "[persist] Schema version mismatch for chat: 2 vs 1, discarding"],
    ["text that does not parse", "{bad", undefined, false, "[persist] Corrupt data for chat, discarding"],
  ])("%s", (_, raw, data, kept, warning) => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    stored.set(STORAGE_KEYS.sessionChat, raw);
    expect(readPart(STORAGE_KEYS.sessionChat, "chat")).toEqual(data);
    expect(stored.has(STORAGE_KEYS.sessionChat)).toBe(kept);
    if (warning) expect(warn).toHaveBeenCalledWith(warning);
    else expect(warn).not.toHaveBeenCalled();
  });

  it("writes the envelope, and a debounced save replaces the pending one", () => {
    vi.useFakeTimers();
    let saves = 0;
    const save = debounced(500, () => {
      saves++;
      writePart(STORAGE_KEYS.sessionNotes, "notes", { items: [saves] }, 7);
    });
    save.schedule();
    vi.advanceTimersByTime(400);
    save.schedule();
    vi.advanceTimersByTime(499);
    expect(saves).toBe(0);
    vi.advanceTimersByTime(1);
    expect(saves).toBe(1);
    expect(JSON.parse(stored.get(STORAGE_KEYS.sessionNotes)!)).toEqual({ v: 1, ts: 7, data: { items: [1] } });
    vi.useRealTimers();
  });
});

describe("notes", () => {
  beforeEach(() => notes.clearNotes());
  it("keep one clipboard entry per text and at most 50", () => {
    notes.addClipboard("same");
    expect(notes.addClipboard("same")).toBeNull();
    for (let i = 0; i < 60; i++) notes.addClipboard(`clip ${i}`);
    const clips = notes.notesOfType("clipboard");
    expect(clips).toHaveLength(50);
    expect(clips[0]!.content).toBe("clip 59");
    notes.addNote("x".repeat(80));
    expect(notes.notesOfType("note")[0]!.title).toHaveLength(60);
  });
});

describe("brand badges and the picker", () => {
  it.each([
    ["openai/gpt-4o-mini", "O", "#10A37F", "#FFFFFF"],
    ["~anthropic/claude", "A", "#D97757", "#FFFFFF"],
    ["perplexity/sonar", "P", "#1FB8CD", "#101014"],
    ["x-ai/grok", "X", "#000000", "#FFFFFF"],
    ["", "?", "hsl(0, 55%, 42%)", "#FFFFFF"],
  ])("%s gets %s on %s", (id, letter, colour, ink) => expect(brandBadge(id)).toEqual({ letter, colour, ink }));

  it("gives an unknown vendor the same colour every time", () => {
    const acme = brandBadge("acme/model-1");
    expect(acme.letter).toBe("A");
    expect(acme.colour).toMatch(/^hsl\(\d+, 55%, 42%\)$/);
    expect(brandBadge("acme/other")).toEqual(acme);
  });

  it("finds claude in capitals and groups by vendor name", () => {
    expect(groupModels(DEFAULT_OPENROUTER_MODELS, "CLAUDE", "Other")).toEqual([
      { vendor: "Anthropic", models: [{ id: "anthropic/claude-sonnet-4.5", name: "Claude Sonnet 4.5" }] },
    ]);
    expect(groupModels(DEFAULT_OPENROUTER_MODELS, "", "Other").map((g) => g.vendor)).toEqual(["Anthropic", "DeepSeek", "Google", "Meta", "OpenAI"]);
  });

  it("falls back to the default list when the catalogue fails or is empty", async () => {
    const failing = (() => Promise.reject(new Error("offline"))) as unknown as typeof fetch;
    expect(await loadOpenrouterCatalogue(failing)).toEqual({ models: DEFAULT_OPENROUTER_MODELS, failed: true });
    const empty = (() => Promise.resolve(new Response(JSON.stringify({ data: [] })))) as unknown as typeof fetch;
    expect(await loadOpenrouterCatalogue(empty)).toEqual({ models: DEFAULT_OPENROUTER_MODELS, failed: false });
    const some = (() => Promise.resolve(new Response(JSON.stringify({ data: [{ id: "z/b" }, { id: "a/c", name: "C" }] })))) as unknown as typeof fetch;
    expect((await loadOpenrouterCatalogue(some)).models).toEqual([
      { id: "a/c", name: "C" },
      { id: "z/b", name: "z/b" },
    ]);
  });

  it.each([
    [{ choices: [{ message: { content: "pong" } }] }, { ok: true }],
    [{ error: "x" }, { ok: false, error: "byok.test.unexpected_shape" }],
    [{ choices: [] }, { ok: false, error: "byok.test.no_choices" }],
  ])("a test reply %j", (reply, verdict) => expect(checkCompletion(reply)).toEqual(verdict));
});

describe("links", () => {
  it.each([
    ["javascript:alert(1)", null],
    [" JavaScript:alert(1)", null],
    ["data:text/html,x", null],
    ["#top", null],
    ["https://a.test/", "https://a.test/"],
  ])("%s", (href, url) => expect(sanitizeLink(href, undefined, " t ")?.url ?? null).toBe(url));

  it("choose by modifier first, then the preference", () => {
    expect(decideLinkAction({ alt: true, ctrl: true }, true)).toBe("external");
    expect(decideLinkAction({ ctrl: true }, true)).toBe("browse");
    expect(decideLinkAction({ shift: true }, true)).toBe("ask");
    expect(decideLinkAction({}, false)).toBe("browse");
  });
});

describe("release notes", () => {
  it("join an indented continuation to its item", () => {
    expect(parseReleaseNotes("## Fixed\n- a\n  b\n- c\n\n## Empty\n")).toEqual([{ title: "Fixed", items: ["a b", "c"] }]);
  });
});

describe("the update check", () => {
  afterEach(() => {
    delete globalThis.__ORVANE_IPC__;
    setUpdateClock();
  });
  it("is shared while it runs and answered from memory within 60 s", async () => {
    const fake = installFakeIpc(globalThis);
    let now = 0;
    setUpdateClock(() => now);
    fake.handle("update_check", { state: "up_to_date", current_version: "0.2.1" });
    await Promise.all([checkForUpdates(true), checkForUpdates(true)]);
    expect(fake.calls.filter((c) => c.cmd === "update_check")).toHaveLength(1);
    now = 59_000;
    await checkForUpdates();
    expect(fake.calls).toHaveLength(1);
    now = 61_000;
    await checkForUpdates();
    expect(fake.calls).toHaveLength(2);
    expect(updateResult()?.current_version).toBe("0.2.1");
  });
});

describe("saved provider keys as the Keys tab reads them", () => {
  const locked = { error: "keyring_unreadable", message: "keyring error: the keyring is locked (its password was not given)" };
  // [case, each provider's answer in turn (a value, or a thrown failure), what the tab shows, providers asked]
  type Answer = { value: unknown } | { fails: unknown };
  const cases: [string, Answer[], string[], number][] = [
    ["saved and not saved", [{ value: true }, { value: false }, { value: true }], ["configured", "absent", "configured"], 3],
    ["a keyring that could not be read: unreadable, and not asked again for the rest", [{ fails: locked }, { value: false }, { value: true }], ["unreadable", "unreadable", "unreadable"], 1],
    ["unreadable part of the way: what was read stands", [{ value: true }, { fails: locked }, { value: false }], ["configured", "unreadable", "unreadable"], 2],
    // Locked, and no dialog shown for the read (dismissed before): unreadable too, never "absent".
    ["a locked keyring", [{ fails: { error: "keyring_locked", message: "the keyring is locked" } }, { value: false }], ["unreadable", "unreadable"], 1],
    // Nothing can be kept without a keyring; the save's failure says why.
    ["no keyring at all", [{ fails: { error: "no_keyring", message: "keyring error: no D-Bus" } }, { value: false }], ["absent", "absent"], 2],
    // The code decides, never the words.
    ["a bare sentence that mentions a locked keyring", [{ fails: "the keyring is locked" }, { value: true }], ["absent", "configured"], 2],
    ["anything but true", [{ value: "true" }, { value: null }], ["absent", "absent"], 2],
  ];
  it.each(cases)("%s", async (_name, answers, want, asked) => {
    const ids = answers.map((_, i) => `p${i}`);
    const calls: string[] = [];
    const status = await readKeyStatus(ids, async (id) => {
      calls.push(id);
      const answer = answers[ids.indexOf(id)]!;
      if ("fails" in answer) throw answer.fails;
      return answer.value;
    });
    expect(ids.map((id) => status.get(id))).toEqual(want);
    expect(calls).toEqual(ids.slice(0, asked));
  });

  // "Read again" is the user's asking: only its first read may show the keyring's dialog again.
  it("passes the user's asking to the first read only", async () => {
    const seen: [string, boolean][] = [];
    await readKeyStatus(["a", "b", "c"], async (id, asked) => {
      seen.push([id, asked]);
      return false;
    }, true);
    expect(seen).toEqual([["a", true], ["b", false], ["c", false]]);
    seen.length = 0;
    await readKeyStatus(["a", "b"], async (id, asked) => {
      seen.push([id, asked]);
      return false;
    });
    expect(seen).toEqual([["a", false], ["b", false]]);
  });
});
