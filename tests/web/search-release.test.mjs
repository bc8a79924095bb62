// Videos of cards that leave the grid give up their media at once; a card or video moved
// within the document keeps playing as it was. Real media: the benchmark's 2 s H.264 clip.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import path from 'node:path';
import { launch, openStock, finish, json, entry, store, ROOT } from './harness.mjs';

let browser;
let CLIP;
let POSTER;
before(async () => {
  browser = await launch();
  CLIP = await readFile(path.join(ROOT, 'bench', 'app', 'clip.mp4'));
  POSTER = await readFile(path.join(ROOT, 'bench', 'app', 'poster.jpg'));
});
after(async () => { await browser.close(); });

const PX = entry('pexels', 'PEXELS-key-0001', 'Pexels', 'px1');
const vid = (id) => ({
  id, duration: 2, url: `https://www.pexels.com/video/x-${id}/`, image: `https://images.pexels.com/${id}.jpg`, user: { name: 'Ana' },
  video_files: [{ file_type: 'video/mp4', width: 640, height: 360, link: `https://videos.pexels.com/pv/${id}.mp4` }],
});

// The page with one Pexels key; each search answers with the next list of clip ids.
async function open(answers) {
  let n = 0;
  const c = await openStock(browser, {
    storage: store([PX]),
    routes: [
      ['https://api.pexels.com/', (r) => json(r, 200, { videos: answers[Math.min(n++, answers.length - 1)].map(vid) })],
      ['https://videos.pexels.com/pv/', (r) => r.fulfill({ status: 200, body: CLIP, contentType: 'video/mp4',
        headers: { 'access-control-allow-origin': '*' } })],
      ['https://images.pexels.com/', (r) => r.fulfill({ status: 200, body: POSTER, contentType: 'image/jpeg' })],
    ],
  });
  await c.page.waitForFunction(() => !document.getElementById('app').hidden);
  return c;
}
async function search(page, q) {
  await page.fill('#q1', q);
  await page.evaluate(() => { document.getElementById('msg').className = 'msg'; });
  await page.click('#go');
  await page.waitForFunction(() => /\b(ok|err)\b/.test(document.getElementById('msg').className) && !document.getElementById('go').disabled, null, { polling: 50 });
  return page.textContent('#msg');
}
// Starts the first card's video and waits until it has played a little.
async function playFirst(page) {
  await page.evaluate(() => document.querySelector('#res video').play());
  await page.waitForFunction(() => { const v = document.querySelector('#res video'); return !v.paused && v.currentTime > 0.2; });
}
// The media state of a video, with how far it plays on within 300 ms.
const state = (v) => new Promise((resolve) => {
  const t0 = v.currentTime;
  setTimeout(() => resolve({
    connected: v.isConnected, paused: v.paused, src: v.getAttribute('src'), sources: v.querySelectorAll('source').length,
    currentSrc: v.currentSrc,
    networkState: v.networkState, readyState: v.readyState, advanced: v.currentTime !== t0,
  }), 300);
});

const MOVES = [
  ['the card to the end of the grid', () => { const r = document.getElementById('res'); r.append(r.firstElementChild); }],
  ['the card out of the grid into the page', () => { document.body.append(document.querySelector('#res .vid')); }],
  ['the video alone into another card', () => {
    const [a, b] = document.querySelectorAll('#res .vid');
    b.prepend(a.querySelector('video'));
  }],
];

for (const [what, move] of MOVES) {
  test(`moving ${what} leaves its video playing where it was`, async () => {
    const c = await open([[1, 2, 3]]);
    assert.equal(await search(c.page, 'Berge'), '3 Clips gefunden.');
    await playFirst(c.page);
    const out = await c.page.evaluate(async (moveSrc) => {
      const v = document.querySelector('#res video');
      window.__v = v;
      const before = { src: v.getAttribute('src'), currentSrc: v.currentSrc, poster: v.getAttribute('poster'), t: v.currentTime };
      new Function(moveSrc)();
      await new Promise((r) => setTimeout(r, 50));
      return { before, poster: v.getAttribute('poster'), t: v.currentTime };
    }, `(${move})()`);
    const now = await c.page.evaluate(async (src) => (new Function('return ' + src)())(window.__v), state.toString());
    assert.equal(now.connected, true);
    assert.equal(now.paused, false, 'still playing');
    assert.equal(now.src, out.before.src);
    assert.equal(now.currentSrc, out.before.currentSrc);
    assert.equal(out.poster, out.before.poster, 'poster kept');
    assert.ok(out.t >= out.before.t, `playback position kept (${out.before.t} -> ${out.t})`);
    assert.equal(now.advanced, true, 'plays on');
    assert.ok(now.readyState >= 2, `has frames (readyState ${now.readyState})`);
    await finish(c);
  });
}

test('a new search stops the replaced cards\' videos at once; the new cards are as before', async () => {
  const c = await open([[1, 2, 3], [4, 5]]);
  assert.equal(await search(c.page, 'Berge'), '3 Clips gefunden.');
  await playFirst(c.page);
  await c.page.evaluate(() => { window.__old = [...document.querySelectorAll('#res video')]; });
  assert.equal(await search(c.page, 'Meer'), '2 Clips gefunden.');
  const old = await c.page.evaluate(async (src) => {
    const st = new Function('return ' + src)();
    return Promise.all(window.__old.map(st));
  }, state.toString());
  assert.equal(old.length, 3);
  // currentSrc keeps the last address after load() with no source (the load algorithm leaves it);
  // the resource itself is gone: no network state, no data.
  for (const [i, { currentSrc, ...s }] of old.entries()) {
    assert.deepEqual(s, { connected: false, paused: true, src: null, sources: 0, networkState: 0, readyState: 0, advanced: false },
      `replaced video ${i + 1} (was ${currentSrc})`);
  }
  const fresh = await c.page.evaluate(() => [...document.querySelectorAll('#res video')].map((v) => ({
    src: v.getAttribute('src'), poster: v.getAttribute('poster'), preload: v.getAttribute('preload'),
    muted: v.muted, loop: v.hasAttribute('loop'), paused: v.paused, networkState: v.networkState === HTMLMediaElement.NETWORK_EMPTY,
  })));
  assert.deepEqual(fresh, [4, 5].map((id) => ({
    src: `https://videos.pexels.com/pv/${id}.mp4`, poster: `https://images.pexels.com/${id}.jpg`, preload: 'metadata',
    muted: true, loop: true, paused: true, networkState: false,
  })));
  // the new cards' previews still load and play on hover
  await c.page.waitForFunction(() => [...document.querySelectorAll('#res video')].every((v) => v.readyState >= 1));
  await c.page.hover('#res .vid video');
  await c.page.waitForFunction(() => { const v = document.querySelector('#res video'); return !v.paused && v.currentTime > 0.1; });
  await finish(c);
});
