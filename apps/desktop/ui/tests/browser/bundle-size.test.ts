import { existsSync, readdirSync, readFileSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { expect, it } from "vitest";

const dist = resolve(dirname(fileURLToPath(import.meta.url)), "../../dist");
// What the main page loads before it can draw, and what it fetches only when a feature is opened
// (the document writer, video players, the data views, settings and the DevTools drawer): the second
// must not grow the first.
const startBudget = 1_000_000;
const onDemandBudget = 1_600_000;

function files(dir: string): string[] {
  return readdirSync(dir, { withFileTypes: true }).flatMap((e) =>
    e.isDirectory() ? files(join(dir, e.name)) : [join(dir, e.name)],
  );
}

// Bytes before compression, fonts excluded: font files and their @font-face rules.
function fileBytes(file: string): number {
  const data = readFileSync(file);
  if (!file.endsWith(".css")) return data.length;
  const fontRules = data.toString("utf8").match(/@font-face\{[^}]*\}/g) ?? [];
  return data.length - fontRules.reduce((sum, rule) => sum + Buffer.byteLength(rule), 0);
}

// The main page, the scripts and styles it names, and every module those import statically.
function startFiles(): Set<string> {
  const html = join(dist, "index.html");
  const found = new Set<string>([html]);
  const pending: string[] = [];
  const page = readFileSync(html, "utf8");
  for (const m of page.matchAll(/<(?:script|link)\b[^>]*?(?:src|href)="\/(assets\/[^"]+)"/g)) {
    pending.push(join(dist, m[1]));
  }
  while (pending.length > 0) {
    const file = pending.pop()!;
    if (found.has(file) || !existsSync(file)) continue;
    found.add(file);
    if (!file.endsWith(".js")) continue;
    const code = readFileSync(file, "utf8");
    // Static forms only: `import{a}from"./x.js"` and `import"./x.js"`; import("./x.js") is on demand.
    for (const m of code.matchAll(/\bimport\s*(?:[\w${},*\s]+?from\s*)?["'](\.\/[^"']+)["']/g)) {
      pending.push(join(dirname(file), m[1]));
    }
  }
  return found;
}

it("the main page's start-up load and the on-demand chunks stay within their budgets, fonts excluded", () => {
  const start = startFiles();
  let startBytes = 0;
  let onDemandBytes = 0;
  for (const file of files(dist)) {
    if (/\.(woff2?|ttf|otf)$/.test(file)) continue;
    if (start.has(file)) startBytes += fileBytes(file);
    else onDemandBytes += fileBytes(file);
  }
  console.log(
    `bundle: start-up ${startBytes} bytes (budget ${startBudget}), on demand ${onDemandBytes} bytes (budget ${onDemandBudget}), fonts excluded`,
  );
  expect(start.size).toBeGreaterThan(2);
  expect(startBytes).toBeLessThan(startBudget);
  expect(onDemandBytes).toBeLessThan(onDemandBudget);
});
