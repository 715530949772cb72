// Build-time settings of the UI (VITE_ORVANE_* variables at build time), else the maker's hosts: HTTPS
// hosts under the maker's domain, the only ones the shell's page policy lets the pages reach.
const env = import.meta.env as Record<string, string | undefined>;

function base(value: string | undefined, fallback: string): string {
  return (value && value.trim() !== "" ? value.trim() : fallback).replace(/\/+$/, "");
}

/** The maker's hosted gateway: speech, providers, translation, actions, page reading. */
export const GATEWAY_URL = base(env.VITE_ORVANE_GATEWAY_URL, "https://gateway.orvane.app");
/** Base of the KIVO service documents the data views read directly. */
export const KIVO_BASE_URL = base(env.VITE_ORVANE_KIVO_BASE_URL, "https://kivo.orvane.app");
/** The landing site whose home page is rendered on a first start. */
export const LANDING_URL = base(env.VITE_ORVANE_LANDING_URL, "https://www.orvane.app");
