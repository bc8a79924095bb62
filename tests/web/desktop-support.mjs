// Helpers of the desktop-script browser tests: the script with its back-end base filled in as
// the build does, a recording stand-in for the IPC bridge, and fixture pages.
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { ROOT, ORIGIN, openContext } from './harness.mjs';

export const BASE = readFileSync(path.join(ROOT, 'src/app/backend-base.txt'), 'utf8');
export const KV = BASE.replace(/\/$/, '');
// DESKTOP_JS names another copy of the script to test (for trying changes out of the tree).
export const SCRIPT = readFileSync(process.env.DESKTOP_JS || path.join(ROOT, 'src/desktop/desktop.js'), 'utf8')
  .split('@BACKEND_KV@').join(KV);
export const SITE = 'https://www.bronvale.example/';
export const OPEN_URL = 'plugin:opener|open_url';

// Runs before the script, as the platform's own scripts do. Records what the page's own
// window.open and fetch receive (the script saves these), and, with a bridge, every invoke.
// window.__reply(cmd, args) answers an invoke; by default kv_fetch gets an empty 200 reply.
// Without fakes the page keeps its real window.open and fetch.
const recorder = (withBridge, fakes = true) => `(() => {
  const rec = window.__rec = { invokes: [], opens: [], fetches: [], fetchArgs: [], openResult: { page: 'open' } };
  if (${fakes}) window.open = function (...a) {
    rec.opens.push({ self: this === window, args: a.map(String) });
    return rec.openResult;
  };
  if (${fakes}) window.fetch = function (...a) {
    rec.fetchArgs.push(a);
    const u = a[0] instanceof Request ? a[0].url : String(a[0]);
    rec.fetches.push({ self: this === window || this === undefined, n: a.length, url: u });
    return Promise.resolve(new Response('page fetch'));
  };
  if (${withBridge}) {
    window.__TAMBER_INTERNALS__ = { invoke(cmd, args) {
      rec.invokes.push({ cmd, args: JSON.parse(JSON.stringify(args)), json: JSON.stringify(args),
        plain: Object.getPrototypeOf(args) === Object.prototype &&
          (!args.headers || Object.getPrototypeOf(args.headers) === Object.prototype) });
      if (window.__reply) return window.__reply(cmd, args);
      return Promise.resolve(cmd === 'kv_fetch' ? { status: 200, headers: {}, body: '' } : null);
    } };
  }
  window.__globalsBefore = Object.getOwnPropertyNames(window);
})();`;

// The recorder and the script as one init text, for harness helpers that take `init`.
export const desktopInit = ({ bridge = true, fakes = true } = {}) => recorder(bridge, fakes) + '\n' + SCRIPT;

// A fresh context whose pages get the recorder and then the script (`times` injections).
// pages: { '/t/name.html': html } served at ORIGIN; routes as openContext's, checked first.
export async function openDesktop(browser, { bridge = true, fakes = true, times = 1, pages = {},
  routes = [], viewport, init = null } = {}) {
  const pageRoutes = Object.entries(pages).map(([p, html]) => [ORIGIN + p, (route) =>
    route.fulfill({ status: 200, contentType: 'text/html; charset=utf-8', body: html })]);
  const c = await openContext(browser, { routes: [...routes, ...pageRoutes], viewport, init });
  await c.context.addInitScript(recorder(bridge, fakes));
  for (let i = 0; i < times; i++) await c.context.addInitScript(SCRIPT);
  c.errors = [];
  c.page.on('pageerror', (e) => c.errors.push(String(e)));
  return c;
}

export const rec = (page) => page.evaluate(() => window.__rec);
// The url arguments of the opener's open-URL invokes so far.
export const opened = async (page) => (await rec(page)).invokes
  .filter((i) => i.cmd === OPEN_URL).map((i) => i.args.url);
