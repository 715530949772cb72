// What the core can tell about the user's sign-in on each streaming service, read strictly: an
// answer that is not exactly what its evidence implies makes the whole probe unavailable, so an
// uncertain state is never shown as a certain one.
import { isObj } from "../lib/read";
import { browserSessionProbe } from "../runtime/api";
import { describeError } from "../runtime/capability";
import { isUnknownCommand } from "../runtime/errors";

export type Evidence = "known_auth_cookie" | "no_data" | "data_records_only" | "unsupported_platform" | "lookup_failed";
const IMPLIES: Record<Evidence, { hasData: boolean | null; signedIn: boolean | null }> = {
  known_auth_cookie: { hasData: true, signedIn: true },
  no_data: { hasData: false, signedIn: false },
  data_records_only: { hasData: true, signedIn: null },
  unsupported_platform: { hasData: null, signedIn: null },
  lookup_failed: { hasData: null, signedIn: null },
};

export interface DomainProbe {
  domain: string;
  hasData: boolean | null;
  signedIn: boolean | null;
  evidence: Evidence;
  dataTypes: string[];
  authCookieKnown: boolean;
}
export type SessionResult =
  | { available: true; byDomain: Map<string, DomainProbe> }
  | { available: false; reason: string };

export type SignInState = "no-information" | "not-probed" | "signed-in" | "signed-out" | "seen-cannot-tell" | "cannot-check";

const domainKey = (d: string) => d.trim().toLowerCase().replace(/^www\./, "");
const pick = (o: Record<string, unknown>, snake: string, camel: string) => (snake in o ? o[snake] : o[camel]);
const boolOrNull = (v: unknown): v is boolean | null => v === null || typeof v === "boolean";

/** Checks the core's answer; a refusal names what was wrong. */
export function readSessionAnswer(answer: unknown): SessionResult {
  const list = Array.isArray(answer) ? answer : isObj(answer) ? answer.probes : undefined;
  if (!Array.isArray(list)) return { available: false, reason: "the answer carries no `probes` list" };
  const byDomain = new Map<string, DomainProbe>();
  for (const raw of list) {
    if (!raw || typeof raw !== "object") return { available: false, reason: "a probe is not an object" };
    const o = raw as Record<string, unknown>;
    const domain = typeof o.domain === "string" ? domainKey(o.domain) : "";
    if (!domain) return { available: false, reason: "a probe has no domain" };
    const evidence = o.evidence as Evidence;
    if (typeof evidence !== "string" || !(evidence in IMPLIES)) return { available: false, reason: `${domain}: unknown evidence` };
    const hasData = pick(o, "has_data", "hasData");
    const signedIn = pick(o, "signed_in", "signedIn");
    if (!boolOrNull(hasData) || !boolOrNull(signedIn)) {
      return { available: false, reason: `${domain}: a state the program cannot read must arrive as null, never as a word` };
    }
    if (hasData !== IMPLIES[evidence].hasData || signedIn !== IMPLIES[evidence].signedIn) {
      return { available: false, reason: `${domain}: ${evidence} does not match the states it came with` };
    }
    const dataTypes = pick(o, "data_types", "dataTypes");
    if (!Array.isArray(dataTypes) || !dataTypes.every((d) => typeof d === "string")) {
      return { available: false, reason: `${domain}: data types are not a list of names` };
    }
    const probe: DomainProbe = { domain, hasData, signedIn, evidence, dataTypes, authCookieKnown: pick(o, "auth_cookie_known", "authCookieKnown") === true };
    const earlier = byDomain.get(domain);
    if (earlier && (earlier.evidence !== probe.evidence || earlier.signedIn !== probe.signedIn || earlier.hasData !== probe.hasData)) {
      return { available: false, reason: `${domain} was reported twice with different verdicts` };
    }
    byDomain.set(domain, probe);
  }
  return { available: true, byDomain };
}

export function signInState(result: SessionResult | null, domain: string): SignInState {
  if (!result || !result.available) return "no-information";
  const probe = result.byDomain.get(domainKey(domain));
  if (!probe) return "not-probed";
  switch (probe.evidence) {
    case "known_auth_cookie": return "signed-in";
    case "no_data": return "signed-out";
    case "data_records_only": return probe.authCookieKnown ? "seen-cannot-tell" : "cannot-check";
    default: return "no-information";
  }
}

export type SignInTone = "known" | "none" | "uncertain";

/** How sure the shown state is: signed in is known, signed out is none, anything else uncertain. */
export function signInTone(state: SignInState): SignInTone {
  return state === "signed-in" ? "known" : state === "signed-out" ? "none" : "uncertain";
}
export const TONE_COLOURS: Record<SignInTone, string> = { known: "#3DDC84", none: "var(--text-dim)", uncertain: "#FFB020" };

export async function probeSessions(domains: string[]): Promise<SessionResult> {
  try {
    return readSessionAnswer(await browserSessionProbe(domains));
  } catch (err) {
    if (isUnknownCommand(err)) {
      return { available: false, reason: "`browser_session_probe` is not registered in this build, so Orvane has no way to report sign-in state." };
    }
    return { available: false, reason: `\`browser_session_probe\` could not be read: ${describeError(err)}` };
  }
}
