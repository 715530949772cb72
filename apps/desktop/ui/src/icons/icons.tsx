import { For } from "solid-js";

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
  plus: "M12 5v14M5 12h14",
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
  check: "M5 12.5l4.5 4.5L19 7.5",
  passed: "M12 3a9 9 0 1 0 0 18a9 9 0 1 0 0-18zM8 12.5l2.8 2.8L16.5 9.5",
  failed: "M12 3a9 9 0 1 0 0 18a9 9 0 1 0 0-18zM9 9l6 6M15 9l-6 6",
  pending: "M19.52 14.74A8 8 0 0 1 14.74 19.52M9.26 19.52A8 8 0 0 1 4.48 14.74M4.48 9.26A8 8 0 0 1 9.26 4.48M14.74 4.48A8 8 0 0 1 19.52 9.26",
  running: "M7 3h10M7 21h10M8 3v3l4 6l-4 6v3M16 3v3l-4 6l4 6v3",
  spinner: "M12 3a9 9 0 1 0 9 9",
  skipped: "M4 12h11M11 7l5 5l-5 5M20 5v14",
  dot: "M12 8a4 4 0 1 0 0 8a4 4 0 1 0 0-8z",
  warning: "M12 4l9 16H3zM12 10v4M12 17h.01",
  exchange: "M4 8h14M14 4l4 4l-4 4M20 16H6M10 12l-4 4l4 4",
  bolt: "M13 3L5 14h6l-1 7l8-11h-6z",
  timer: "M12 8a6.5 6.5 0 1 0 0 13a6.5 6.5 0 1 0 0-13zM12 11v3.5l2 1.5M10 3h4M12 3v2",
  image: "M6.5 5h11a2.5 2.5 0 0 1 2.5 2.5v9a2.5 2.5 0 0 1-2.5 2.5h-11a2.5 2.5 0 0 1-2.5-2.5v-9a2.5 2.5 0 0 1 2.5-2.5zM4 16l4.5-4.5l4 4l2.5-2.5l4 4M15.5 9h.01",
  eye: "M2.5 12s3.5-6.5 9.5-6.5s9.5 6.5 9.5 6.5s-3.5 6.5-9.5 6.5S2.5 12 2.5 12zM12 9a3 3 0 1 0 0 6a3 3 0 1 0 0-6z",
  eyeOff: "M2.5 12s3.5-6.5 9.5-6.5s9.5 6.5 9.5 6.5s-3.5 6.5-9.5 6.5S2.5 12 2.5 12zM12 9a3 3 0 1 0 0 6a3 3 0 1 0 0-6zM4 4l16 16",
  card: "M4 7.5a2.5 2.5 0 0 1 2.5-2.5H17v4M4 7.5v9A2.5 2.5 0 0 0 6.5 19H20V9H6.5A1.5 1.5 0 0 1 4 7.5zM16 14h.01",
  mail: "M3 9.5l9-6.5l9 6.5V19H3zM3 9.5l9 6l9-6",
  news: "M4 5h13v14H6a2 2 0 0 1-2-2zM17 9h3v8a2 2 0 0 1-2 2h-1M7 9h7M7 12.5h7M7 16h4",
  box: "M4 8l8-4l8 4v8l-8 4l-8-4zM4 8l8 4l8-4M12 12v8",
  calendar: "M4 6h16v14H4zM4 10h16M8 3v4M16 3v4",
  chevronLeft: "M15 6l-6 6l6 6",
  chevronRight: "M9 6l6 6l-6 6",
  chevronDown: "M6 9l6 6l6-6",
  arrowUp: "M12 19V5M6 11l6-6l6 6",
  arrowDown: "M12 5v14M6 13l6 6l6-6",
  shuffle: "M3 7h4l10 10h4M3 17h4l3-3M14 10l3-3h4M18 4l3 3l-3 3M18 14l3 3l-3 3",
  repeat: "M4 11V9a2 2 0 0 1 2-2h13M16 4l3 3l-3 3M20 13v2a2 2 0 0 1-2 2H5M8 20l-3-3l3-3",
  repeatOne: "M4 11V9a2 2 0 0 1 2-2h13M16 4l3 3l-3 3M20 13v2a2 2 0 0 1-2 2H5M8 20l-3-3l3-3M11 10.5l1.2-.8v4.8",
  playPause: "M3 5l8 7l-8 7zM14 5h2.5v14H14zM19 5h2.5v14H19z",
  more: "M6 12h.01M12 12h.01M18 12h.01",
  layout: "M4 4h6.5v6.5H4zM13.5 4H20v6.5h-6.5zM4 13.5h6.5V20H4zM13.5 13.5H20V20h-6.5z",
  popIn: "M20 4v9a3 3 0 0 1-3 3H6M10 12l-4 4l4 4",
  checked: "M7.5 5h9a2.5 2.5 0 0 1 2.5 2.5v9a2.5 2.5 0 0 1-2.5 2.5h-9a2.5 2.5 0 0 1-2.5-2.5v-9a2.5 2.5 0 0 1 2.5-2.5zM8.5 12l2.5 2.5l4.5-5",
  unchecked: "M7.5 5h9a2.5 2.5 0 0 1 2.5 2.5v9a2.5 2.5 0 0 1-2.5 2.5h-9a2.5 2.5 0 0 1-2.5-2.5v-9a2.5 2.5 0 0 1 2.5-2.5z",
} as const;

// Shapes drawn solid rather than as lines.
const FILLED = new Set<IconName>(["prev", "next", "play", "pause", "stop", "dot", "playPause"]);
// Shapes made of dots, drawn with a thicker pen.
const DOTTED = new Set<IconName>(["grip", "loading", "more"]);

export type IconName = keyof typeof PATHS;

export function Icon(props: { name: IconName; size?: number; filled?: boolean }) {
  return (
    <svg class="orvane-icon" data-icon={props.name} viewBox="0 0 24 24" width={props.size ?? 18} height={props.size ?? 18} aria-hidden="true"
      fill={props.filled || FILLED.has(props.name) ? "currentColor" : "none"} stroke="currentColor"
      stroke-width={DOTTED.has(props.name) ? 3.2 : 1.8} stroke-linecap="round" stroke-linejoin="round">
      <path d={PATHS[props.name]} />
    </svg>
  );
}

// The mark of a run's or a step's state, in the state's colour (tests.css, styles.css).
export function StatusMark(props: { status: string; size?: number }) {
  const name = (): IconName => (props.status in STATUS_ICONS ? STATUS_ICONS[props.status as keyof typeof STATUS_ICONS] : "pending");
  return (
    <span class="orvane-status-mark" data-status={props.status} aria-hidden="true">
      <Icon name={name()} size={props.size ?? 14} />
    </span>
  );
}

const STATUS_ICONS = {
  pending: "pending", running: "running", paused: "pause", passed: "passed", failed: "failed", stopped: "stop", skipped: "skipped",
} as const satisfies Record<string, IconName>;

// A text whose mark is part of it ("▶ Play", "← Back", "Open Settings → Services"): the mark is drawn
// from the set and the words stay text. The control keeps the whole text as its name (aria-label).
const TEXT_MARKS: Record<string, IconName> = { "▶": "play", "←": "back", "→": "chevronRight", "↑": "arrowUp", "↓": "arrowDown" };

export function IconText(props: { text: string; size?: number }) {
  return (
    <span class="orvane-icon-text">
      <For each={props.text.split(/\s*([▶←→↑↓])\s*/u).filter((part) => part !== "")}>
        {(part) => (part in TEXT_MARKS ? <Icon name={TEXT_MARKS[part]} size={props.size ?? 13} /> : <span>{part}</span>)}
      </For>
    </span>
  );
}
