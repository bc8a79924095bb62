// Soak run: the app under Xvfb for a bounded time, driven through its page with repeated
// searches answered by fixtures, relayed requests and navigations; PSS of all its processes
// at the start, every 30 s and at the end.
//   node bench/app/soak.mjs [--seconds 600] [--max-mib 8192] [--exe build-bench/tamber-stock] [--out FILE.md]
import { writeFile } from 'node:fs/promises';
import path from 'node:path';
import { startDisplay } from '../../tests/e2e/harness.mjs';
import {
  ROOT, startServer, startTamber, prepareSearch, navigate, fetchOverride, searchExpr, MEDIA_READY,
  FIRST_PAINT, poll, pssTree, sleep,
} from './common.mjs';

const argv = process.argv.slice(2);
const opt = (name, def) => { const i = argv.indexOf(name); return i >= 0 ? argv[i + 1] : def; };
const seconds = Math.min(Number(opt('--seconds', '600')), 3600);
const exe = path.resolve(opt('--exe', path.join(ROOT, 'build-bench', 'tamber-stock')));
const maxKb = Number(opt('--max-mib', '8192')) * 1024;
const SAMPLE_MS = 30000;
const log = (...a) => console.error('[soak]', ...a);
// The whole run stops by itself even if the page stops answering.
const hardStop = setTimeout(() => { log('hard time limit reached'); process.exit(2); }, (seconds + 180) * 1000);

// Three relayed requests from the page; each rejects here (the back-end host does not resolve).
const RELAY = `(async () => {
  const one = (i) => Promise.race([
    fetch('/api/x?n=' + i, i % 2 ? { method: 'POST', body: '{"n":' + i + '}', headers: { 'content-type': 'application/json' } } : undefined)
      .then((r) => 'answered ' + r.status, () => 'rejected'),
    new Promise((r) => setTimeout(() => r('no answer in 15 s'), 15000))]);
  return Promise.all([1, 2, 3].map(one));
})()`;
const NAVIGATIONS = [
  'location.reload()',
  "location.href = '/index.html'",
  "location.assign('/tamber-stock/index.html?n=' + Date.now())",
];
const QUERIES = ['Berge im Nebel', 'Stadt bei Nacht', 'Ziege auf einer Wiese', 'Drohnenflug über das Meer'];

async function main() {
  const display = await startDisplay();
  const server = await startServer();
  const app = await startTamber({ exe, display: display.display, proxy: server.proxy });
  const mib = (kb) => kb / 1024;
  const samples = [];
  const counts = { searches: 0, cards: 0, relayed: 0, relayOutcomes: {}, navigations: 0 };
  try {
    await poll(app, FIRST_PAINT, { timeout: 30000, interval: 200, what: 'first paint' });
    await sleep(2000);
    const atPaint = await pssTree(app.pid);
    await prepareSearch(app, server.base);
    const search = async (q) => {
      const r = await app.evaluate(searchExpr(q));
      counts.searches++;
      counts.cards += r.cards;
      if (r.cards !== 24) log('search gave', r.cards, 'cards:', r.msg);
      await app.evaluate(MEDIA_READY);
    };
    await search(QUERIES[0]);
    await sleep(3000);
    const first = await pssTree(app.pid);
    const t0 = Date.now();
    samples.push({ s: 0, kb: first.kb });
    log(`start: ${mib(first.kb).toFixed(1)} MiB; running ${seconds} s`);
    const end = t0 + seconds * 1000;
    let next = t0 + SAMPLE_MS;
    for (let i = 1; Date.now() < end; i++) {
      if (i % 5 === 0) {
        await navigate(app, NAVIGATIONS[(i / 5) % NAVIGATIONS.length]);
        await app.evaluate(fetchOverride(server.base));
        counts.navigations++;
      }
      for (const o of await app.evaluate(RELAY)) {
        counts.relayed++;
        counts.relayOutcomes[o] = (counts.relayOutcomes[o] || 0) + 1;
      }
      await search(QUERIES[i % QUERIES.length]);
      if (Date.now() >= next) {
        const p = await pssTree(app.pid);
        samples.push({ s: Math.round((Date.now() - t0) / 1000), kb: p.kb });
        log(`${samples.at(-1).s} s: ${mib(p.kb).toFixed(1)} MiB, ${counts.searches} searches, ${counts.navigations} navigations`);
        next += SAMPLE_MS;
        if (p.kb > maxKb) { log('stopping early: PSS above --max-mib'); break; }
      }
    }
    // The end state matches the start: 24 cards shown, then the same settling time.
    await sleep(3000);
    const last = await pssTree(app.pid);
    const ran = Math.round((Date.now() - t0) / 1000);
    samples.push({ s: ran, kb: last.kb });
    const peak = Math.max(...samples.map((x) => x.kb));
    const growth = last.kb - first.kb;
    // Growth over the second half alone tells a leak from caches filling up once.
    const half = samples.filter((x) => x.s <= ran / 2).at(-1);
    // What a collection frees tells uncollected garbage from memory that stays.
    await app.page.send('Heap.gc');
    await sleep(3000);
    const collected = await pssTree(app.pid);
    const lines = [
      `Soak, ${new Date().toISOString().slice(0, 16).replace('T', ' ')} UTC: ${ran} s of the app (${path.relative(ROOT, exe)}) under Xvfb; ` +
        `${counts.searches} searches of 24 cards each from fixtures (${counts.cards} cards), ${counts.relayed} relayed requests ` +
        `(${Object.entries(counts.relayOutcomes).map(([k, v]) => `${v} ${k}`).join(', ')}), ${counts.navigations} navigations (reload, redirecting start page, same page with a new query).`,
      '',
      '| PSS of all processes | MiB |',
      '|---|---|',
      `| after first paint, no keys | ${mib(atPaint.kb).toFixed(1)} |`,
      `| start: first 24 cards shown | ${mib(first.kb).toFixed(1)} |`,
      `| end: after ${ran} s | ${mib(last.kb).toFixed(1)} |`,
      `| peak of the samples | ${mib(peak).toFixed(1)} |`,
      `| growth start to end | ${mib(growth).toFixed(1)} (${((100 * growth) / first.kb).toFixed(1)} %) |`,
      `| growth over the second half (from ${half.s} s) | ${mib(last.kb - half.kb).toFixed(1)} |`,
      `| end, then a garbage collection (inspector Heap.gc) and 3 s | ${mib(collected.kb).toFixed(1)} (${((100 * (collected.kb - first.kb)) / first.kb).toFixed(1)} % against the start) |`,
      '',
      `By process (MiB), start / end / after the collection: ${Object.keys(last.byName).map((k) =>
        `${k} ${[first, last, collected].map((x) => mib(x.byName[k] || 0).toFixed(0)).join(' / ')}`).join(', ')}.`,
      '',
      `Samples (s: MiB): ${samples.map((x) => `${x.s}: ${mib(x.kb).toFixed(0)}`).join(', ')}.`,
    ];
    const text = lines.join('\n');
    console.log(text);
    const out = opt('--out');
    if (out) await writeFile(out, text + '\n');
  } finally {
    await app.stop();
    await server.close();
    await display.stop();
    clearTimeout(hardStop);
  }
}

main().catch((e) => { console.error(e); process.exit(1); });
