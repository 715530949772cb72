// Source maps made by real tools (esbuild, terser, tsc) resolve to the same authored positions through
// our lookup (the sourcemap_probe program) as through the trace-mapping library, at every generated
// column of every generated line; an indexed map made of two sections is checked the same way.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync, mkdirSync } from 'node:fs';
import { basename, join } from 'node:path';
import { fileURLToPath } from 'node:url';

import { AnyMap, originalPositionFor } from '@jridgewell/trace-mapping';
import * as esbuild from 'esbuild';
import { minify } from 'terser';

const probe = process.env.ORVANE_SOURCEMAP_PROBE;
if (!probe) {
  console.log('skipped: ORVANE_SOURCEMAP_PROBE must name the built probe (ctest sets it)');
  process.exit(77);
}
const here = fileURLToPath(new URL('.', import.meta.url));
const work = mkdtempSync('/tmp/ovsm-');

const cart = `export interface Item { name: string; price: number; qty: number }

export class Cart {
  private items: Item[] = [];

  add(item: Item): void {
    if (item.qty <= 0) {
      throw new Error(\`bad quantity for \${item.name}\`);
    }
    this.items.push(item);
  }

  total(): number {
    return this.items.reduce((sum, i) => sum + i.price * i.qty, 0);
  }
}
`;
const app = `import { Cart } from './cart';

const cart = new Cart();
cart.add({ name: 'mug', price: 12.5, qty: 2 });
function checkout(c: Cart): string {
  const total = c.total();
  if (total > 10) {
    console.error('over budget', total);
    cart.add({ name: 'broken', price: 1, qty: 0 });
  }
  return total.toFixed(2);
}
document.title = checkout(cart);
`;
const plain = `function greet(name) {
  var message = 'Hello, ' + name + '!';
  if (name.length > 3) {
    throw new TypeError('name too long: ' + name);
  }
  return message;
}

function repeat(text, times) {
  var out = [];
  for (var i = 0; i < times; i++) out.push(greet(text) + i);
  return out.join('\\n');
}
console.log(repeat('Ann', 3));
`;
mkdirSync(join(work, 'src'));
writeFileSync(join(work, 'src', 'cart.ts'), cart);
writeFileSync(join(work, 'src', 'app.ts'), app);
writeFileSync(join(work, 'src', 'plain.js'), plain);

function build() {
  const maps = [];
  const bundled = esbuild.buildSync({ entryPoints: [join(work, 'src', 'app.ts')], bundle: true, minify: true,
    sourcemap: 'external', outfile: join(work, 'esbuild', 'app.min.js'), write: false, logLevel: 'silent' });
  const code = bundled.outputFiles.find((f) => f.path.endsWith('.js')).text;
  const map = bundled.outputFiles.find((f) => f.path.endsWith('.map')).text;
  maps.push({ name: 'esbuild bundle, minified', code, map });
  const unminified = esbuild.buildSync({ entryPoints: [join(work, 'src', 'app.ts')], bundle: true,
    sourcemap: 'external', outfile: join(work, 'esbuild2', 'app.js'), write: false, logLevel: 'silent' });
  maps.push({ name: 'esbuild bundle', code: unminified.outputFiles.find((f) => f.path.endsWith('.js')).text,
    map: unminified.outputFiles.find((f) => f.path.endsWith('.map')).text });
  return maps;
}

async function terserMaps() {
  const out = await minify({ 'plain.js': plain }, { sourceMap: { filename: 'plain.min.js' }, mangle: true, compress: true });
  const multi = await minify({ 'plain.js': plain }, { sourceMap: { filename: 'plain.js' }, mangle: false, compress: false,
    format: { beautify: true } });
  return [{ name: 'terser minified', code: out.code, map: out.map }, { name: 'terser beautified', code: multi.code, map: multi.map }];
}

function tscMaps() {
  const tsc = join(here, 'node_modules', '.bin', 'tsc');
  execFileSync(tsc, ['--sourceMap', '--target', 'es2017', '--module', 'commonjs', '--outDir', join(work, 'tsc'),
    join(work, 'src', 'cart.ts'), join(work, 'src', 'app.ts')], { stdio: 'pipe' });
  return ['cart', 'app'].map((n) => ({ name: `tsc ${n}.ts`, code: readFileSync(join(work, 'tsc', `${n}.js`), 'utf8'),
    map: readFileSync(join(work, 'tsc', `${n}.js.map`), 'utf8') }));
}

// Two maps as the sections of one indexed map, the second placed at line 3, column 5.
function indexed(first, second) {
  const code = first.code.split('\n').slice(0, 3).join('\n') + '\n' + ' '.repeat(5) + second.code;
  const map = JSON.stringify({ version: 3, sections: [
    { offset: { line: 0, column: 0 }, map: JSON.parse(first.map) },
    { offset: { line: 3, column: 5 }, map: JSON.parse(second.map) },
  ] });
  return { name: 'indexed map of two sections', code, map };
}

let failures = 0;
function compare({ name, code, map }) {
  const file = join(work, 'map.json');
  writeFileSync(file, map);
  const traced = new AnyMap(map);
  const queries = [];
  code.split('\n').forEach((text, index) => {
    for (let column = 0; column <= text.length; column++) queries.push([index + 1, column]);
  });
  const answers = execFileSync(probe, [file], { input: queries.map((q) => q.join(' ')).join('\n') + '\n', maxBuffer: 1 << 26 })
    .toString().trim().split('\n').map((l) => JSON.parse(l));
  assert.equal(answers.length, queries.length, `${name}: one answer per position`);
  let resolved = 0;
  queries.forEach(([line, column], i) => {
    const want = originalPositionFor(traced, { line, column });
    const got = answers[i];
    const expected = want.source === null || want.line === null ? null : { source: basename(want.source), line: want.line, column: want.column };
    const actual = got === null ? null : { source: basename(got.source), line: got.line, column: got.column };
    if (expected) resolved += 1;
    assert.deepEqual(actual, expected, `${name}: position ${line}:${column}`);
  });
  assert.ok(resolved > 20, `${name}: the map resolves positions (${resolved})`);
  return resolved;
}

try {
  const cases = [...build(), ...(await terserMaps()), ...tscMaps()];
  cases.push(indexed(cases[4], cases[2]));
  for (const c of cases) {
    try {
      const resolved = compare(c);
      console.log(`ok - ${c.name}: ${resolved} positions agree`);
    } catch (error) {
      failures += 1;
      console.log(`not ok - ${c.name}\n  ${String(error?.message ?? error).split('\n').slice(0, 12).join('\n  ')}`);
    }
  }
} finally {
  rmSync(work, { recursive: true, force: true });
}
process.exit(failures === 0 ? 0 : 1);
