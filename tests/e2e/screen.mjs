// What the drawing tests share: the stock page set up on its tool in AI mode (whose main button
// opens the cost dialog), and readings of the view's pixels. A shot is { width, height, px }
// with one grey byte per device pixel of the view; rectangles { x, y, w, h } are in its pixels.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';
import { waitFor, sleep, windowInfo } from './harness.mjs';

const run = promisify(execFile);
const HERE = path.dirname(fileURLToPath(import.meta.url));

const KEYS = JSON.stringify([{ id: 'e2efal', p: 'fal', key: 'E2E-fal-0001', label: 'fal' }]);

// The page asks outside services for prices at load; they meet a proxy that refuses all.
export { refusingProxy } from './harness.mjs';

// Only a fal.ai key: the tool opens on the AI source, whose main button asks for confirmation.
export async function openAiTool(page) {
  await waitFor(() => page.evaluate('location.pathname === "/tamber-stock/index.html" && document.readyState === "complete"'),
    { what: 'the stock page' });
  await page.evaluate(`(localStorage.setItem('qz-api-keys', ${JSON.stringify(KEYS)}), window.__stale = true,
    setTimeout(() => location.reload(), 50), true)`, { awaitPromise: false });
  await waitFor(() => page.evaluate(`!window.__stale && document.readyState === 'complete' &&
    !document.getElementById('app').hidden && document.querySelector('#eng .on')?.dataset.v === 'ai'`),
  { what: 'the tool screen in AI mode' });
}

// An element's box in the page, in CSS pixels, shrunk by `inset` on every side.
export const boxOf = (page, selector, inset = 0) => page.evaluate(`(() => {
  const b = document.querySelector(${JSON.stringify(selector)}).getBoundingClientRect();
  return { x: Math.round(b.left) + ${inset}, y: Math.round(b.top) + ${inset},
    w: Math.round(b.width) - ${2 * inset}, h: Math.round(b.height) - ${2 * inset} };
})()`);

// An X window's pixels, read from the X server: at a scale, its device pixels.
export async function grabXWindow(display, windowId) {
  const { width, height } = await windowInfo(display, windowId);
  const { stdout } = await run('import', ['-window', windowId, '-depth', '8', 'gray:-'],
    { env: { ...process.env, DISPLAY: display }, encoding: 'buffer', maxBuffer: 1 << 27 });
  assert.equal(stdout.length, width * height, 'one grey byte per pixel of the window');
  return { width, height, px: stdout };
}

export const scaled = (r, s) => ({ x: r.x * s, y: r.y * s, w: r.w * s, h: r.h * s });

export const same = (a, b, r) => {
  for (let y = r.y; y < r.y + r.h; y++) {
    const at = y * a.width + r.x;
    if (!a.px.subarray(at, at + r.w).equals(b.px.subarray(at, at + r.w))) return false;
  }
  return true;
};

// The view once what the page changed has reached the screen: the region first differs from
// the shot before the change (bounded: a change that never shows is judged as it stands), then
// reads the same in two shots in a row.
export async function settled(page, grab, r, before) {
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
export function edge(shot, r) {
  let max = 0;
  for (let y = r.y; y < r.y + r.h - 1; y++) {
    for (let x = r.x; x < r.x + r.w - 1; x++) {
      const v = shot.px[y * shot.width + x];
      max = Math.max(max, Math.abs(v - shot.px[y * shot.width + x + 1]), Math.abs(v - shot.px[(y + 1) * shot.width + x]));
    }
  }
  return max;
}

// Opens the cost dialog over the tool in AI mode and asserts that its overlay blurs the text of
// the source switch behind it. `grab` shoots the view; `scale` is its device pixels per CSS pixel.
export async function assertCostDialogBlurs(page, grab, scale) {
  // The text behind: the source switch, far from the dialog's box in the middle of the view.
  const css = await boxOf(page, '#eng', 4);
  const r = scaled(css, scale);
  const closed = await settled(page, grab, r);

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
  const control = await settled(page, grab, r, closed);
  await page.evaluate(`(document.getElementById('e2eControl').remove(), true)`);

  await page.evaluate(`(document.getElementById('q1').value = 'Ziege auf einer Wiese', document.getElementById('go').click(), true)`);
  await waitFor(() => page.evaluate(`!!document.querySelector('.cmodal[role=dialog] .cyes')`), { what: 'the cost dialog' });
  const box = await boxOf(page, '.cbox');
  assert.ok(css.y + css.h < box.y || css.y > box.y + box.h || css.x + css.w < box.x || css.x > box.x + box.w,
    'the region lies beside the dialog box');
  const open = await settled(page, grab, r, control);
  await page.evaluate(`(document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' })), true)`);
  await waitFor(() => page.evaluate(`!document.querySelector('.cmodal')`), { what: 'the dialog closed' });

  const e = { closed: edge(closed, r), control: edge(control, r), open: edge(open, r) };
  // The region holds sharp text, and the control overlay darkens it (alpha .6) but keeps it sharp.
  assert.ok(e.closed >= 80, `sharp text behind the overlay: ${JSON.stringify(e)}`);
  assert.ok(e.control > e.closed * 0.25 && e.control < e.closed * 0.6, `the control darkens only: ${JSON.stringify(e)}`);
  // Under the real overlay the same text has lost its sharp edges.
  assert.ok(e.open < e.control * 0.35, `the overlay blurs: ${JSON.stringify(e)}`);
}

// At rest only the sparks move: what an X window draws per frame is their canvas, not the view.
// The X server reports device pixels: `scale` of them per CSS pixel.
export async function assertRedrawsOnlySparks(page, display, windowId, scale) {
  const css = await page.evaluate(`(() => {
    document.activeElement?.blur();
    const b = document.querySelector('.magic canvas').getBoundingClientRect();
    return { x: Math.floor(b.left), y: Math.floor(b.top), w: Math.ceil(b.width), h: Math.ceil(b.height),
      reduced: matchMedia('(prefers-reduced-motion: reduce)').matches };
  })()`);
  assert.equal(css.reduced, false, 'the sparks move');
  const c = scaled(css, scale);
  const slack = 2 * scale;
  await sleep(500);
  const { stdout } = await run('/usr/bin/python3', [path.join(HERE, 'x-damage.py'), windowId, '3'],
    { env: { ...process.env, DISPLAY: display } });
  const d = JSON.parse(stdout);
  assert.ok(d.reports >= 10, `the sparks are drawn: ${stdout}`);
  // One full redraw may come first (what was shown before the test's own changes); every frame
  // of the sparks after it stays within their canvas.
  const areas = Object.entries(d.areas).map(([area, count]) => [area.split(',').map(Number), count]);
  const larger = areas.filter(([[, , w, h]]) => w > c.w + slack || h > c.h + slack)
    .reduce((n, [, count]) => n + count, 0);
  assert.ok(larger <= 1, `redraws larger than the ${c.w}x${c.h} canvas: ${stdout}`);
  // ...and where the sparks are: the view fills the window from its top left corner.
  const outside = areas.filter(([[x, y, w, h]]) =>
    x < c.x - slack || y < c.y - slack || x + w > c.x + c.w + slack || y + h > c.y + c.h + slack)
    .reduce((n, [, count]) => n + count, 0);
  assert.ok(outside <= 1, `redraws outside the canvas at ${c.x},${c.y}: ${stdout}`);
}
