// Shared browser-test harness: Debian's Chromium driven by playwright-core, with the
// front end served from dist/ on a local origin and every other request answered by
// fixtures. A request that no fixture answers fails the test.
import { chromium } from 'playwright-core';
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
export const DIST = path.join(ROOT, 'dist');
// Pages are served here; the host ends in ".localhost", as the app's content origin does.
export const ORIGIN = 'http://app.localhost';

const TYPES = {
  html: 'text/html', js: 'text/javascript', json: 'application/json', png: 'image/png',
  webmanifest: 'text/html', css: 'text/css', svg: 'image/svg+xml',
};

export async function launch() {
  return chromium.launch({
    executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking',
      '--disable-component-update', '--disable-sync', '--no-first-run', '--disable-quic'],
  });
}

// Opens a fresh context (fresh profile) and page.
// routes: list of [urlPredicateOrRegExp, handler(route, request)] checked in order before dist/.
// Returns { context, page, unexpected } where unexpected lists requests no fixture answered.
// contextOptions: further options of the browser context (for example reducedMotion).
export async function openContext(browser, { routes = [], viewport = { width: 1440, height: 900 },
  storage = null, init = null, contextOptions = {} } = {}) {
  const context = await browser.newContext({ viewport, serviceWorkers: 'block', ...contextOptions });
  const unexpected = [];
  if (storage) {
    await context.addInitScript((s) => {
      if (!sessionStorage.getItem('__seeded')) {
        for (const [k, v] of Object.entries(s)) localStorage.setItem(k, v);
        sessionStorage.setItem('__seeded', '1');
      }
    }, storage);
  }
  if (init) await context.addInitScript(init);
  await context.route('**/*', async (route, request) => {
    const url = request.url();
    for (const [match, handler] of routes) {
      const hit = match instanceof RegExp ? match.test(url) : typeof match === 'function'
        ? match(url, request) : url.startsWith(match);
      if (hit) return handler(route, request);
    }
    if (url.startsWith(ORIGIN + '/')) {
      const p = decodeURIComponent(new URL(url).pathname);
      const file = path.join(DIST, p.endsWith('/') ? p + 'index.html' : p);
      try {
        const body = await readFile(file);
        const ext = path.extname(file).slice(1);
        return route.fulfill({ status: 200, body, contentType: TYPES[ext] || 'text/html' });
      } catch {
        return route.fulfill({ status: 404, body: 'not found' });
      }
    }
    if (url.startsWith('data:') || url.startsWith('blob:')) return route.continue();
    unexpected.push(`${request.method()} ${url}`);
    return route.abort('internetdisconnected');
  });
  const page = await context.newPage();
  return { context, page, unexpected };
}

export function json(route, status, body, headers = {}) {
  return route.fulfill({
    status, contentType: 'application/json', body: JSON.stringify(body),
    headers: { 'access-control-allow-origin': '*', ...headers },
  });
}

// ---- stock page ----

export const STOCK = ORIGIN + '/tamber-stock/index.html';
export const OUT = path.join(ROOT, 'tests', 'web', 'out');

// A key-store entry as the page writes it.
let seq = 0;
export function entry(p, key, label = p, id = `t${(++seq).toString(36)}`) {
  return { id, p, key, label };
}
// Storage seed for openContext: the key store holding these entries (or this exact text).
export function store(list) {
  return { 'qz-api-keys': typeof list === 'string' ? list : JSON.stringify(list) };
}

// Requests the stock page makes by itself at start-up and on showing the AI source with a key:
// the exchange rate and fal.ai's live price. Answered with fixed fixtures; a test passes its own
// routes first to answer them differently.
export const RATE = { amount: 1, base: 'USD', date: '2026-12-15', rates: { EUR: 0.9 } };
export const startupRoutes = () => [
  [/^https:\/\/api\.frankfurter\.(app|dev)\//, (route) => json(route, 200, RATE)],
  [/^https:\/\/api\.fal\.ai\/v1\/models\/pricing/, (route) => json(route, 200, { prices: [] })],
];

// Opens the stock page in a fresh context. Options as openContext; routes are checked before the
// start-up fixtures. Returns openContext's result with `errors`, the page's uncaught errors.
export async function openStock(browser, opts = {}) {
  const c = await openContext(browser, { ...opts, routes: [...(opts.routes || []), ...startupRoutes()] });
  c.errors = [];
  c.page.on('pageerror', (e) => c.errors.push(String(e)));
  await c.page.goto(STOCK);
  return c;
}

// The stored key list as text, or null.
export const storedText = (page, k = 'qz-api-keys') => page.evaluate((k) => localStorage.getItem(k), k);

// Ends a stock-page test: no request went outside the fixtures, no page error; closes the context.
export async function finish(c) {
  assert.deepEqual(c.unexpected, [], 'no request outside the fixtures');
  assert.deepEqual(c.errors, [], 'no page errors');
  await c.context.close();
}
