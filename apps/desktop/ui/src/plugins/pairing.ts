// One run of the pairing dialog: the scopes the user ticks, asking the plugin to show a code, the code
// the user types, and what each failure means for the next step. The dialog draws it; this keeps it.
import { createSignal } from "solid-js";
import type { TextKey, TextParams } from "../i18n/translate";
import { isObj } from "../lib/read";
import { pluginPairBegin, pluginPairComplete } from "../runtime/api";
import { applyPluginSummary, presenceMark } from "./store";
import { offeredScopes, pairingCodeInput, readPluginError, readPluginSummary, startsChecked, type PluginSummary } from "./rules";

export const DEFAULT_EXPIRES_S = 120;
export const DEFAULT_RETRY_MS = 60_000;

export type PairingStep = "scopes" | "code" | "done";

/** A failure as the dialog shows it: a text of ours (with the core's own words as details), or the plugin's. */
export type PairingNotice =
  | { key: TextKey; params?: TextParams; detail?: string }
  | { plain: string };

// Core failures that have a sentence of ours in both languages; the core's English goes under Details.
const OWN_SENTENCES: Partial<Record<string, TextKey>> = {
  unreachable: "plugins.error.unreachable",
  not_running: "plugins.error.not_running",
  unknown_plugin: "plugins.error.not_running",
  storage: "plugins.error.storage",
  no_keyring: "plugins.error.no_keyring",
  contract: "plugins.error.contract",
  unsupported_protocol: "plugins.error.unsupported_protocol",
  invalid_params: "plugins.error.invalid_params",
  pairing: "plugins.error.pairing",
  forbidden: "plugins.error.forbidden",
};

// The core answers a pairing it no longer holds (expired, or replaced) in English, under "pairing".
const PAIRING_GONE = /expired|no such pairing/i;

export function createPairing(plugin: PluginSummary, clock: () => number = Date.now) {
  const app = plugin.name;
  const offered = offeredScopes(plugin);
  const [checked, setChecked] = createSignal<ReadonlySet<string>>(new Set(offered.filter((s) => startsChecked(s, plugin))));
  const [step, setStep] = createSignal<PairingStep>("scopes");
  const [busy, setBusy] = createSignal(false);
  const [pairingId, setPairingId] = createSignal("");
  const [requested, setRequested] = createSignal<string[]>([]);
  const [expiresAt, setExpiresAt] = createSignal(0);
  const [burnt, setBurnt] = createSignal(false);
  const [code, setCodeValue] = createSignal("");
  const [waitUntil, setWaitUntil] = createSignal(0);
  const [notice, setNotice] = createSignal<PairingNotice | null>(null);
  const [now, setNow] = createSignal(clock());
  const [result, setResult] = createSignal<PluginSummary | undefined>(undefined);

  const secondsUntil = (at: number) => Math.max(0, Math.ceil((at - now()) / 1000));
  const waitSeconds = () => secondsUntil(waitUntil());
  const waiting = () => waitSeconds() > 0;
  const expiresIn = () => secondsUntil(expiresAt());
  const expired = () => step() === "code" && (burnt() || expiresIn() === 0);
  const canRequest = () => !busy() && !waiting();
  const canConnect = () => step() === "code" && !busy() && !waiting() && !expired() && code().length === 6;

  function toggle(scope: string, on: boolean): void {
    setChecked((s) => {
      const next = new Set(s);
      if (on) next.add(scope);
      else next.delete(scope);
      return next;
    });
  }

  function setCode(text: string): string {
    const digits = pairingCodeInput(text);
    setCodeValue(digits);
    return digits;
  }

  function fail(err: unknown): void {
    const e = readPluginError(err);
    switch (e.code) {
      case "code_invalid":
        if (e.attemptsLeft === 0) {
          setBurnt(true);
          setNotice({ key: "plugins.pair.burnt", params: { app } });
        } else if (e.attemptsLeft !== undefined) {
          setNotice({ key: "plugins.pair.wrong_code", params: { n: e.attemptsLeft } });
        } else {
          setNotice({ key: "plugins.pair.wrong_code_plain" });
        }
        return;
      case "rate_limited":
        setWaitUntil(clock() + (e.retryAfterMs ?? DEFAULT_RETRY_MS));
        setNow(clock());
        setNotice(null);
        return;
      case "pairing_expired":
        setBurnt(true);
        setNotice(null);
        return;
      case "pairing_in_progress":
        setNotice({ key: "plugins.pair.in_progress", params: { app } });
        return;
      case "pairing_disabled":
        setNotice({ key: "plugins.pair.disabled", params: { app } });
        return;
    }
    if (e.code === "pairing" && step() === "code" && PAIRING_GONE.test(e.message)) {
      setBurnt(true);
      setNotice(null);
      return;
    }
    const own = e.code ? OWN_SENTENCES[e.code] : undefined;
    if (own) setNotice({ key: own, params: { app }, detail: e.message });
    else setNotice(e.message.trim() !== "" ? { plain: e.message } : { key: "plugins.pair.failed" });
  }

  /** Asks the plugin to show a code for the ticked scopes, in the order they are offered. */
  async function request(): Promise<void> {
    if (!canRequest()) return;
    const scopes = offered.filter((s) => checked().has(s));
    if (scopes.length === 0) {
      setNotice({ key: "plugins.pair.no_scope" });
      return;
    }
    setBusy(true);
    setNotice(null);
    try {
      const reply = await pluginPairBegin(plugin.id, scopes);
      const id = isObj(reply) && typeof reply.pairingId === "string" ? reply.pairingId : "";
      if (id === "") throw { error: "contract", message: "the pairing answer has no pairing id" };
      const seconds = isObj(reply) && typeof reply.expiresIn === "number" && reply.expiresIn > 0 ? reply.expiresIn : DEFAULT_EXPIRES_S;
      setPairingId(id);
      setRequested(scopes);
      setExpiresAt(clock() + seconds * 1000);
      setNow(clock());
      setBurnt(false);
      setCodeValue("");
      setStep("code");
    } catch (err) {
      fail(err);
    } finally {
      setBusy(false);
    }
  }

  /** Sends the typed code; a wrong one empties the field. */
  async function connect(): Promise<void> {
    if (!canConnect()) return;
    setBusy(true);
    setNotice(null);
    // The plugin may connect, and say so, before this answer arrives: that news is newer.
    const mark = presenceMark();
    try {
      const reply = await pluginPairComplete(plugin.id, pairingId(), code(), requested());
      const summary = readPluginSummary(reply);
      if (summary) applyPluginSummary(summary, mark);
      setResult(summary ?? plugin);
      setStep("done");
    } catch (err) {
      setCodeValue("");
      fail(err);
    } finally {
      setBusy(false);
    }
  }

  return {
    app,
    offered,
    checked,
    toggle,
    step,
    busy,
    code,
    setCode,
    notice,
    waiting,
    waitSeconds,
    expiresIn,
    expired,
    canRequest,
    canConnect,
    request,
    connect,
    result,
    /** Moves the clock on; the dialog calls it once a second while it is open. */
    tick: () => setNow(clock()),
  };
}

export type Pairing = ReturnType<typeof createPairing>;
