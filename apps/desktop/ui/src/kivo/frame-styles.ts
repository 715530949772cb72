// The style sheet every themed frame relies on, installed once: copies of the app's own variables
// taken at the root (before any frame overrides them), the theme variables' defaults, and the rules
// that keep the app's own chrome inside a frame in the app's appearance.

export const CHROME_TOKENS_ID = "__orvane-chrome-tokens";

/**
 * The app's own variables a theme may override inside its frame. The first seventeen are the shared
 * names; the app's palette also goes by the older names after them, and a theme overrides both.
 */
export const APP_OWN_VARIABLES = [
  "--bg",
  "--surface-1",
  "--surface-2",
  "--text-primary",
  "--text-secondary",
  "--text-muted",
  "--accent",
  "--accent-bg",
  "--accent-text",
  "--border-subtle",
  "--border-default",
  "--font-caption",
  "--font-small",
  "--font-body",
  "--font-h2",
  "--font-h1",
  "--font-display",
  "--surface",
  "--border",
  "--text",
  "--text-dim",
  "--accent-default",
] as const;

/** What each theme variable is when no theme sets it: the app's own value of the same meaning. */
export const THEME_VARIABLE_DEFAULTS: Record<string, string> = {
  "--kivo-t-surface": "var(--bg)",
  "--kivo-t-surface-raised": "var(--surface-1, var(--surface-2))",
  "--kivo-t-ink": "var(--text-primary, var(--text))",
  "--kivo-t-ink-muted": "var(--text-secondary, var(--text-dim))",
  "--kivo-t-ink-faint": "var(--text-muted, var(--text-dim))",
  "--kivo-t-accent": "var(--accent, var(--accent-default))",
  "--kivo-t-accent-text": "var(--accent-text, var(--accent-default))",
  "--kivo-t-accent-ink": "#111111",
  "--kivo-t-accent-soft": "var(--accent-bg, rgba(255, 122, 61, 0.12))",
  "--kivo-t-accent-secondary": "var(--accent, var(--accent-default))",
  "--kivo-t-accent-secondary-text": "var(--accent-text, var(--accent-default))",
  "--kivo-t-border": "var(--border-subtle, var(--border))",
  "--kivo-t-border-strong": "var(--border-default, var(--border))",
  "--kivo-t-font-body": "var(--font-ui)",
  "--kivo-t-font-display": "var(--font-ui)",
  "--kivo-t-font-mono": "var(--font-mono)",
  "--kivo-t-weight-body": "400",
  "--kivo-t-weight-body-small": "400",
  "--kivo-t-weight-display": "600",
  "--kivo-t-tracking-display": "0em",
  "--kivo-t-label-case": "none",
  "--kivo-t-figures": "normal",
  "--kivo-t-radius": "8px",
  "--kivo-t-radius-sm": "6px",
  "--kivo-t-border-width": "1px",
  "--kivo-t-gap": "8px",
  "--kivo-t-pad": "12px",
  "--kivo-t-shadow": "none",
  "--kivo-t-backdrop": "none",
  "--kivo-t-duration": "0ms",
  "--kivo-t-duration-fast": "0ms",
  "--kivo-t-easing": "cubic-bezier(0.4, 0, 0.2, 1)",
  "--kivo-t-stagger": "0ms",
  "--kivo-t-stagger-max": "8",
  "--kivo-t-translate": "0px",
  "--kivo-t-entrance-scale": "1",
  "--kivo-t-press-scale": "1",
  "--kivo-t-hover-scale": "1",
  "--kivo-t-ramp": "none",
  "--kivo-t-halo-core": "transparent",
  "--kivo-t-halo-edge": "transparent",
  "--kivo-t-halo-ring": "transparent",
};

const ownName = (name: string) => `--orvane-own${name.slice(1)}`;
const declarations = (entries: [string, string][]) => entries.map(([k, v]) => `${k}: ${v};`).join(" ");

export function chromeTokensSheet(): string {
  const defaults = declarations(Object.entries(THEME_VARIABLE_DEFAULTS));
  return [
    `:root { ${declarations(APP_OWN_VARIABLES.map((n) => [ownName(n), `var(${n})`]))} --orvane-chrome-gutter: 10px; }`,
    `.orvane-service-frame { ${defaults} }`,
    // The app's chrome: its own variables back, theme variables at their defaults, the app's face.
    `.orvane-chrome { ${declarations(APP_OWN_VARIABLES.map((n) => [n, `var(${ownName(n)})`]))} ${defaults}` +
      ` font-family: var(--font-ui); font-weight: 400; font-variant-numeric: normal; text-transform: none; letter-spacing: normal; color: var(--text-primary, var(--text)); }`,
    // The app's text colours were measured against its own background only, so chrome brings it along.
    `[data-kivo-themed="service"] .orvane-chrome { background: var(--bg); border-radius: 6px; padding: 2px 6px; }`,
    `.orvane-chrome.orvane-chrome-strip, [data-kivo-themed="service"] .orvane-chrome.orvane-chrome-strip { padding-left: var(--orvane-chrome-gutter); padding-right: var(--orvane-chrome-gutter); }`,
  ].join("\n");
}

/** Installs the sheet in `doc` unless it is there already. */
export function installChromeTokens(doc: Document = document): void {
  if (doc.getElementById(CHROME_TOKENS_ID)) return;
  const style = doc.createElement("style");
  style.id = CHROME_TOKENS_ID;
  style.textContent = chromeTokensSheet();
  doc.head.appendChild(style);
}
