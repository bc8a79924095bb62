// Whole-application benchmark: the app against Debian Chromium in --app mode on the same page,
// both under one Xvfb with openbox. Each run has a fresh profile; figures are medians.
//   node bench/app/bench.mjs [--runs N] [--idle-seconds S] [--app LABEL=EXE [--env VAR=VALUE ...] ...]
//                            [--extra FILE.md] [--out FILE.md]
// LABEL is HW/CACHE (for example NEVER/DOCUMENT_VIEWER): it picks the matching Chromium GPU mode.
// --env gives the app before it a variable of the engine's own (tries without a rebuild).
import { stat, readFile, writeFile, copyFile, rm } from 'node:fs/promises';
import { execFileSync } from 'node:child_process';
import os from 'node:os';
import path from 'node:path';
import { startDisplay } from '../../tests/e2e/harness.mjs';
import {
  ROOT, CHROMIUM, startServer, startTamber, startChromium, prepareSearch,
  FIRST_PAINT, poll, pssTree, cpuShare, sleep,
} from './common.mjs';

const argv = process.argv.slice(2);
const opt = (name, def) => { const i = argv.indexOf(name); return i >= 0 ? argv[i + 1] : def; };
const runs = Number(opt('--runs', '7'));
const idleMs = Number(opt('--idle-seconds', '20')) * 1000;
const apps = [];
for (let i = 0; i < argv.length; i++) {
  if (argv[i] === '--app') {
    const [label, exe] = argv[i + 1].split('=');
    apps.push({ label, exe: path.resolve(exe), gpu: label.startsWith('ALWAYS'), env: {} });
  } else if (argv[i] === '--env' && apps.length) {
    const [name, ...value] = argv[i + 1].split('=');
    const app = apps[apps.length - 1];
    app.env[name] = value.join('=');
    app.label += ` ${argv[i + 1]}`;
  }
}
if (!apps.length) apps.push({ label: 'NEVER/DOCUMENT_VIEWER', exe: path.join(ROOT, 'build-bench', 'tamber-stock'), gpu: false, env: {} });
const SETTLE_MS = 3000;
const RUN_LIMIT_MS = 90000;

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const n = s.length;
  return n ? (n % 2 ? s[(n - 1) / 2] : (s[n / 2 - 1] + s[n / 2]) / 2) : NaN;
};
const log = (...a) => console.error('[bench]', ...a);

// Counts the page's animation frames from now on; read back with FRAMES_READ.
const FRAMES_START = `(() => {
  window.__benchFrames = 0;
  const tick = () => { window.__benchFrames++; requestAnimationFrame(tick); };
  requestAnimationFrame(tick);
  return true;
})()`;
const FRAMES_READ = 'window.__benchFrames';
// The particle canvas stands (its pixels are not read back: that would change how the engine
// keeps it).
const SPARKS_DRAWN = `(() => {
  const c = document.querySelector('.magic canvas');
  return !!c && c.width > 0 && c.height > 0 && !document.getElementById('app').hidden;
})()`;

const SEARCH_START = `(() => {
  document.getElementById('q1').value = 'Berge im Nebel';
  document.getElementById('msg').className = 'msg';
  document.getElementById('go').click();
  return true;
})()`;
const SEARCH_DONE = `(() => {
  const msg = document.getElementById('msg');
  if (!/\\b(ok|err)\\b/.test(msg.className) || document.getElementById('go').disabled) return null;
  return { msg: msg.textContent, cards: document.querySelectorAll('#res .vid').length };
})()`;
const MEDIA_DONE = `(() => {
  const v = [...document.querySelectorAll('#res video')];
  return v.length && v.every((x) => x.readyState >= 1 || x.error)
    ? { videos: v.length, ready: v.filter((x) => x.readyState >= 1).length, errors: v.filter((x) => x.error).length } : null;
})()`;

// One run of one side: start to first paint; idle CPU on the tool screen with keys stored;
// then 24 cards and PSS of every process.
async function once(kind, cfg, ctx) {
  const side = kind === 'app'
    ? await startTamber({ exe: cfg.exe, display: ctx.display, proxy: ctx.server.proxy, env: cfg.env })
    : await startChromium({ base: ctx.server.base, display: ctx.display, proxy: ctx.server.proxy, gpu: cfg.gpu });
  let timer;
  const limit = new Promise((_, reject) => { timer = setTimeout(() => reject(new Error('run took too long')), RUN_LIMIT_MS); });
  try {
    return await Promise.race([limit, (async () => {
      const fp = await poll(side, FIRST_PAINT, { timeout: 30000, interval: 200, what: 'first paint' });
      const startMs = fp.at - side.t0;
      const navMs = fp.origin - side.t0;
      await prepareSearch(side, ctx.server.base);
      await poll(side, SPARKS_DRAWN, { timeout: 10000, interval: 200, what: 'the sparks' });
      await sleep(2000);
      await side.evaluate(FRAMES_START);
      const t = performance.now();
      const [idle, xserver] = await Promise.all([cpuShare(side.pid, idleMs), cpuShare(ctx.xvfbPid, idleMs)]);
      const fps = (await side.evaluate(FRAMES_READ)) / ((performance.now() - t) / 1000);
      // Started here and watched from outside: on a loaded machine a page busy with 24 new
      // videos may not answer one long evaluation within the inspector's time limit.
      await side.evaluate(SEARCH_START);
      const r = await poll(side, SEARCH_DONE, { timeout: 60000, interval: 250, what: 'the search' });
      if (r.cards !== 24) throw new Error(`${kind}: ${r.cards} cards (${r.msg})`);
      const media = await poll(side, MEDIA_DONE, { timeout: 60000, interval: 250, what: 'the media' });
      await sleep(SETTLE_MS);
      const pss = await pssTree(side.pid);
      return { startMs, navMs, paint: fp.name, pssKb: pss.kb, processes: pss.processes, byName: pss.byName, media,
        idle: idle.share, idleByName: { ...idle.byName, 'X server': xserver.share }, fps };
    })()]);
  } finally {
    clearTimeout(timer);
    await side.stop();
  }
}

async function main() {
  const display = await startDisplay();
  const server = await startServer();
  const ctx = { display: display.display, xvfbPid: display.xvfbPid, server };
  const chromes = [...new Set(apps.map((a) => a.gpu))].map((gpu) => ({ label: gpu ? 'GPU on' : '--disable-gpu', gpu }));
  const sides = [...apps.map((a) => ({ kind: 'app', cfg: a, res: [] })),
    ...chromes.map((c) => ({ kind: 'chromium', cfg: c, res: [] }))];
  try {
    // One untimed run of each side first, so both start from warm disk caches.
    for (const s of sides) { log('warm-up', s.kind, s.cfg.label); await once(s.kind, s.cfg, ctx); }
    for (let i = 0; i < runs; i++) {
      for (const s of sides) {
        const r = await once(s.kind, s.cfg, ctx);
        log(`run ${i + 1}/${runs}`, s.kind, s.cfg.label, `start ${r.startMs.toFixed(0)} ms (${r.paint})`,
          `PSS ${(r.pssKb / 1024).toFixed(1)} MiB in ${r.processes} processes`, `media ${r.media.ready}/${r.media.videos}`,
          `idle CPU ${(r.idle * 100).toFixed(0)} % at ${r.fps.toFixed(0)} frames/s (${Object.entries(r.idleByName).map(([k, v]) => `${k} ${(v * 100).toFixed(0)}`).join(', ')})`);
        s.res.push(r);
      }
    }
  } finally {
    await server.close();
    await display.stop();
  }
  if (server.proxied.length) log('refused outside requests to:', [...new Set(server.proxied.map((r) => r.replace(/^\S+ (https?:\/\/)?([^/:]+).*$/, '$2')))].join(', '));

  for (const s of sides) {
    s.start = median(s.res.map((r) => r.startMs));
    s.nav = median(s.res.map((r) => r.navMs));
    s.draw = median(s.res.map((r) => r.startMs - r.navMs));
    s.pss = median(s.res.map((r) => r.pssKb)) / 1024;
    s.procs = median(s.res.map((r) => r.processes));
    s.idle = median(s.res.map((r) => r.idle)) * 100;
    s.fps = median(s.res.map((r) => r.fps));
    const idleNames = {};
    for (const r of s.res) for (const [k, v] of Object.entries(r.idleByName)) (idleNames[k] ||= []).push(v);
    s.idleSplit = Object.entries(idleNames).map(([k, v]) => `${k} ${(median(v) * 100).toFixed(0)}`).join(', ');
    const names = {};
    for (const r of s.res) for (const [k, v] of Object.entries(r.byName)) (names[k] ||= []).push(v);
    s.split = Object.entries(names).map(([k, v]) => `${k} ${(median(v) / 1024).toFixed(0)}`).join(', ');
  }
  const chromeFor = (a) => sides.find((s) => s.kind === 'chromium' && s.cfg.gpu === a.cfg.gpu);
  const main = sides[0];
  const cr = chromeFor(main);
  const size = (await stat(main.cfg.exe)).size;
  const tmp = path.join(os.tmpdir(), `tamber-bench-strip-${process.pid}`);
  await copyFile(main.cfg.exe, tmp);
  let stripped = NaN;
  try { execFileSync('strip', [tmp]); stripped = (await stat(tmp)).size; } catch { /* no strip */ }
  await rm(tmp, { force: true });
  const chromiumReal = (() => { try { return execFileSync('readlink', ['-f', '/usr/lib/chromium/chromium']).toString().trim(); } catch { return ''; } })();
  const chromiumSize = chromiumReal ? (await stat(chromiumReal)).size : NaN;
  const mib = (b) => (b / 1048576).toFixed(2) + ' MiB';

  const cpu = (await readFile('/proc/cpuinfo', 'utf8')).match(/model name\s*:\s*(.*)/)?.[1] ?? '';
  const mem = Number(/MemTotal:\s+(\d+)/.exec(await readFile('/proc/meminfo', 'utf8'))[1]);
  const webkit = (() => { try { return execFileSync('dpkg-query', ['-W', '-f=${Version}', 'libwebkit2gtk-4.1-0']).toString(); } catch { return '?'; } })();
  const chromiumVer = (() => { try { return execFileSync('dpkg-query', ['-W', '-f=${Version}', 'chromium']).toString(); } catch { return '?'; } })();
  const lines = [];
  lines.push(`Measured ${new Date().toISOString().slice(0, 16).replace('T', ' ')} UTC on ${os.cpus().length} cores (${cpu}), ` +
    `${(mem / 1048576).toFixed(1)} GiB memory; WebKitGTK ${webkit}, Chromium ${chromiumVer}; Xvfb 1920x1080x24 with openbox; ` +
    `median of ${runs} runs, fresh profile each.`);
  lines.push('');
  lines.push(`| figure | Tamber Stock (${main.cfg.label}) | Chromium --app (${cr.cfg.label}) | ratio | goal |`);
  lines.push('|---|---|---|---|---|');
  lines.push(`| start to first contentful paint of the stock page | ${main.start.toFixed(0)} ms | ${cr.start.toFixed(0)} ms | ${(main.start / cr.start).toFixed(2)} | ≤ 0.7 |`);
  lines.push(`| — of which: process start to the stock page's navigation start | ${main.nav.toFixed(0)} ms | ${cr.nav.toFixed(0)} ms | ${(main.nav / cr.nav).toFixed(2)} | |`);
  lines.push(`| — of which: navigation start to first contentful paint | ${main.draw.toFixed(0)} ms | ${cr.draw.toFixed(0)} ms | ${(main.draw / cr.draw).toFixed(2)} | |`);
  lines.push(`| memory: PSS of all processes, 24 result cards | ${main.pss.toFixed(1)} MiB (${main.procs} processes) | ${cr.pss.toFixed(1)} MiB (${cr.procs} processes) | ${(main.pss / cr.pss).toFixed(2)} | ≤ 0.6 |`);
  lines.push(`| idle CPU: tool screen with keys, no search, ${idleMs / 1000} s (% of one core; page frames/s) | ${main.idle.toFixed(0)} % (${main.fps.toFixed(0)}/s) | ${cr.idle.toFixed(0)} % (${cr.fps.toFixed(0)}/s) | ${(main.idle / cr.idle).toFixed(2)} | ≤ 0.5 |`);
  const extra = opt('--extra');
  if (extra) {
    try { lines.push(...(await readFile(extra, 'utf8')).split('\n').filter((l) => l.startsWith('|'))); } catch { /* none */ }
  }
  lines.push(`| executable size (as built / stripped) | ${mib(size)} / ${mib(stripped)} | ${mib(chromiumSize)} (chromium executable, stripped) | — | — |`);
  lines.push('');
  if (apps.length > 1) {
    lines.push('Web view settings (each build against Chromium in the matching GPU mode):');
    lines.push('');
    lines.push('| hardware acceleration / cache model | start | ratio | PSS | ratio | idle CPU | ratio | PSS by process (MiB) | idle CPU by process (%) |');
    lines.push('|---|---|---|---|---|---|---|---|---|');
    for (const s of sides) {
      if (s.kind === 'app') {
        const c = chromeFor(s);
        lines.push(`| ${s.cfg.label} | ${s.start.toFixed(0)} ms | ${(s.start / c.start).toFixed(2)} | ${s.pss.toFixed(1)} MiB | ${(s.pss / c.pss).toFixed(2)} | ${s.idle.toFixed(0)} % | ${(s.idle / c.idle).toFixed(2)} | ${s.split} | ${s.idleSplit} |`);
      } else {
        lines.push(`| Chromium --app, ${s.cfg.label} | ${s.start.toFixed(0)} ms | 1 | ${s.pss.toFixed(1)} MiB | 1 | ${s.idle.toFixed(0)} % | 1 | ${s.split} | ${s.idleSplit} |`);
      }
    }
    lines.push('');
  }
  const text = lines.join('\n');
  console.log(text);
  const out = opt('--out');
  if (out) await writeFile(out, text + '\n');
}

main().catch((e) => { console.error(e); process.exit(1); });
