import { describe, expect, it, vi } from "vitest";
import { pickSystemVoice, safetyTimeoutMs } from "../../src/speech/speech";

describe("speech", () => {
  it("bounds the speaking flag's safety timeout to 8 s .. 3 min at 90 ms a character", () => {
    for (const [length, ms] of [[10, 8000], [100, 9000], [2000, 180_000], [5000, 180_000]] as const) {
      expect(safetyTimeoutMs("x".repeat(length)), String(length)).toBe(ms);
    }
  });

  it("falls back to an English engine voice where none speaks the language, and says so once", () => {
    const voice = (name: string, lang: string) => ({ name, lang, voiceURI: `flite:${name}`, default: false, localService: true }) as SpeechSynthesisVoice;
    const flite = [voice("kal", "en-US"), voice("slt", "en-US")];
    const withSpanish = [...flite, voice("elvira", "es-ES")];
    const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    const cases = [
      { voices: withSpanish, lang: "es-ES", asked: undefined, expected: null },
      { voices: withSpanish, lang: "es-MX", asked: undefined, expected: null },
      { voices: flite, lang: "en-US", asked: undefined, expected: null },
      { voices: withSpanish, lang: "es-ES", asked: "flite:slt", expected: "slt" },
      { voices: withSpanish, lang: "es-ES", asked: "slt", expected: "slt" },
      { voices: [], lang: "es-ES", asked: undefined, expected: null },
      { voices: flite, lang: "es-ES", asked: undefined, expected: "kal" },
      { voices: flite, lang: "es-ES", asked: "nobody", expected: "kal" },
    ];
    for (const c of cases) expect(pickSystemVoice(c.voices, c.lang, c.asked)?.name ?? null, JSON.stringify(c)).toBe(c.expected);
    expect(warn).toHaveBeenCalledTimes(1);
    expect(String(warn.mock.calls[0]![0])).toContain("no es-ES voice is installed");
    warn.mockRestore();
  });
});
