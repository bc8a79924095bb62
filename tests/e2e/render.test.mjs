// How the real window draws the page: the cost dialog's overlay blurs what lies behind it,
// judged from screenshots of the window, not from what the page's style sheet asks for.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import {
  startDisplay, makeHome, startApp, inspectPage, mainWindowOf, windowInfo, waitFor, sleep,
  refusingProxy,
} from './harness.mjs';

const run = promisify(execFile);
const HERE = path.dirname(fileURLToPath(import.meta.url));
const KEYS = JSON.stringify([{ id: 'e2efal', p: 'fal', key: 'E2E-fal-0001', label: 'fal' }]);

let display, home, app, page, windowId, proxy;
before(async () => {
  display = await startDisplay();
  home = await makeHome();
  // The page asks outside services for prices at load; they meet a proxy that refuses all.
  proxy = await refusingProxy();
  app = await startApp({ display: display.display, home, extraEnv: proxy.env });
  page = await inspectPage(app.port);
  await waitFor(() => page.evaluate('location.pathname === "/tamber-stock/index.html" && document.readyState === "complete"'),
    { what: 'the stock page' });
  // Only a fal.ai key: the tool opens on the AI source, whose main button asks for confirmation.
  await page.evaluate(`(localStorage.setItem('qz-api-keys', ${JSON.stringify(KEYS)}), window.__stale = true,
    setTimeout(() => location.reload(), 50), true)`, { awaitPromise: false });
  await waitFor(() => page.evaluate(`!window.__stale && document.readyState === 'complete' &&
    !document.getElementById('app').hidden && document.querySelector('#eng .on')?.dataset.v === 'ai'`),
  { what: 'the tool screen in AI mode' });
  windowId = await mainWindowOf(display.display, app.child.pid);
  await waitFor(async () => (await windowInfo(display.display, windowId)).maximized, { what: 'a maximized window' });
});
after(async () => {
  page?.close();
  await app?.kill();
  await home?.remove();
  await display?.stop();
  await proxy?.close();
});

// The window's pixels as grey levels, read from the X server.
async function grab() {
  const { width, height } = await windowInfo(display.display, windowId);
  const { stdout } = await run('import', ['-window', windowId, '-depth', '8', 'gray:-'],
    { env: { ...process.env, DISPLAY: display.display }, encoding: 'buffer', maxBuffer: 1 << 26 });
  assert.equal(stdout.length, width * height, 'one grey byte per pixel of the window');
  return { width, height, px: stdout };
}

const same = (a, b, r) => {
  for (let y = r.y; y < r.y + r.h; y++) {
    const at = y * a.width + r.x;
    if (!a.px.subarray(at, at + r.w).equals(b.px.subarray(at, at + r.w))) return false;
  }
  return true;
};

// The window once what the page changed has reached the screen: the region first differs
// from the grab before the change (bounded: a change that never shows is judged as it stands),
// then reads the same in two grabs in a row.
async function screenshot(r, before) {
  await page.evaluate('new Promise((res) => requestAnimationFrame(() => requestAnimationFrame(() => res(true))))');
  let last = await grab();
  for (const end = Date.now() + 10000; before && same(before, last, r) && Date.now() < end;) {
    await sleep(200);
    last = await grab();
  }
  for (let i = 0; i < 10; i++) {
    await sleep(300);
    const next = await grab();
    if (same(last, next, r)) return next;
    last = next;
  }
  return last;
}

// The strongest step between neighbouring pixels inside a rectangle: sharp text has steps of
// most of its contrast, the same text under a blur has only small ones.
function edge(shot, r) {
  let max = 0;
  for (let y = r.y; y < r.y + r.h - 1; y++) {
    for (let x = r.x; x < r.x + r.w - 1; x++) {
      const v = shot.px[y * shot.width + x];
      max = Math.max(max, Math.abs(v - shot.px[y * shot.width + x + 1]), Math.abs(v - shot.px[(y + 1) * shot.width + x]));
    }
  }
  return max;
}

test('the open cost dialog blurs the page behind its overlay', async () => {
  // The text behind: the source switch, far from the dialog's box in the middle of the view.
  const r = await page.evaluate(`(() => {
    const b = document.getElementById('eng').getBoundingClientRect();
    return { x: Math.round(b.left) + 4, y: Math.round(b.top) + 4, w: Math.round(b.width) - 8, h: Math.round(b.height) - 8,
      scale: devicePixelRatio, vw: innerWidth, vh: innerHeight };
  })()`);
  assert.equal(r.scale, 1);
  const closed = await screenshot(r);
  assert.deepEqual([closed.width, closed.height], [r.vw, r.vh], 'the web view fills the window');

  // A control: the overlay's own look without its blur, to tell the darkening from the blur.
  await page.evaluate(`(() => {
    const m = document.createElement('div');
    m.className = 'cmodal';
    m.id = 'e2eControl';
    m.style.backdropFilter = 'none';
    m.style.webkitBackdropFilter = 'none';
    document.body.appendChild(m);
    return getComputedStyle(m).backgroundColor;
  })()`);
  const control = await screenshot(r, closed);
  await page.evaluate(`(document.getElementById('e2eControl').remove(), true)`);

  await page.evaluate(`(document.getElementById('q1').value = 'Ziege auf einer Wiese', document.getElementById('go').click(), true)`);
  await waitFor(() => page.evaluate(`!!document.querySelector('.cmodal[role=dialog] .cyes')`), { what: 'the cost dialog' });
  const box = await page.evaluate(`(() => {
    const b = document.querySelector('.cbox').getBoundingClientRect();
    return { left: b.left, right: b.right, top: b.top, bottom: b.bottom };
  })()`);
  assert.ok(r.y + r.h < box.top || r.y > box.bottom || r.x + r.w < box.left || r.x > box.right,
    'the region lies beside the dialog box');
  const open = await screenshot(r, control);
  await page.evaluate(`(document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' })), true)`);
  await waitFor(() => page.evaluate(`!document.querySelector('.cmodal')`), { what: 'the dialog closed' });

  const e = { closed: edge(closed, r), control: edge(control, r), open: edge(open, r) };
  // The region holds sharp text, and the control overlay darkens it (alpha .6) but keeps it sharp.
  assert.ok(e.closed >= 80, `sharp text behind the overlay: ${JSON.stringify(e)}`);
  assert.ok(e.control > e.closed * 0.25 && e.control < e.closed * 0.6, `the control darkens only: ${JSON.stringify(e)}`);
  // Under the real overlay the same text has lost its sharp edges.
  assert.ok(e.open < e.control * 0.35, `the overlay blurs: ${JSON.stringify(e)}`);
});

// At rest only the sparks move: what the window draws per frame is their canvas, not the view.
test('a page at rest redraws only the part of the window that changes', async () => {
  const c = await page.evaluate(`(() => {
    document.activeElement?.blur();
    const b = document.querySelector('.magic canvas').getBoundingClientRect();
    return { x: Math.floor(b.left), y: Math.floor(b.top), w: Math.ceil(b.width), h: Math.ceil(b.height),
      vw: innerWidth, vh: innerHeight,
      reduced: matchMedia('(prefers-reduced-motion: reduce)').matches };
  })()`);
  assert.equal(c.reduced, false, 'the sparks move');
  await sleep(500);
  const { stdout } = await run('/usr/bin/python3', [path.join(HERE, 'x-damage.py'), windowId, '3'],
    { env: { ...process.env, DISPLAY: display.display } });
  const d = JSON.parse(stdout);
  assert.ok(d.reports >= 10, `the sparks are drawn: ${stdout}`);
  // The whole view is ${c.vw}x${c.vh}. One full redraw may come first (what was shown before the
  // test's own changes); every frame of the sparks after it stays within their canvas.
  const areas = Object.entries(d.areas).map(([area, count]) => [area.split(',').map(Number), count]);
  const larger = areas.filter(([[, , w, h]]) => w > c.w + 2 || h > c.h + 2)
    .reduce((n, [, count]) => n + count, 0);
  assert.ok(larger <= 1, `redraws larger than the ${c.w}x${c.h} canvas: ${stdout}`);
  // ...and where the sparks are: the view fills the window from its top left corner.
  const outside = areas.filter(([[x, y, w, h]]) =>
    x < c.x - 2 || y < c.y - 2 || x + w > c.x + c.w + 2 || y + h > c.y + c.h + 2)
    .reduce((n, [, count]) => n + count, 0);
  assert.ok(outside <= 1, `redraws outside the canvas at ${c.x},${c.y}: ${stdout}`);
});

// The engine hands over a new frame only once the last one was drawn: a window hidden and
// shown again must go on drawing, not keep the picture it had.
test('a window minimized and shown again goes on drawing the page', async () => {
  const env = { ...process.env, DISPLAY: display.display };
  const frames = () => page.evaluate(`new Promise((res) => {
    let n = 0;
    const tick = () => { n++; requestAnimationFrame(tick); };
    requestAnimationFrame(tick);
    setTimeout(() => res(n), 1000);
  })`);
  await run('xdotool', ['windowminimize', windowId], { env });
  await waitFor(async () => !/IsViewable/.test((await run('xwininfo', ['-id', windowId], { env })).stdout),
    { what: 'the window hidden' });
  await run('xdotool', ['windowmap', windowId], { env });
  await run('xdotool', ['windowactivate', '--sync', windowId], { env });
  await waitFor(async () => /IsViewable/.test((await run('xwininfo', ['-id', windowId], { env })).stdout),
    { what: 'the window shown' });
  assert.ok(await frames() >= 10, 'the page draws frames again');

  const r = await page.evaluate(`(() => {
    const b = document.getElementById('q1').getBoundingClientRect();
    return { x: Math.round(b.left), y: Math.round(b.top), w: Math.round(b.width), h: Math.round(b.height) };
  })()`);
  const shown = await screenshot(r);
  await page.evaluate(`(document.getElementById('q1').value = 'Leuchtturm bei Nacht', true)`);
  const changed = await screenshot(r, shown);
  assert.ok(!same(shown, changed, r), 'the new text reaches the screen');
});
