// Parses the corpus that url_bench writes (ORVANE_URL_CORPUS=path build/bench/url_bench) with Node's
// built-in URL, as the reference throughput for BM_ParseCorpus.
// Usage: node bench/url_bench_node.mjs [corpus.json]   (default: $ORVANE_URL_CORPUS)
import { readFileSync } from "node:fs";

const path = process.argv[2] ?? process.env.ORVANE_URL_CORPUS;
if (!path) {
  console.error("usage: node url_bench_node.mjs <corpus.json> (or set ORVANE_URL_CORPUS)");
  process.exit(2);
}
const corpus = JSON.parse(readFileSync(path, "utf8"));

function parseAll() {
  let parsed = 0;
  for (const [input, base] of corpus) {
    try {
      const url = base === null ? new URL(input) : new URL(input, base);
      if (url) parsed++;
    } catch {
      // failure counts as parsed work, like nullopt in the C++ benchmark
    }
  }
  return parsed;
}

// Warm up so that the measurement sees optimised code, then run for about two seconds.
for (let i = 0; i < 20; i++) parseAll();
let rounds = 0;
let parsed = 0;
const start = process.hrtime.bigint();
let elapsed = 0n;
while (elapsed < 2_000_000_000n) {
  parsed = parseAll();
  rounds++;
  elapsed = process.hrtime.bigint() - start;
}
const seconds = Number(elapsed) / 1e9;
const perSecond = (rounds * corpus.length) / seconds;
console.log(
  `node ${process.version} URL: ${corpus.length} URLs x ${rounds} rounds in ${seconds.toFixed(3)} s; ` +
    `${(seconds / rounds * 1000).toFixed(3)} ms per corpus; ${(perSecond / 1e6).toFixed(3)} M URLs/s; parsed ${parsed}`
);
