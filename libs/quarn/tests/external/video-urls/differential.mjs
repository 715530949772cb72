// The video-address rules against two published parsers on real address forms. Every address where
// our answer differs from a parser's must be listed in EXPECTED with the reason; a listed difference
// that no longer shows is an error too, so the list stays true.
// Usage: node differential.mjs <video_url_probe binary>
import { spawnSync } from "node:child_process";
import getVideoId from "get-video-id";
import urlParser from "js-video-url-parser";

const ADDRESSES = [
  "https://www.youtube.com/watch?v=dQw4w9WgXcQ",
  "https://www.youtube.com/watch?v=dQw4w9WgXcQ&t=42s",
  "https://youtu.be/dQw4w9WgXcQ",
  "https://youtu.be/dQw4w9WgXcQ?t=42",
  "https://youtu.be/dQw4w9WgXcQ?si=AbCdEfGh12345678",
  "https://m.youtube.com/watch?v=dQw4w9WgXcQ",
  "https://music.youtube.com/watch?v=dQw4w9WgXcQ&list=RDAMVMdQw4w9WgXcQ",
  "https://www.youtube.com/shorts/dQw4w9WgXcQ",
  "https://youtube.com/shorts/dQw4w9WgXcQ?feature=share",
  "https://www.youtube.com/embed/dQw4w9WgXcQ",
  "https://www.youtube-nocookie.com/embed/dQw4w9WgXcQ?start=10",
  "https://www.youtube.com/live/dQw4w9WgXcQ",
  "https://www.youtube.com/v/dQw4w9WgXcQ",
  "https://www.youtube.com/watch?feature=player_embedded&v=dQw4w9WgXcQ",
  "https://www.youtube.com/channel/UCuAXFkgsw1L7xaCfnd5JJOw",
  "https://www.youtube.com/playlist?list=PL590L5WQmH8fJ54F369BLDSqIwcs-TCfs",
  "https://www.youtube.com/watch?v=short",
  "https://vimeo.com/76979871",
  "https://vimeo.com/76979871#t=30s",
  "https://player.vimeo.com/video/76979871",
  "https://player.vimeo.com/video/76979871?h=8272103f6e",
  "https://vimeo.com/channels/staffpicks/76979871",
  "https://vimeo.com/user12345",
  "https://www.dailymotion.com/video/x7tgad0",
  "https://dai.ly/x7tgad0",
  "https://www.dailymotion.com/embed/video/x7tgad0",
  "https://www.twitch.tv/videos/1234567890",
  "https://www.twitch.tv/videos/1234567890?t=1h2m3s",
  "https://m.twitch.tv/videos/1234567890",
  "https://www.twitch.tv/somechannel",
  "https://www.twitch.tv/directory",
  "https://clips.twitch.tv/SomeClipSlug",
  "https://example.com/watch?v=dQw4w9WgXcQ",
];

// Reasons, by address and parser ("get-video-id" or "js-video-url-parser").
const NO_TWITCH = "it does not know Twitch";
const YOUTUBE_PATHS = "it knows no such YouTube path; ours takes the id after embed, shorts, live and v";
const EXPECTED = {
  "https://www.youtube.com/shorts/dQw4w9WgXcQ": { "js-video-url-parser": YOUTUBE_PATHS },
  "https://youtube.com/shorts/dQw4w9WgXcQ?feature=share": { "js-video-url-parser": YOUTUBE_PATHS },
  "https://www.youtube-nocookie.com/embed/dQw4w9WgXcQ?start=10": { "js-video-url-parser": "it does not know the privacy-enhanced host" },
  "https://www.youtube.com/live/dQw4w9WgXcQ": { "js-video-url-parser": YOUTUBE_PATHS },
  "https://www.youtube.com/watch?v=short": { "get-video-id": "it does not check the id; a YouTube id is exactly 11 letters, digits, - or _" },
  "https://www.dailymotion.com/embed/video/x7tgad0": {
    "get-video-id": "ours reads only /video/<id> on the main site; the embed path is the provider's player, not a page",
    "js-video-url-parser": "ours reads only /video/<id> on the main site; the embed path is the provider's player, not a page",
  },
  "https://www.twitch.tv/videos/1234567890": { "get-video-id": NO_TWITCH },
  "https://www.twitch.tv/videos/1234567890?t=1h2m3s": { "get-video-id": NO_TWITCH },
  "https://m.twitch.tv/videos/1234567890": { "get-video-id": NO_TWITCH },
  "https://www.twitch.tv/somechannel": { "get-video-id": NO_TWITCH },
  "https://www.twitch.tv/directory": { "js-video-url-parser": "the directory is a reserved path of the site, not a channel" },
  "https://clips.twitch.tv/SomeClipSlug": { "js-video-url-parser": "clips are not a form the Mini TV plays" },
};

function ours(binary) {
  const run = spawnSync(binary, [], { input: ADDRESSES.join("\n") + "\n", encoding: "utf8" });
  if (run.status !== 0) throw new Error(`${binary} failed: ${run.stderr}`);
  const answers = new Map();
  for (const line of run.stdout.trim().split("\n")) {
    const a = JSON.parse(line);
    answers.set(a.url, a.provider ? `${a.provider}:${a.id}` : null);
  }
  return answers;
}

// Both parsers' answers in our form: provider slug and id, twitch past broadcasts apart.
function fromGetVideoId(address) {
  const r = getVideoId(address);
  return r && r.id && r.service ? `${r.service}:${r.id}` : null;
}
function fromUrlParser(address) {
  const r = urlParser.parse(address);
  if (!r) return null;
  if (r.provider === "twitch") {
    if (r.mediaType === "video" && /^v\d+$/.test(r.id ?? "")) return `twitch_vod:${r.id.slice(1)}`;
    if (r.mediaType === "stream" && r.channel) return `twitch:${r.channel.toLowerCase()}`;
    return `twitch-${r.mediaType}:${r.id ?? r.channel}`;
  }
  // A channel or playlist page names no one video.
  return r.id && r.mediaType === "video" ? `${r.provider}:${r.id}` : null;
}

const binary = process.argv[2];
if (!binary) throw new Error("usage: node differential.mjs <video_url_probe>");
const mine = ours(binary);
const problems = [];
const rows = [];
for (const address of ADDRESSES) {
  const our = mine.get(address) ?? null;
  for (const [name, theirs] of [["get-video-id", fromGetVideoId(address)], ["js-video-url-parser", fromUrlParser(address)]]) {
    const reason = EXPECTED[address]?.[name];
    if (our === theirs) {
      if (reason) problems.push(`${address}: ${name} now agrees (${our}); remove its expected difference`);
      continue;
    }
    rows.push(`${address}\n    ours ${our ?? "none"}, ${name} ${theirs ?? "none"}${reason ? ` — ${reason}` : ""}`);
    if (!reason) problems.push(`${address}: ours ${our ?? "none"}, ${name} ${theirs ?? "none"}, and no reason is listed`);
  }
}
console.log(`${ADDRESSES.length} addresses, ${rows.length} differences:\n${rows.join("\n")}`);
if (problems.length > 0) {
  console.error(`\n${problems.length} problems:\n${problems.join("\n")}`);
  process.exit(1);
}
