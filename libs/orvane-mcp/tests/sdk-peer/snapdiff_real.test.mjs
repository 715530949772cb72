// snapshot_diff on a real page: the 120-card page of the benchmarks in a WebKitGTK tab, changed by
// seeded random DOM mutations between snapshots. A small Python script reads the two snapshot texts
// on its own and checks that every ref that appeared or disappeared shows on a "+" or "-" line.
// ctest runs it under scripts/with-xvfb.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

import { check, connectClient, finish, makeWorkDir, serveLoopback, startHost, toolText, unfenced, withTimeout, writeSettings } from './harness.mjs';

if (!process.env.DISPLAY) {
  console.log('skipped: a display is needed (ctest runs this under scripts/with-xvfb)');
  process.exit(77);
}

const rounds = 12;
const seed = Number(process.env.SNAPDIFF_SEED ?? 20261218);

// The cards of bench/mcp-actions, plus a Mutate button that applies a few seeded random changes.
function cardsPage() {
  let cards = '';
  for (let i = 0; i < 120; i++) {
    cards += `<article class="card"><h2>Card ${i}</h2><img alt="Picture of card ${i}" width="40" height="40">` +
      `<p>A short description of card ${i} with some words to read.</p><label>Qty <input value="1"></label>` +
      `<button>Add card ${i}</button><a href="/card/${i}">Details of card ${i}</a></article>`;
  }
  return `<!doctype html><html><head><title>Cards</title><style>.card{display:inline-block;width:220px;margin:4px}</style>
</head><body><h1>Cards</h1><button id="mutate">Mutate</button><main id="cards">${cards}</main><script>
let state = ${seed} >>> 0, made = 0;
const random = () => { state = (state * 1664525 + 1013904223) >>> 0; return state / 4294967296; };
const pick = (list) => list[Math.floor(random() * list.length)];
const cards = () => [...document.querySelectorAll('#cards article')];
const changes = [
  () => pick(cards()).remove(),
  () => { const b = pick([...document.querySelectorAll('#cards button')]); if (b) b.textContent += ' now'; },
  () => { const n = 1000 + made++; const a = document.createElement('article');
          a.innerHTML = '<h2>Card ' + n + '</h2><p>New card ' + n + '.</p><button>Add card ' + n + '</button><a href="/card/' + n + '">Details of card ' + n + '</a>';
          const at = pick(cards()); at.parentNode.insertBefore(a, at); },
  () => { const b = pick([...document.querySelectorAll('#cards button')]); if (b) pick(cards()).append(b); },
  () => { const p = pick([...document.querySelectorAll('#cards p')]); if (p) p.textContent = 'Changed ' + made++ + '.'; },
  () => { const n = made++; const s = document.createElement('section'); s.setAttribute('aria-label', 'Offer ' + n);
          s.innerHTML = '<h3>Offer ' + n + '</h3><div><button>Take ' + n + '</button><button>Skip ' + n + '</button></div><a href="/offer/' + n + '">Terms ' + n + '</a>';
          pick(cards()).append(s); },
  () => { const a = pick([...document.querySelectorAll('#cards a')]); if (a) a.remove(); },
  () => { const l = pick([...document.querySelectorAll('#cards label')]); if (l) l.remove(); },
];
document.getElementById('mutate').addEventListener('click', () => {
  const count = 1 + Math.floor(random() * 6);
  for (let i = 0; i < count; i++) pick(changes)();
});
</script></body></html>`;
}

const { server, origin } = await serveLoopback((req, res) => {
  res.writeHead(200, { 'content-type': 'text/html; charset=utf-8' });
  res.end(req.url === '/cards' ? cardsPage() : '<!doctype html><title>Card</title><p>A card.</p>');
});

const work = makeWorkDir();
writeSettings(work, { enabled: true });
const host = await startHost(work);
let agent;
const sets = join(dirname(fileURLToPath(import.meta.url)), 'snapdiff_sets.py');

try {
  assert.match(host.first, /^ready /, `${host.first}\n${host.log()}`);
  const [, , tabId] = host.first.split(' ');
  agent = await connectClient(work);
  const call = async (name, args) => {
    const result = await withTimeout(agent.client.callTool({ name, arguments: { tabId, ...args } }), 60000, `no answer to ${name}`);
    assert.equal(result.isError ?? false, false, `${name}: ${toolText(result)}`);
    return unfenced(toolText(result));
  };
  // The whole tree: a cut would leave nodes without refs.
  const snapshot = () => call('snapshot', { maxChars: 200000 });

  await check(`${rounds} rounds of random changes to the 120 cards show every ref that came or went (seed ${seed})`, async () => {
    await call('navigate', { url: `${origin}/cards` });
    let before = await snapshot();
    const mutate = before.match(/button "Mutate" \[ref=(e\d+)\]/)?.[1];
    assert.ok(mutate, before.slice(0, 2000));
    assert.equal((before.match(/button "Add card \d+" \[ref=e\d+\]/g) ?? []).length, 120, 'the snapshot lacks cards');
    for (let round = 1; round <= rounds; round++) {
      await call('click', { ref: mutate });
      const diff = await call('snapshot_diff', {});
      const after = await snapshot();
      const files = ['before', 'after', 'diff'].map((name) => join(work.root, `round${round}-${name}.txt`));
      [before, after, diff].forEach((text, i) => writeFileSync(files[i], text));
      let verdict;
      try {
        verdict = execFileSync('python3', [sets, ...files], { encoding: 'utf8' });
      } catch (error) {
        assert.fail(`round ${round}: ${error.stdout}${error.stderr}\n${diff}`);
      }
      assert.match(diff, /^\d+ added, \d+ removed, \d+ changed\n|^no changes since/, diff);
      console.log(`round ${round}: ${diff.split('\n')[0]}; ${verdict.trim()}`);
      before = after;
    }
  });
} finally {
  await agent?.client.close().catch(() => {});
  await host.stop().catch((e) => { console.log(`not ok - ${e.message}`); process.exitCode = 1; });
  server.close();
  work.remove();
}
finish();
