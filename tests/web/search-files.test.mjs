// Which files a search answer yields: Pexels' download and preview choice, Pixabay's rendition
// order and format filter, the clip records, and the switches read when the answer arrives.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, openStock, json, entry, store } from './harness.mjs';

let browser;
before(async () => { browser = await launch(); });
after(async () => { await browser.close(); });

const PX = entry('pexels', 'PEXELS-key-0001', 'Pexels', 'px1');
const PB = entry('pixabay', 'PIXABAY-key-0001', 'Pixabay', 'pb1');

// One page whose two search hosts answer with whatever `ans` holds at that moment.
async function page1() {
  const ans = { pexels: { videos: [] }, pixabay: { hits: [] } };
  const c = await openStock(browser, {
    storage: store([PX, PB]),
    routes: [
      ['https://api.pexels.com/', (r) => json(r, 200, ans.pexels)],
      ['https://pixabay.com/', (r) => json(r, 200, ans.pixabay)],
    ],
  });
  c.ans = ans;
  return c;
}
async function done(c) {
  assert.deepEqual(c.unexpected, [], 'no request outside the fixtures');
  assert.deepEqual(c.errors, [], 'no page errors');
  await c.context.close();
}
const press = (page, id, v) => page.click(`#${id} [data-v="${v}"]`);

const mp4 = (w, h, link) => ({ id: link, quality: 'hd', file_type: 'video/mp4', width: w, height: h, link });
const pexVideo = (id, files, more = {}) => ({
  id, width: 1920, height: 1080, duration: 14, url: `https://www.pexels.com/video/v-${id}/`, image: `https://images.pexels.com/p/${id}.jpg`,
  user: { id: 9, name: 'Ana Lima', url: 'https://www.pexels.com/@ana' }, video_files: files, ...more,
});

test('Pexels: download file nearest the target shorter side, preview the narrowest mp4 of at least 480', async () => {
  const c = await page1();
  const cases = [
    // [quality, files, download link, preview link]
    ['large', [mp4(1280, 720, 'a'), mp4(3840, 2160, 'b'), mp4(2560, 1440, 'c')], 'b', 'a'],
    ['large', [mp4(1080, 1920, 'a'), mp4(2160, 3840, 'b')], 'b', 'a'], // portrait: the shorter side counts
    ['large', [mp4(2160, 1215, 'w'), mp4(3840, 2160, 'm')], 'm', 'w'], // not the width
    ['medium', [mp4(1280, 720, 'a'), mp4(1920, 1440, 'b')], 'a', 'a'], // tie (360 each): the earlier
    ['medium', [mp4(1920, 1440, 'b'), mp4(1280, 720, 'a')], 'b', 'a'],
    ['small', [mp4(1920, 1080, 'b'), mp4(1280, 720, 'a')], 'a', 'a'],
    ['medium', [mp4(1920, 1080, 'd'), mp4(960, 540, 'x'), mp4(640, 360, 'p1'), mp4(640, 360, 'p2'), mp4(426, 240, 't')], 'd', 'p1'],
    ['medium', [mp4(1920, 1080, 'd'), mp4(480, 270, 'e')], 'd', 'e'], // exactly 480 is enough
    ['small', [mp4(426, 240, 't'), mp4(320, 180, 'u')], 't', 't'], // all narrower: the download file
    ['large', [{ ...mp4(3840, 2160, 'q'), file_type: 'video/quicktime' }, { ...mp4(3840, 2160, 'M'), file_type: 'video/MP4' }, mp4(1920, 1080, 'm')], 'm', 'm'],
  ];
  for (const [qu, files, dl, pv] of cases) {
    await press(c.page, 'q', qu);
    c.ans.pexels = { videos: [pexVideo(7, files)] };
    const r = await c.page.evaluate(() => pexels('Berg', 'PEXELS-key-0001'));
    assert.equal(r.length, 1);
    assert.deepEqual([r[0].dl, r[0].src], [dl, pv], `${qu} ${JSON.stringify(files.map((f) => f.link))}`);
  }
  await done(c);
});

test('Pexels: clip records, author fallback, clips without mp4 left out', async () => {
  const c = await page1();
  await press(c.page, 'q', 'medium');
  c.ans.pexels = {
    videos: [
      pexVideo(11, [mp4(1920, 1080, 'https://videos.pexels.com/11-hd.mp4'), mp4(640, 360, 'https://videos.pexels.com/11-sd.mp4')]),
      pexVideo(12, [{ ...mp4(1920, 1080, 'x'), file_type: 'video/webm' }]),
      pexVideo(13, [mp4(1280, 720, 'y')], { user: { name: '' } }),
      pexVideo(14, [mp4(1280, 720, 'z')], { user: undefined }),
      pexVideo(15, []),
    ],
  };
  const r = await c.page.evaluate(() => pexels('Berg', 'k'));
  assert.deepEqual(r[0], {
    src: 'https://videos.pexels.com/11-sd.mp4', poster: 'https://images.pexels.com/p/11.jpg', w: 1920, h: 1080, dur: 14,
    url: 'https://www.pexels.com/video/v-11/', user: 'Ana Lima', dl: 'https://videos.pexels.com/11-hd.mp4', id: 'pexels_11', from: 'Pexels',
  });
  assert.deepEqual(Object.keys(r[0]), ['src', 'poster', 'w', 'h', 'dur', 'url', 'user', 'dl', 'id', 'from']);
  assert.deepEqual(r.map((x) => [x.id, x.user]), [['pexels_11', 'Ana Lima'], ['pexels_13', 'Pexels'], ['pexels_14', 'Pexels']]);
  c.ans.pexels = {};
  assert.deepEqual(await c.page.evaluate(() => pexels('Berg', 'k')), [], 'no videos member: no clips');
  await done(c);
});

const rend = (w, h, url, thumbnail) => ({ url, width: w, height: h, size: 1, thumbnail });
const FULL = {
  large: rend(3840, 2160, 'L', 'Lt'), medium: rend(1920, 1080, 'M', 'Mt'), small: rend(1280, 720, 'S', 'St'), tiny: rend(960, 540, 'T', 'Tt'),
};
const hit = (id, videos, more = {}) => ({ id, pageURL: `https://pixabay.com/videos/h-${id}/`, duration: 21, user: 'bergfex', videos, ...more });

test('Pixabay: rendition order by quality, preview and poster fallbacks', async () => {
  const c = await page1();
  const cases = [
    // [quality, renditions, dl, src, poster]
    ['large', FULL, 'L', 'S', 'St'],
    ['medium', FULL, 'M', 'S', 'St'],
    ['small', FULL, 'S', 'S', 'St'],
    ['large', { ...FULL, large: { ...FULL.large, url: '' } }, 'M', 'S', 'St'],
    ['medium', { large: FULL.large, small: FULL.small }, 'L', 'S', 'St'],
    ['small', { tiny: FULL.tiny, large: FULL.large }, 'T', 'T', 'Tt'],
    ['large', { large: FULL.large, small: { ...FULL.small, url: '' } }, 'L', 'L', 'Lt'],
    ['large', { large: FULL.large, small: { ...FULL.small, thumbnail: '' } }, 'L', 'S', 'Lt'],
    ['large', { large: { ...FULL.large, thumbnail: undefined } }, 'L', 'L', ''],
  ];
  for (const [qu, videos, dl, src, poster] of cases) {
    await press(c.page, 'q', qu);
    c.ans.pixabay = { hits: [hit(5, videos)] };
    const r = await c.page.evaluate(() => pixabay('Berg', 'k'));
    assert.equal(r.length, 1, `${qu} ${Object.keys(videos)}`);
    assert.deepEqual([r[0].dl, r[0].src, r[0].poster], [dl, src, poster], `${qu} ${Object.keys(videos)}`);
  }
  // nothing usable in the quality's order: left out
  await press(c.page, 'q', 'large');
  c.ans.pixabay = { hits: [hit(6, { tiny: FULL.tiny }), hit(7, {}), hit(8, undefined)] };
  assert.deepEqual(await c.page.evaluate(() => pixabay('Berg', 'k')), []);
  c.ans.pixabay = {};
  assert.deepEqual(await c.page.evaluate(() => pixabay('Berg', 'k')), [], 'no hits member: no clips');
  await done(c);
});

test('Pixabay: format filter on the download rendition with the 1.1 factor; records', async () => {
  const c = await page1();
  await press(c.page, 'q', 'large');
  const sized = (id, w, h) => hit(id, { large: rend(w, h, `L${id}`, 't'), small: rend(1280, 720, `S${id}`, 's') });
  const hits = [sized(1, 1000, 950), sized(2, 1920, 1080), sized(3, 1100, 1000), sized(4, 1101, 1000),
    sized(5, 1000, 1100), sized(6, 1000, 1101), sized(7, 1080, 1920)];
  c.ans.pixabay = { hits };
  const cases = [['1:1', [1, 3, 5]], ['16:9', [2, 4]], ['9:16', [6, 7]]];
  for (const [ar, ids] of cases) {
    await press(c.page, 'ar', ar);
    const r = await c.page.evaluate(() => pixabay('Berg', 'k'));
    assert.deepEqual(r.map((x) => x.id), ids.map((i) => `pixabay_${i}`), ar);
  }
  await press(c.page, 'ar', '16:9');
  c.ans.pixabay = { hits: [hit(40, FULL), hit(41, FULL, { user: '' })] };
  const r = await c.page.evaluate(() => pixabay('Berg', 'k'));
  assert.deepEqual(r[0], {
    src: 'S', poster: 'St', w: 3840, h: 2160, dur: 21, url: 'https://pixabay.com/videos/h-40/', user: 'bergfex', dl: 'L', id: 'pixabay_40', from: 'Pixabay',
  });
  assert.deepEqual(Object.keys(r[0]), ['src', 'poster', 'w', 'h', 'dur', 'url', 'user', 'dl', 'id', 'from']);
  assert.equal(r[1].user, 'Pixabay');
  await done(c);
});

test('requests take the switches when sent, the file choice when the answer has arrived', async () => {
  const held = {};
  const sent = [];
  const c = await openStock(browser, {
    storage: store([PX, PB]),
    routes: [
      ['https://api.pexels.com/', (r, q) => { sent.push(q.url()); held.pexels = () => json(r, 200, { videos: [pexVideo(1, [mp4(3840, 2160, 'uhd'), mp4(1280, 720, 'hd')])] }); }],
      [/^https:\/\/images\.pexels\.com\//, (r) => r.fulfill({ status: 404 })],
      ['https://pixabay.com/', (r, q) => { sent.push(q.url()); held.pixabay = () => json(r, 200, { hits: [hit(2, { large: FULL.large, small: rend(720, 720, 'sq', 't') })] }); }],
    ],
  });
  await c.page.fill('#q1', 'Meer');
  await c.page.click('#go');
  for (let i = 0; i < 100 && !(held.pexels && held.pixabay); i++) await new Promise((ok) => setTimeout(ok, 20));
  assert.ok(held.pexels && held.pixabay, 'both requests sent');
  assert.ok(sent.some((u) => u.includes('orientation=landscape&size=large')));
  await press(c.page, 'q', 'small');
  await press(c.page, 'ar', '1:1');
  await held.pexels();
  await held.pixabay();
  await c.page.waitForFunction(() => /ok|err/.test(document.getElementById('msg').className));
  assert.equal(await c.page.textContent('#msg'), '2 Clips gefunden.');
  assert.deepEqual(await c.page.$$eval('#res video', (v) => v.map((e) => e.getAttribute('src'))), ['hd', 'sq']);
  const meta = await c.page.$$eval('#res .meta span', (v) => v.map((e) => e.textContent.split(' · ')[0]));
  assert.deepEqual(meta, ['1280×720', '720×720'], 'Pexels picks for HD; Pixabay downloads small and keeps it as square');
  await done(c);
});
