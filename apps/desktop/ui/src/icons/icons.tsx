// The UI's control icons, drawn in the current text colour as inline SVG: no system font carries
// them for sure, and a missing glyph would show as an empty box.
const PATHS = {
  menu: "M4 6h16M4 12h16M4 18h16",
  bell: "M6 16V11a6 6 0 0 1 12 0v5l2 2H4zM10 20a2 2 0 0 0 4 0",
  sun: "M12 8a4 4 0 1 0 0 8a4 4 0 1 0 0-8zM12 2v2M12 20v2M4.9 4.9l1.4 1.4M17.7 17.7l1.4 1.4M2 12h2M20 12h2M4.9 19.1l1.4-1.4M17.7 6.3l1.4-1.4",
  moon: "M20 14.5A8 8 0 1 1 9.5 4a6.5 6.5 0 0 0 10.5 10.5z",
  gauge: "M4 18a8 8 0 1 1 16 0M12 18l4-6M8 10h.01M12 8h.01M16 10h.01",
  cart: "M3 4h2l2.5 11h10.5l2-8H6.5M9 20a1 1 0 1 0 0-2a1 1 0 0 0 0 2zM17 20a1 1 0 1 0 0-2a1 1 0 0 0 0 2z",
  help: "M12 3a9 9 0 1 0 0 18a9 9 0 1 0 0-18zM9.5 9.5a2.5 2.5 0 1 1 3.5 2.3c-.6.3-1 .8-1 1.5v.7M12 17h.01",
  prev: "M6 5v14M19 5l-10 7l10 7z",
  next: "M18 5v14M5 5l10 7l-10 7z",
  play: "M7 4.5l12 7.5l-12 7.5z",
  pause: "M7 5h3.5v14H7zM13.5 5H17v14h-3.5z",
  back10: "M4 12a8 8 0 1 0 2.4-5.7M4 4v4h4M10 10v5M13 10h2v5h-2z",
  forward10: "M20 12a8 8 0 1 1-2.4-5.7M20 4v4h-4M10 10v5M13 10h2v5h-2z",
  note: "M9 18V5l10-2v13M9 18a3 3 0 1 1-3-3a3 3 0 0 1 3 3zM19 16a3 3 0 1 1-3-3a3 3 0 0 1 3 3z",
  info: "M12 3a9 9 0 1 0 0 18a9 9 0 1 0 0-18zM12 11v6M12 7.5h.01",
  grip: "M9 6h.01M15 6h.01M9 12h.01M15 12h.01M9 18h.01M15 18h.01",
  close: "M6 6l12 12M18 6L6 18",
  clear: "M4 12a8 8 0 1 0 2.4-5.7M4 4v4h4",
  reload: "M20 12a8 8 0 1 1-2.4-5.7M20 4v4h-4",
  back: "M19 12H5M11 6l-6 6l6 6",
  forward: "M5 12h14M13 6l6 6l-6 6",
  search: "M11 4a7 7 0 1 0 0 14a7 7 0 1 0 0-14zM16 16l4 4",
  minimize: "M5 12h14",
  restore: "M5 5h14v14H5z",
  expand: "M14 4h6v6M10 20H4v-6M20 4l-7 7M4 20l7-7",
  collapse: "M20 4l-6 6M14 5v5h5M4 20l6-6M10 19v-5H5",
  toSidebar: "M20 12H9M13 8l-4 4l4 4M4 4v16",
  devtools: "M8 8l-4 4l4 4M16 8l4 4l-4 4M14 5l-4 14",
  loading: "M6 12h.01M12 12h.01M18 12h.01",
  star: "M12 3.5l2.6 5.3 5.9.9-4.3 4.1 1 5.8-5.2-2.7-5.2 2.7 1-5.8-4.3-4.1 5.9-.9z",
  speaker: "M4 9h4l5-4v14l-5-4H4zM16.5 8.5a5 5 0 0 1 0 7M19 6a8.5 8.5 0 0 1 0 12",
  stop: "M7 7h10v10H7z",
  hideSide: "M4 12h11M11 8l4 4l-4 4M20 4v16",
  sparkle: "M12 3l1.8 5.2L19 10l-5.2 1.8L12 17l-1.8-5.2L5 10l5.2-1.8zM18.5 15.5l.7 1.8 1.8.7-1.8.7-.7 1.8-.7-1.8-1.8-.7 1.8-.7z",
  gear: "M12 9a3 3 0 1 0 0 6a3 3 0 1 0 0-6zM19.4 13a7.5 7.5 0 0 0 0-2l2-1.6-2-3.4-2.4 1a7.5 7.5 0 0 0-1.7-1L15 3.5h-4l-.4 2.5a7.5 7.5 0 0 0-1.7 1l-2.4-1-2 3.4 2 1.6a7.5 7.5 0 0 0 0 2l-2 1.6 2 3.4 2.4-1a7.5 7.5 0 0 0 1.7 1l.4 2.5h4l.4-2.5a7.5 7.5 0 0 0 1.7-1l2.4 1 2-3.4z",
} as const;

// Shapes drawn solid rather than as lines.
const FILLED = new Set<IconName>(["prev", "next", "play", "pause", "stop"]);

export type IconName = keyof typeof PATHS;

export function Icon(props: { name: IconName; size?: number; filled?: boolean }) {
  return (
    <svg class="orvane-icon" data-icon={props.name} viewBox="0 0 24 24" width={props.size ?? 18} height={props.size ?? 18} aria-hidden="true"
      fill={props.filled || FILLED.has(props.name) ? "currentColor" : "none"} stroke="currentColor"
      stroke-width={props.name === "grip" || props.name === "loading" ? 3.2 : 1.8} stroke-linecap="round" stroke-linejoin="round">
      <path d={PATHS[props.name]} />
    </svg>
  );
}
