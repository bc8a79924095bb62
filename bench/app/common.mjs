// Shared parts of the whole-application benchmark and the soak run: the local server, the
// fixture answers, PSS of a process tree, and the two sides (the app and Chromium --app).
import { spawn } from 'node:child_process';
import { createServer } from 'node:http';
import { readFile, readdir, rm, mkdtemp } from 'node:fs/promises';
import { readFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import WebSocket from 'ws';
import { makeHome, inspectPage, freePort, waitFor, sleep } from '../../tests/e2e/harness.mjs';

export { sleep, waitFor, freePort };
export const HERE = path.dirname(fileURLToPath(import.meta.url));
export const ROOT = path.resolve(HERE, '../..');
export const DIST = path.join(ROOT, 'dist');
export const CHROMIUM = process.env.CHROMIUM || '/usr/bin/chromium';

const TYPES = {
  html: 'text/html; charset=utf-8', js: 'text/javascript', json: 'application/json',
  png: 'image/png', css: 'text/css', svg: 'image/svg+xml', webmanifest: 'application/manifest+json',
  ico: 'image/x-icon', mp4: 'video/mp4', jpg: 'image/jpeg',
};

// One HTTP server on 127.0.0.1: dist/ for Chromium, /fx/clip.mp4 and /fx/poster.jpg for both
// sides' cards (with byte ranges, as media elements ask for them).
export async function startServer() {
  const fx = {
    '/fx/clip.mp4': readFileSync(path.join(HERE, 'clip.mp4')),
    '/fx/poster.jpg': readFileSync(path.join(HERE, 'poster.jpg')),
  };
  let served = 0;
  const server = createServer(async (req, res) => {
    served++;
    const url = new URL(req.url, 'http://127.0.0.1');
    const p = decodeURIComponent(url.pathname);
    let body = fx[p];
    if (!body) {
      const file = path.join(DIST, p.endsWith('/') ? p + 'index.html' : p);
      if (!file.startsWith(DIST + path.sep)) { res.writeHead(403).end(); return; }
      try { body = await readFile(file); } catch { res.writeHead(404).end('not found'); return; }
    }
    const type = TYPES[path.extname(p).slice(1)] || 'application/octet-stream';
    const head = { 'content-type': type, 'access-control-allow-origin': '*', 'accept-ranges': 'bytes',
      'cache-control': 'no-store' };
    const m = /^bytes=(\d*)-(\d*)$/.exec(req.headers.range || '');
    if (m && (m[1] || m[2])) {
      const start = m[1] ? Number(m[1]) : Math.max(0, body.length - Number(m[2]));
      const end = m[1] && m[2] ? Math.min(Number(m[2]), body.length - 1) : body.length - 1;
      if (start >= body.length || start > end) {
        res.writeHead(416, { 'content-range': `bytes */${body.length}` }).end();
        return;
      }
      res.writeHead(206, { ...head, 'content-range': `bytes ${start}-${end}/${body.length}`,
        'content-length': end - start + 1 });
      res.end(body.subarray(start, end + 1));
      return;
    }
    res.writeHead(200, { ...head, 'content-length': body.length });
    res.end(req.method === 'HEAD' ? undefined : body);
  });
  // A proxy that refuses everything: both sides point their outside traffic here, so a request
  // the fixtures do not answer fails on this machine instead of leaving it.
  const proxied = [];
  const proxy = createServer((req, res) => { proxied.push(`${req.method} ${req.url}`); res.writeHead(403).end(); });
  proxy.on('connect', (req, sock) => {
    proxied.push(`CONNECT ${req.url}`);
    sock.end('HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n');
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  await new Promise((r) => proxy.listen(0, '127.0.0.1', r));
  return {
    base: `http://127.0.0.1:${server.address().port}`,
    proxy: `http://127.0.0.1:${proxy.address().port}`,
    proxied, get served() { return served; },
    close: () => Promise.all([new Promise((r) => server.close(r)), new Promise((r) => proxy.close(r))]),
  };
}

// ---- the page side -----------------------------------------------------------------------

export const KEYS = JSON.stringify([
  { id: 'bpx', p: 'pexels', key: 'BENCH-pexels-0001', label: 'Pexels' },
  { id: 'bpb', p: 'pixabay', key: 'BENCH-pixabay-0001', label: 'Pixabay' },
]);

// Page script that answers the two stock services with 12 clips each (24 cards at the page's
// default count of 12 per service); every clip and poster has its own address on the local
// server. Installed the same way on both sides; other requests pass through.
export function fetchOverride(base) {
  return `(() => {
  if (window.__benchFetch) return true;
  const B = ${JSON.stringify(base)};
  const real = window.fetch;
  let n = 0;
  const clip = (tag) => B + '/fx/clip.mp4?c=' + tag;
  const poster = (tag) => B + '/fx/poster.jpg?c=' + tag;
  const ok = (o) => new Response(JSON.stringify(o), { status: 200, headers: { 'content-type': 'application/json' } });
  window.fetch = function (input, init) {
    const url = typeof input === 'string' ? input : input instanceof URL ? input.href : input.url;
    const s = ++n;
    if (url.startsWith('https://api.pexels.com/videos/search')) {
      return Promise.resolve(ok({ videos: Array.from({ length: 12 }, (_, i) => ({
        id: s * 100 + i, duration: 12, url: 'https://www.pexels.com/video/b-' + i + '/',
        image: poster('px' + s + '-' + i), user: { name: 'Ana ' + i },
        video_files: [
          { file_type: 'video/mp4', width: 3840, height: 2160, link: clip('pxl' + s + '-' + i) },
          { file_type: 'video/mp4', width: 1920, height: 1080, link: clip('pxm' + s + '-' + i) },
          { file_type: 'video/mp4', width: 640, height: 360, link: clip('pxs' + s + '-' + i) }],
      })) }));
    }
    if (url.startsWith('https://pixabay.com/api/videos/')) {
      const v = (w, h, t) => ({ url: clip(t), width: w, height: h, thumbnail: poster(t) });
      return Promise.resolve(ok({ hits: Array.from({ length: 12 }, (_, i) => ({
        id: s * 100 + i, duration: 9, pageURL: 'https://pixabay.com/videos/b-' + i + '/', user: 'Ben ' + i,
        videos: { large: v(3840, 2160, 'pbl' + s + '-' + i), medium: v(1920, 1080, 'pbm' + s + '-' + i),
          small: v(960, 540, 'pbs' + s + '-' + i), tiny: v(640, 360, 'pbt' + s + '-' + i) },
      })) }));
    }
    return real.apply(this, arguments);
  };
  window.__benchFetch = true;
  return true;
})()`;
}

// Runs one search from the page's own field and button; resolves with the message and the
// number of cards once the button is free again. The waits in the page stay below the app
// inspector's 15 s, so a slow machine gives a short count instead of ending the run.
export function searchExpr(q) {
  return `(async () => {
  const $ = (id) => document.getElementById(id);
  $('q1').value = ${JSON.stringify(q)};
  $('msg').className = 'msg';
  $('go').click();
  const end = Date.now() + 12000;
  while (Date.now() < end) {
    if (/\\b(ok|err)\\b/.test($('msg').className) && !$('go').disabled) break;
    await new Promise((r) => setTimeout(r, 50));
  }
  return { msg: $('msg').textContent, cards: document.querySelectorAll('#res .vid').length };
})()`;
}

// Waits (bounded) until every card's video has its metadata, so both sides hold the same media.
export const MEDIA_READY = `(async () => {
  const end = Date.now() + 12000;
  let v = [];
  while (Date.now() < end) {
    v = [...document.querySelectorAll('#res video')];
    if (v.length && v.every((x) => x.readyState >= 1)) break;
    await new Promise((r) => setTimeout(r, 100));
  }
  return { videos: v.length, ready: v.filter((x) => x.readyState >= 1).length,
    errors: v.filter((x) => x.error).length };
})()`;

// Absolute time (epoch ms) of the stock page's first contentful paint, or of its first paint.
export const FIRST_PAINT = `(() => {
  if (!location.pathname.endsWith('/tamber-stock/index.html')) return null;
  const e = performance.getEntriesByType('paint');
  const p = e.find((x) => x.name === 'first-contentful-paint') || e.find((x) => x.name === 'first-paint');
  return p ? { at: performance.timeOrigin + p.startTime, origin: performance.timeOrigin, name: p.name } : null;
})()`;

// ---- memory ----------------------------------------------------------------------------------

async function children() {
  const map = new Map();
  for (const d of await readdir('/proc')) {
    if (!/^\d+$/.test(d)) continue;
    try {
      const stat = await readFile(`/proc/${d}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (!map.has(ppid)) map.set(ppid, []);
      map.get(ppid).push(Number(d));
    } catch { /* gone */ }
  }
  return map;
}

// A process's name for the split: its command name, with Chromium's process type added.
async function label(p) {
  const name = (await readFile(`/proc/${p}/comm`, 'utf8')).trim();
  if (name !== 'chromium') return name;
  const type = /--type=([a-z-]+)/.exec((await readFile(`/proc/${p}/cmdline`, 'utf8')).replace(/\0/g, ' '));
  return type ? `chromium ${type[1]}` : 'chromium';
}

// PSS in KiB summed over a process and all its descendants, with the per-name split, and the
// thread count by name (the largest of the processes sharing a name).
export async function pssTree(pid) {
  const kids = await children();
  const all = [];
  const walk = (p) => { all.push(p); for (const c of kids.get(p) || []) walk(c); };
  walk(pid);
  let total = 0;
  const byName = {};
  const threads = {};
  for (const p of all) {
    try {
      const roll = await readFile(`/proc/${p}/smaps_rollup`, 'utf8');
      const kb = Number(/^Pss:\s+(\d+) kB/m.exec(roll)[1]);
      const n = Number(/^Threads:\s+(\d+)/m.exec(await readFile(`/proc/${p}/status`, 'utf8'))[1]);
      const name = await label(p);
      total += kb;
      byName[name] = (byName[name] || 0) + kb;
      threads[name] = Math.max(threads[name] || 0, n);
    } catch { /* gone or a kernel thread */ }
  }
  return { kb: total, processes: all.length, byName, threads };
}

// CPU time (user + system, in clock ticks of 1/100 s) of a process and all its descendants,
// by process id, so that two readings can be subtracted process by process.
export async function cpuTree(pid) {
  const kids = await children();
  const all = [];
  const walk = (p) => { all.push(p); for (const c of kids.get(p) || []) walk(c); };
  walk(pid);
  const ticks = new Map();
  for (const p of all) {
    try {
      const stat = await readFile(`/proc/${p}/stat`, 'utf8');
      const f = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      ticks.set(p, { ticks: Number(f[11]) + Number(f[12]), name: await label(p) });
    } catch { /* gone */ }
  }
  return ticks;
}

// Share of one core (1 = one core busy) that a process tree used over `ms`, by process name
// too; a process that started in between counts from zero, one that ended is left out.
export async function cpuShare(pid, ms) {
  const a = await cpuTree(pid);
  const t0 = performance.now();
  await sleep(ms);
  const b = await cpuTree(pid);
  const secs = (performance.now() - t0) / 1000;
  let total = 0;
  const byName = {};
  for (const [p, { ticks, name }] of b) {
    const d = ticks - (a.get(p)?.ticks ?? 0);
    total += d;
    byName[name] = (byName[name] || 0) + d;
  }
  for (const k of Object.keys(byName)) byName[k] = byName[k] / 100 / secs;
  return { share: total / 100 / secs, byName };
}

// ---- the app ---------------------------------------------------------------------------------

// env: further variables for the app (tries of engine settings without a rebuild).
export async function startTamber({ exe, display, proxy, env: extra = {} }) {
  const home = await makeHome();
  const port = await freePort();
  const env = {
    PATH: process.env.PATH, DISPLAY: display, ...home.env, GDK_BACKEND: 'x11', NO_AT_BRIDGE: '1',
    LANG: 'C.UTF-8', WEBKIT_INSPECTOR_HTTP_SERVER: `127.0.0.1:${port}`,
    // The engine's network process takes the system proxy: outside requests meet the refusing one.
    http_proxy: proxy, https_proxy: proxy, HTTP_PROXY: proxy, HTTPS_PROXY: proxy,
    no_proxy: '127.0.0.1,localhost', NO_PROXY: '127.0.0.1,localhost', ...extra,
  };
  const t0 = Date.now();
  const child = spawn(exe, [], { env, stdio: ['ignore', 'ignore', 'pipe'] });
  let stderr = '';
  child.stderr.on('data', (d) => { stderr += d; });
  const exited = new Promise((r) => child.on('exit', r));
  const page = await inspectPage(port);
  return {
    t0, pid: child.pid, page, get stderr() { return stderr; },
    evaluate: (e, o) => page.evaluate(e, o),
    async stop() {
      page.close();
      if (child.exitCode === null && child.signalCode === null) child.kill('SIGKILL');
      await exited;
      await home.remove();
    },
  };
}

// ---- Chromium --app ----------------------------------------------------------------------------

// A minimal CDP client on the page target: evaluate(expr) awaits promises, returns the value.
async function cdpPage(port) {
  const target = await waitFor(async () => {
    const list = await (await fetch(`http://127.0.0.1:${port}/json/list`)).json();
    return list.find((t) => t.type === 'page' && t.url.startsWith('http://127.0.0.1'));
  }, { timeout: 30000, what: 'a Chromium page' });
  const ws = new WebSocket(target.webSocketDebuggerUrl, { perMessageDeflate: false });
  await new Promise((resolve, reject) => { ws.once('open', resolve); ws.once('error', reject); });
  let id = 0;
  const pending = new Map();
  ws.on('message', (raw) => {
    const m = JSON.parse(String(raw));
    if (m.id && pending.has(m.id)) { pending.get(m.id)(m); pending.delete(m.id); }
  });
  ws.on('close', () => { for (const f of pending.values()) f({ error: { message: 'closed' } }); pending.clear(); });
  const send = (method, params = {}) => new Promise((resolve, reject) => {
    const n = ++id;
    const timer = setTimeout(() => { pending.delete(n); reject(new Error(`cdp: no answer to ${method}`)); }, 30000);
    pending.set(n, (v) => { clearTimeout(timer); resolve(v); });
    ws.send(JSON.stringify({ id: n, method, params }));
  });
  async function evaluate(expression) {
    const r = await send('Runtime.evaluate', { expression, awaitPromise: true, returnByValue: true });
    if (r.error) throw new Error(r.error.message);
    if (r.result.exceptionDetails) throw new Error('page threw: ' + JSON.stringify(r.result.exceptionDetails.exception?.description));
    return r.result.result.value;
  }
  return { evaluate, close: () => ws.close() };
}

// gpu: false adds --disable-gpu (the counterpart of the app's hardware acceleration NEVER).
export async function startChromium({ base, display, proxy, gpu }) {
  const home = await makeHome();
  const profile = await mkdtemp(path.join(os.tmpdir(), 'tamber-bench-chromium-'));
  const port = await freePort();
  const args = [
    '--no-sandbox', '--disable-background-networking', '--no-first-run', '--disable-component-update',
    '--disable-sync', '--no-default-browser-check', '--password-store=basic', '--start-maximized',
    `--user-data-dir=${profile}`, `--remote-debugging-port=${port}`, '--remote-allow-origins=*',
    `--proxy-server=${proxy}`, ...(gpu ? [] : ['--disable-gpu']),
    `--app=${base}/index.html`,
  ];
  const env = { PATH: process.env.PATH, DISPLAY: display, ...home.env, NO_AT_BRIDGE: '1', LANG: 'C.UTF-8' };
  const t0 = Date.now();
  const child = spawn(CHROMIUM, args, { env, stdio: ['ignore', 'ignore', 'pipe'] });
  let stderr = '';
  child.stderr.on('data', (d) => { stderr += d; });
  const exited = new Promise((r) => child.on('exit', r));
  let page = await cdpPage(port);
  return {
    t0, pid: child.pid, get stderr() { return stderr; },
    // The page target stays across same-origin reloads; reconnect if it went away.
    async evaluate(e) {
      try { return await page.evaluate(e); } catch (err) {
        if (!/closed/.test(err.message)) throw err;
        page = await cdpPage(port);
        return page.evaluate(e);
      }
    },
    async stop() {
      page.close();
      if (child.exitCode === null && child.signalCode === null) child.kill('SIGKILL');
      await exited;
      // Zygote children may outlive the killed parent for a moment.
      await sleep(300);
      await rm(profile, { recursive: true, force: true, maxRetries: 5, retryDelay: 200 });
      await home.remove();
    },
  };
}

// Evaluates until the value is truthy (bounded): survives navigations in between.
export async function poll(side, expr, { timeout = 20000, interval = 20, what = expr.slice(0, 40) } = {}) {
  return waitFor(async () => side.evaluate(expr), { timeout, interval, what });
}

// Puts the keys into the page's storage and reloads, so the stock page starts with both keys
// (without keys it shows the set-up screen); then installs the fetch override.
export async function prepareSearch(side, base) {
  await side.evaluate(`(localStorage.setItem('qz-api-keys', ${JSON.stringify(KEYS)}), true)`);
  await navigate(side, 'location.reload()');
  await side.evaluate(fetchOverride(base));
}

// Runs a navigation from the page and waits (bounded) for the stock page to stand again with
// its keys; the marker tells the new document from the old one.
export async function navigate(side, how) {
  await side.evaluate(`(window.__stale = true, setTimeout(() => { ${how}; }, 50), true)`, { awaitPromise: false });
  await sleep(100);
  await poll(side, `!window.__stale && location.pathname.endsWith('/tamber-stock/index.html') &&
    document.readyState === 'complete' && !!document.getElementById('go') && !document.getElementById('app').hidden`,
  { what: 'the stock page after ' + how, interval: 100 });
}
