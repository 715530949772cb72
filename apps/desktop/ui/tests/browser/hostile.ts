// HTML that tries to run code in the main window (tests/fixtures/hostile-html.json, which the
// desktop test under Xvfb reads too): each vector that ever runs pushes its name to window.__ran.
import hostile from "../fixtures/hostile-html.json";

export const HOSTILE_LINKS: readonly { name: string; label: string; html: string }[] = hostile.links;

export const HOSTILE_HTML = [...hostile.links, ...hostile.vectors].map((v) => `<p>${v.html}</p>`).join("\n") + hostile.unclosed;
