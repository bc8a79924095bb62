// The real stock page in the real window: icon, downloads, link routing, the relay and the
// content server as the page sees them.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { readFile, stat, mkdir } from 'node:fs/promises';
import path from 'node:path';
import { promisify } from 'node:util';
import {
  ROOT, startDisplay, makeHome, startApp, inspectPage, windowsOf, waitFor, x, sleep,
} from './harness.mjs';

const run = promisify(execFile);
let display, home, app, page, windowId;
before(async () => {
  display = await startDisplay();
  home = await makeHome();
  app = await startApp({ display: display.display, home });
  page = await inspectPage(app.port);
  await waitFor(() => page.evaluate('location.pathname === "/tamber-stock/index.html" && document.readyState === "complete"'),
    { what: 'the stock page' });
  [windowId] = await waitFor(async () => {
    const w = await windowsOf(display.display, app.child.pid);
    return w.length ? w : null;
  }, { what: 'the window' });
});
after(async () => {
  page?.close();
  await app?.kill();
  await home?.remove();
  await display?.stop();
});

const onStockPage = () => waitFor(async () => {
  const p = await page.evaluate('location.pathname');
  return p === '/tamber-stock/index.html';
}, { what: 'the stock page' });

test('the window carries the 32-pixel image of the icon as a 32x32 icon', async () => {
  const { stdout } = await run('xprop', ['-id', windowId, '-notype', '-f', '_NET_WM_ICON', '32c', ' = $0+\n',
    '_NET_WM_ICON'],
    { env: { ...process.env, DISPLAY: display.display }, maxBuffer: 1 << 24 });
  const numbers = stdout.replace(/^[^=]*=/, '').split(/[,\s]+/).filter(Boolean).map(Number);
  assert.equal(numbers[0], 32);
  assert.equal(numbers[1], 32);
  const argb = numbers.slice(2, 2 + 32 * 32);
  const { stdout: raw } = await run('convert', [path.join(ROOT, 'icons/icon.ico') + '[2]', 'rgba:-'],
    { encoding: 'buffer', maxBuffer: 1 << 20 });
  assert.equal(raw.length, 32 * 32 * 4);
  let same = 0;
  for (let i = 0; i < 32 * 32; i++) {
    const [r, g, b, a] = raw.subarray(i * 4, i * 4 + 4);
    const v = argb[i];
    const wa = (v >>> 24) & 255, wr = (v >>> 16) & 255, wg = (v >>> 8) & 255, wb = v & 255;
    if (wa === a && (a === 0 || (wr === r && wg === g && wb === b))) same++;
  }
  assert.equal(same, 32 * 32);
});

test('a page-initiated Blob download lands in the download folder under its name', async () => {
  const name = 'tamber-e2e-clip.mp4';
  await page.evaluate(`(() => {
    const blob = new Blob([new Uint8Array([0, 0, 0, 24, 102, 116, 121, 112, 1, 2, 3])], { type: 'video/mp4' });
    const a = document.createElement('a');
    a.href = URL.createObjectURL(blob);
    a.download = ${JSON.stringify(name)};
    document.body.appendChild(a);
    a.click();
    a.remove();
    return 1;
  })()`);
  const file = path.join(home.env.XDG_DOWNLOAD_DIR, name);
  await waitFor(async () => (await stat(file)).size === 11, { what: 'the downloaded file' });
  assert.deepEqual([...await readFile(file)], [0, 0, 0, 24, 102, 116, 121, 112, 1, 2, 3]);
  await onStockPage();
});

test('an outside link, window.open and location assignments each open the browser once', async () => {
  const before = (await home.opened()).length;
  await page.evaluate(`(() => {
    const a = document.createElement('a');
    a.href = 'https://example.com/link';
    a.textContent = 'x';
    document.body.appendChild(a);
    a.click();
    a.remove();
    return 1;
  })()`);
  assert.equal(await page.evaluate('window.open("https://example.com/open", "_blank")'), null);
  await page.evaluate('(location.href = "https://example.com/assign", 1)', { awaitPromise: false });
  // An address with a lone "%" still parses as an outside page.
  await page.evaluate('(location.href = "https://example.com/50%", 1)', { awaitPromise: false });
  const want = ['https://example.com/link', 'https://example.com/open', 'https://example.com/assign',
    'https://example.com/50%'];
  await waitFor(async () => (await home.opened()).length >= before + 4, { what: 'four opens' });
  await sleep(500);
  const opened = (await home.opened()).slice(before);
  assert.deepEqual(opened.sort(), want.sort());
  await onStockPage();
});

test('a new-window mailto link goes to the handler through the opener hook, once', async () => {
  const before = (await home.opened()).length;
  await page.evaluate(`(() => {
    for (const href of ['mailto:team@example.com', 'https://example.com/blank']) {
      const a = document.createElement('a');
      a.href = href;
      a.target = '_blank';
      a.textContent = href;
      document.body.appendChild(a);
      a.click();
      a.remove();
    }
    return 1;
  })()`);
  await waitFor(async () => (await home.opened()).length >= before + 2, { what: 'two opens' });
  await sleep(500);
  assert.deepEqual((await home.opened()).slice(before).sort(),
    ['https://example.com/blank', 'mailto:team@example.com']);
  await onStockPage();
});

test('the header logo flips and opens the maker\'s site once', async () => {
  await waitFor(() => page.evaluate('!!document.querySelector(".qzl")'), { what: 'the logo' });
  const before = (await home.opened()).length;
  await page.evaluate('(document.querySelector(".qzl").click(), 1)');
  await waitFor(async () => (await home.opened()).length > before, { what: 'the open' });
  await sleep(500);
  assert.deepEqual((await home.opened()).slice(before), ['https://www.bronvale.example/']);
  await onStockPage();
});

test('a program opened for the user does not inherit the engine\'s variables', async () => {
  const before = (await home.openedEnv()).length;
  await page.evaluate('(window.open("https://example.com/env"), 1)');
  await waitFor(async () => (await home.openedEnv()).length > before, { what: 'the open' });
  assert.deepEqual((await home.openedEnv()).slice(before), [[]]);
  await onStockPage();
});

test('fetch("/api/x") goes through the relay and rejects with its text', async () => {
  const r = await page.evaluate('fetch("/api/x?y=1").then(r => ({ status: r.status }), e => ({ err: String(e) }))');
  assert.match(r.err, /^https:\/\/functions\.kobbelhain-platform\.example\/api\/x\?y=1: Dns Failed/);
});

test('same-origin files under /assets/ come from the content server', async () => {
  const r = await page.evaluate(`fetch("/assets/tamber-prices.json", { cache: "no-store" })
    .then(async (r) => ({ status: r.status, type: r.headers.get("content-type"),
      origin: r.headers.get("access-control-allow-origin"), body: await r.json() }))`);
  assert.equal(r.status, 200);
  assert.equal(r.type, 'application/json');
  assert.equal(r.origin, 'tamber://localhost');
  assert.equal(typeof r.body, 'object');
});

test('a screenshot of the adapted stock page', async () => {
  const out = path.join(ROOT, 'tests/e2e/out');
  await mkdir(out, { recursive: true });
  await x(display.display, 'import', ['-window', windowId, path.join(out, 'stock-window.png')]);
  const s = await stat(path.join(out, 'stock-window.png'));
  assert.ok(s.size > 1000);
  // The desktop adaptation ran on the real page.
  assert.equal(await page.evaluate('window.__tamberWin'), 1);
});
