// Release manifests as the download cards meet them on loopback: a good one, a missing one (404), one
// that answers after the cards' 8 s limit, a damaged one and one without base_url. Hits are counted
// per path for the tests to read back.
import type { IncomingMessage, ServerResponse } from "node:http";

const hits = new Map<string, number>();

const GOOD = JSON.stringify({
  version: "1.4.2",
  base_url: "https://downloads.orvane.app/1.4.2/",
  date: "2026-11-30T08:00:00Z",
  assets: { "linux-deb": "/orvane_1.4.2_amd64.deb", "mac-dmg": "Orvane-1.4.2.dmg", blank: " " },
});

export function fakeReleases(path: string, _req: IncomingMessage, res: ServerResponse): boolean {
  if (path === "/release/_hits") {
    res.writeHead(200, { "Content-Type": "application/json" }).end(JSON.stringify(Object.fromEntries(hits)));
    return true;
  }
  if (!path.startsWith("/release/")) return false;
  hits.set(path, (hits.get(path) ?? 0) + 1);
  const json = (status: number, body: string) => res.writeHead(status, { "Content-Type": "application/json", "Cache-Control": "no-store" }).end(body);
  if (path.startsWith("/release/good")) json(200, GOOD);
  else if (path.startsWith("/release/bad")) json(200, '{"version": "1.0", "base_url": ');
  else if (path.startsWith("/release/nobase")) json(200, JSON.stringify({ version: "1.0", assets: {} }));
  else if (path.startsWith("/release/slow")) setTimeout(() => json(200, GOOD), 9500);
  else json(404, "{}");
  return true;
}
