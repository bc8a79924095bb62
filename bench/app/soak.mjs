// Soak run: the app and Chromium --app side by side under one Xvfb for a bounded time, each
// driven through its page by the same loop of searches answered by fixtures, relayed requests
// and navigations, in turns; PSS and thread counts of all their processes at the start, every
// 30 s and at the end. No collection is forced until the figures are taken.
//   node bench/app/soak.mjs [--seconds 600] [--max-mib 8192] [--exe build-bench/tamber-stock] [--out FILE.md]
//                           [--no-chromium] [--no-navigations]
import { writeFile } from 'node:fs/promises';
import path from 'node:path';
import { startDisplay } from '../../tests/e2e/harness.mjs';
import {
  ROOT, startServer, startTamber, startChromium, prepareSearch, navigate, fetchOverride, searchExpr, MEDIA_READY,
  FIRST_PAINT, poll, pssTree, sleep,
} from './common.mjs';

const argv = process.argv.slice(2);
const opt = (name, def) => { const i = argv.indexOf(name); return i >= 0 ? argv[i + 1] : def; };
const seconds = Math.min(Number(opt('--seconds', '600')), 3600);
const exe = path.resolve(opt('--exe', path.join(ROOT, 'build-bench', 'tamber-stock')));
const maxKb = Number(opt('--max-mib', '8192')) * 1024;
const withChromium = !argv.includes('--no-chromium');
// Searches and requests only: tells what a session of searches keeps from what navigations keep.
const withNavigations = !argv.includes('--no-navigations');
const SAMPLE_MS = 30000;
const log = (...a) => console.error('[soak]', ...a);
// The whole run stops by itself even if a page stops answering.
const hardStop = setTimeout(() => { log('hard time limit reached'); process.exit(2); }, (seconds + 240) * 1000);

// Three requests from the page to /api/x: on the app the relay rejects them (the back-end host
// does not resolve), on Chromium the local server answers 404. Bounded below the inspector's
// 15 s, so a slow answer is counted instead of ending the run.
const RELAY = `(async () => {
  const one = (i) => Promise.race([
    fetch('/api/x?n=' + i, i % 2 ? { method: 'POST', body: '{"n":' + i + '}', headers: { 'content-type': 'application/json' } } : undefined)
      .then((r) => 'answered ' + r.status, () => 'rejected'),
    new Promise((r) => setTimeout(() => r('no answer in 10 s'), 10000))]);
  return Promise.all([1, 2, 3].map(one));
})()`;
const NAVIGATIONS = [
  'location.reload()',
  "location.href = '/index.html'",
  "location.assign('/tamber-stock/index.html?n=' + Date.now())",
];
const QUERIES = ['Berge im Nebel', 'Stadt bei Nacht', 'Ziege auf einer Wiese', 'Drohnenflug über das Meer'];
const mib = (kb) => kb / 1024;
const f1 = (kb) => mib(kb).toFixed(1);

// One side of the run: its process tree, its counts and samples.
function sideOf(name, handle, server) {
  const s = {
    name, handle, samples: [], round: 0,
    counts: { searches: 0, cards: 0, relayed: 0, relayOutcomes: {}, navigations: 0, unanswered: 0 },
    async search(q) {
      const r = await handle.evaluate(searchExpr(q));
      s.counts.searches++;
      s.counts.cards += r.cards;
      if (r.cards !== 24) log(name, 'search gave', r.cards, 'cards:', r.msg);
      await handle.evaluate(MEDIA_READY);
    },
    // Navigation every fifth round, three requests, one search.
    async step() {
      const i = ++s.round;
      s.at = `round ${i}`;
      if (withNavigations && i % 5 === 0) {
        await navigate(handle, NAVIGATIONS[(i / 5) % NAVIGATIONS.length]);
        await handle.evaluate(fetchOverride(server.base));
        s.counts.navigations++;
      }
      for (const o of await handle.evaluate(RELAY)) {
        s.counts.relayed++;
        s.counts.relayOutcomes[o] = (s.counts.relayOutcomes[o] || 0) + 1;
      }
      await s.search(QUERIES[i % QUERIES.length]);
    },
    async sample(t) {
      const p = await pssTree(handle.pid);
      s.samples.push({ s: t, kb: p.kb, threads: p.threads, byName: p.byName });
      return p;
    },
  };
  return s;
}

const sidesNow = [];
async function main() {
  const display = await startDisplay();
  const server = await startServer();
  const sides = sidesNow;
  try {
    const app = await startTamber({ exe, display: display.display, proxy: server.proxy });
    sides.push(sideOf('app', app, server));
    if (withChromium) {
      const cr = await startChromium({ base: server.base, display: display.display, proxy: server.proxy, gpu: false });
      sides.push(sideOf('chromium', cr, server));
    }
    for (const s of sides) {
      await poll(s.handle, FIRST_PAINT, { timeout: 30000, interval: 200, what: `${s.name} first paint` });
    }
    await sleep(2000);
    for (const s of sides) s.atPaint = await pssTree(s.handle.pid);
    log('first paint on every side');
    for (const s of sides) {
      await prepareSearch(s.handle, server.base);
      await s.search(QUERIES[0]);
    }
    await sleep(3000);
    const t0 = Date.now();
    for (const s of sides) {
      const p = await s.sample(0);
      log(`${s.name} start: ${f1(p.kb)} MiB, threads ${JSON.stringify(p.threads)}`);
    }
    log(`running ${seconds} s`);
    const end = t0 + seconds * 1000;
    let next = t0 + SAMPLE_MS;
    let stop = false;
    while (Date.now() < end && !stop) {
      for (const s of sides) {
        // On a loaded machine a round may outlast the inspector's 15 s; the soak goes on.
        try { await s.step(); } catch (e) {
          if (!/no answer/.test(e.message)) throw e;
          s.counts.unanswered++;
          log(`${s.name} ${s.at}: ${e.message}`);
        }
      }
      if (Date.now() >= next) {
        const t = Math.round((Date.now() - t0) / 1000);
        for (const s of sides) {
          const p = await s.sample(t);
          log(`${t} s ${s.name}: ${f1(p.kb)} MiB, threads ${JSON.stringify(p.threads)}, ${s.counts.searches} searches, ${s.counts.navigations} navigations`);
          if (p.kb > maxKb) { log('stopping early: PSS above --max-mib'); stop = true; }
        }
        next += SAMPLE_MS;
      }
    }
    // The end state matches the start: 24 cards shown, then the same settling time.
    await sleep(3000);
    const ran = Math.round((Date.now() - t0) / 1000);
    for (const s of sides) await s.sample(ran);
    // What a collection frees tells uncollected garbage from memory that stays (the app only;
    // taken after the figures above).
    await app.page.send('Heap.gc');
    await sleep(3000);
    const collected = await pssTree(app.pid);

    const fig = (s) => {
      const first = s.samples[0];
      const last = s.samples.at(-1);
      const peak = Math.max(...s.samples.map((x) => x.kb));
      const half = s.samples.filter((x) => x.s <= ran / 2).at(-1);
      const names = Object.keys(last.threads);
      const thr = Object.fromEntries(names.map((k) => [k, {
        start: first.threads[k] || 0, max: Math.max(...s.samples.map((x) => x.threads[k] || 0)), end: last.threads[k] || 0,
      }]));
      return { first, last, peak, half, thr };
    };
    const F = sides.map(fig);
    const col = (g) => sides.map((s, i) => g(F[i], s)).join(' | ');
    const lines = [
      `Soak, ${new Date().toISOString().slice(0, 16).replace('T', ' ')} UTC: ${ran} s under one Xvfb, the app (${path.relative(ROOT, exe)})` +
        (withChromium ? ' and Chromium --app (--disable-gpu) on the same page, in turns' : '') + '; ' +
        sides.map((s) => `${s.name}: ${s.counts.searches} searches of 24 cards each from fixtures (${s.counts.cards} cards), ${s.counts.relayed} requests to /api/x ` +
          `(${Object.entries(s.counts.relayOutcomes).map(([k, v]) => `${v} ${k}`).join(', ')}), ${s.counts.navigations} navigations` +
          (s.counts.unanswered ? `, ${s.counts.unanswered} rounds not answered within 15 s` : '')).join('; ') +
        (withNavigations ? ' (reload, redirecting start page, same page with a new query)' : '') +
        '. No collection forced before the figures.',
      '',
      `| PSS of all processes (MiB) | ${sides.map((s) => s.name).join(' | ')} |`,
      `|---|${sides.map(() => '---').join('|')}|`,
      `| after first paint, no keys | ${col((_, s) => f1(s.atPaint.kb))} |`,
      `| start: first 24 cards shown | ${col((x) => f1(x.first.kb))} |`,
      `| peak of the samples | ${col((x) => `${f1(x.peak)} (${(x.peak / x.first.kb).toFixed(2)}x start)`)} |`,
      `| end: after ${ran} s | ${col((x) => `${f1(x.last.kb)} (${(x.last.kb / x.first.kb).toFixed(2)}x start)`)} |`,
      `| growth over the second half (from ${F[0].half.s} s) | ${col((x) => f1(x.last.kb - x.half.kb))} |`,
      `| app only: end, then a garbage collection (inspector Heap.gc) and 3 s | ${f1(collected.kb)}${withChromium ? ' | —' : ''} |`,
      '',
      'Threads by process, start / largest sample / end: ' + sides.map((s, i) => `${s.name}: ` + Object.entries(F[i].thr)
        .map(([k, v]) => `${k} ${v.start} / ${v.max} / ${v.end}`).join(', ')).join('; ') + '.',
      '',
      'PSS by process (MiB), start / end: ' + sides.map((s, i) => `${s.name}: ` + Object.keys(F[i].last.byName)
        .map((k) => `${k} ${[F[i].first, F[i].last].map((x) => mib(x.byName[k] || 0).toFixed(0)).join(' / ')}`).join(', ')).join('; ') +
        `; app after the collection: ${Object.entries(collected.byName).map(([k, v]) => `${k} ${mib(v).toFixed(0)}`).join(', ')}.`,
      '',
      ...sides.map((s) => `Samples, ${s.name} (s: MiB): ${s.samples.map((x) => `${x.s}: ${mib(x.kb).toFixed(0)}`).join(', ')}.`),
    ];
    const text = lines.join('\n');
    console.log(text);
    const out = opt('--out');
    if (out) await writeFile(out, text + '\n');
  } finally {
    for (const s of sides) await s.handle.stop().catch((e) => log(`${s.name} stop:`, e.message));
    await server.close();
    await display.stop();
    clearTimeout(hardStop);
  }
}

main().catch((e) => { console.error(e); process.exit(1); });
process.on('exit', (code) => { if (code) log('ended in', sidesNow.map((s) => `${s.name} ${s.at || 'set-up'}`).join(', ')); });
