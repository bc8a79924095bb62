// The result grid with twelve cards: layout and look of the cards (screenshot in tests/web/out/).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdir } from 'node:fs/promises';
import path from 'node:path';
import { launch, openStock, json, entry, store, OUT } from './harness.mjs';

let browser;
before(async () => { browser = await launch(); });
after(async () => { await browser.close(); });

const PX = entry('pexels', 'PEXELS-key-0001', 'Pexels', 'px1');
const PB = entry('pixabay', 'PIXABAY-key-0001', 'Pixabay', 'pb1');

// A still image per clip, so the screenshot shows something like real previews.
const poster = (n) => `<svg xmlns="http://www.w3.org/2000/svg" width="640" height="360"><defs><linearGradient id="g" x1="0" y1="0" x2="1" y2="1">
<stop offset="0" stop-color="hsl(${n * 29 % 360},45%,38%)"/><stop offset="1" stop-color="hsl(${(n * 29 + 60) % 360},50%,18%)"/></linearGradient></defs>
<rect width="640" height="360" fill="url(#g)"/><circle cx="${120 + n * 37 % 400}" cy="140" r="60" fill="rgba(255,255,255,.18)"/>
<path d="M0 300 L160 200 L300 280 L460 170 L640 290 L640 360 L0 360Z" fill="rgba(0,0,0,.35)"/></svg>`;

test('twelve cards: columns of at least 210px, 16:9 previews, the card look', async () => {
  const pex = Array.from({ length: 6 }, (_, i) => ({
    id: 100 + i, duration: 8 + i, url: `https://www.pexels.com/video/clip-${i}/`, image: `https://images.pexels.com/p/${i}.svg`,
    user: { name: ['Ana Lima', 'Jonas Berg', 'Mila K.', 'Tomasz', 'Lea Sommer', 'Kofi A.'][i] },
    video_files: [{ file_type: 'video/mp4', width: 3840, height: 2160, link: `https://videos.pexels.com/${i}-uhd.mp4` },
      { file_type: 'video/mp4', width: 960, height: 540, link: `https://videos.pexels.com/${i}-sd.mp4` }],
  }));
  const pix = Array.from({ length: 6 }, (_, i) => ({
    id: 200 + i, duration: 12 + i, pageURL: `https://pixabay.com/videos/clip-${i}/`, user: ['bergfex', 'alpenblick', 'nordlicht', 'wolke7', 'seeblau', 'fels'][i],
    videos: {
      large: { url: `https://cdn.pixabay.com/${i}-l.mp4`, width: 3840, height: 2160, thumbnail: `https://cdn.pixabay.com/${i}-l.svg` },
      small: { url: `https://cdn.pixabay.com/${i}-s.mp4`, width: 1280, height: 720, thumbnail: `https://cdn.pixabay.com/${6 + i}.svg` },
    },
  }));
  const c = await openStock(browser, {
    storage: store([PX, PB]), viewport: { width: 1280, height: 1400 },
    routes: [
      ['https://api.pexels.com/', (r) => json(r, 200, { videos: pex })],
      ['https://pixabay.com/', (r) => json(r, 200, { hits: pix })],
      [/\.svg$/, (r) => r.fulfill({ status: 200, contentType: 'image/svg+xml', body: poster(Number(r.request().url().match(/(\d+)[^/]*\.svg$/)[1])) })],
      [/\.mp4$/, (r) => r.fulfill({ status: 404 })],
    ],
  });
  await c.page.fill('#q1', 'Berge im Nebel');
  await c.page.click('#go');
  await c.page.waitForFunction(() => document.getElementById('msg').classList.contains('ok'));
  assert.equal(await c.page.textContent('#msg'), '12 Clips gefunden.');
  await c.page.waitForFunction(() => [...document.querySelectorAll('#res video')].every((v) => v.poster));
  const look = await c.page.evaluate(() => {
    const cards = [...document.querySelectorAll('#res > .vid')];
    const rects = cards.map((e) => e.getBoundingClientRect());
    const cols = new Set(rects.map((r) => Math.round(r.left))).size;
    const v = cards[0].querySelector('video').getBoundingClientRect();
    const cs = (e) => getComputedStyle(e);
    const card = cs(cards[0]), bar = cs(cards[0].querySelector('.meta')), vid = cs(cards[0].querySelector('video'));
    const btn = cs(cards[0].querySelector('.linkbtn')), link = cs(cards[0].querySelector('.meta a'));
    const span = cards[0].querySelector('.meta span').getBoundingClientRect(), b = cards[0].querySelector('.linkbtn').getBoundingClientRect();
    const barR = cards[0].querySelector('.meta').getBoundingClientRect();
    return {
      n: cards.length, cols, minWidth: Math.min(...rects.map((r) => r.width)) >= 210,
      gap: Math.round(rects[1].left - rects[0].right),
      video: [Math.round(v.width) === Math.round(rects[0].width) - 2, Math.abs(v.height - v.width * 9 / 16) < 1, vid.objectFit, vid.backgroundColor],
      card: [card.display, card.backgroundColor, card.borderTopWidth, card.borderTopColor, card.borderTopLeftRadius, card.overflow],
      bar: [bar.display, bar.paddingTop, bar.paddingLeft, bar.fontSize, bar.color, bar.columnGap],
      ends: [Math.round(span.left - barR.left), Math.round(barR.right - b.right)],
      btn: [btn.backgroundColor, btn.borderTopWidth, btn.color, btn.fontSize, btn.cursor, btn.paddingTop],
      link: link.color,
    };
  });
  assert.equal(look.n, 12);
  assert.ok(look.cols >= 2 && look.minWidth, JSON.stringify(look));
  assert.equal(look.gap, 12);
  assert.deepEqual(look.video, [true, true, 'cover', 'rgb(0, 0, 0)']);
  assert.deepEqual(look.card, ['grid', 'rgb(17, 17, 19)', '1px', 'rgba(255, 255, 255, 0.08)', '12px', 'hidden']);
  assert.deepEqual(look.bar, ['flex', '8px', '10px', '11.5px', 'rgb(161, 161, 166)', '8px']);
  assert.deepEqual(look.ends, [10, 10], 'meta text at the left end, the button at the right');
  assert.deepEqual(look.btn, ['rgba(0, 0, 0, 0)', '0px', 'rgb(212, 181, 254)', '12px', 'pointer', '0px']);
  assert.equal(look.link, 'rgb(161, 161, 166)');
  await mkdir(OUT, { recursive: true });
  await c.page.locator('.card.work').screenshot({ path: path.join(OUT, 'search-grid-12.png') });
  assert.deepEqual(c.unexpected, []);
  assert.deepEqual(c.errors, []);
  await c.context.close();
});
