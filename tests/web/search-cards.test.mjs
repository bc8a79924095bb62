// Result cards: markup, preview playback, the meta line with outside text kept as text, file
// names, and downloads through a Blob with the window.open fallback.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import { launch, openStock, openContext, startupRoutes, json, entry, store, STOCK } from './harness.mjs';

let browser;
before(async () => { browser = await launch(); });
after(async () => { await browser.close(); });

const PX = entry('pexels', 'PEXELS-key-0001', 'Pexels', 'px1');
const PB = entry('pixabay', 'PIXABAY-key-0001', 'Pixabay', 'pb1');

// Media methods recorded instead of played; window.open recorded instead of opened.
const SPIES = () => {
  window.__media = [];
  window.__opened = [];
  window.__refuse = false;
  const P = HTMLMediaElement.prototype;
  Object.defineProperty(P, 'paused', { configurable: true, get() { return this.__on !== true; } });
  P.play = function () {
    window.__media.push('play');
    if (window.__refuse) return Promise.reject(new DOMException('refused', 'NotAllowedError'));
    this.__on = true;
    return Promise.resolve();
  };
  P.pause = function () { window.__media.push('pause'); this.__on = false; };
  window.open = (...a) => { window.__opened.push(a); return null; };
};

const BYTES = Buffer.from('\x00\x00\x00\x18ftypmp42 fake clip bytes \u00ff', 'latin1');
const vid = (id, more = {}) => ({
  id, duration: 12, url: `https://www.pexels.com/video/x-${id}/`, image: `https://images.pexels.com/${id}.jpg`, user: { name: 'Ana' },
  video_files: [{ file_type: 'video/mp4', width: 1920, height: 1080, link: `https://videos.pexels.com/dl/${id}.mp4` },
    { file_type: 'video/mp4', width: 640, height: 360, link: `https://videos.pexels.com/pv/${id}.mp4` }], ...more,
});

// Opens the page with one Pexels key; media downloads answer by `media.mode`.
async function page1({ clock = false } = {}) {
  const ans = { videos: [vid(7)] };
  const media = { mode: 'ok', seen: [] };
  const routes = [
    ['https://api.pexels.com/', (r) => json(r, 200, ans)],
    ['https://videos.pexels.com/dl/', (r, q) => {
      media.seen.push({ url: q.url(), method: q.method(), headers: q.headers() });
      if (media.mode === 'abort') return r.abort('connectionrefused');
      return r.fulfill({ status: media.mode === 'ok' ? 200 : media.mode, body: media.mode === 'ok' ? BYTES : 'Not found',
        contentType: media.mode === 'ok' ? 'video/mp4' : 'text/plain', headers: { 'access-control-allow-origin': '*' } });
    }],
    [/^https:\/\/(images|videos)\.pexels\.com\//, (r) => r.fulfill({ status: 404 })],
  ];
  let c;
  if (clock) {
    c = await openContext(browser, { storage: store([PX]), init: SPIES, routes: [...routes, ...startupRoutes()] });
    c.errors = [];
    c.page.on('pageerror', (e) => c.errors.push(String(e)));
    await c.page.clock.install({ time: new Date('2026-12-16T10:00:00Z') });
    await c.page.goto(STOCK);
  } else {
    c = await openStock(browser, { storage: store([PX]), init: SPIES, routes });
  }
  c.ans = ans;
  c.media = media;
  return c;
}
async function search(page, q = 'Berge') {
  await page.fill('#q1', q);
  await page.evaluate(() => { document.getElementById('msg').className = 'msg'; });
  await page.click('#go');
  await page.waitForFunction(() => /\b(ok|err)\b/.test(document.getElementById('msg').className) && !document.getElementById('go').disabled, null, { polling: 50 });
  return page.textContent('#msg');
}
async function done(c) {
  assert.deepEqual(c.unexpected, [], 'no request outside the fixtures');
  assert.deepEqual(c.errors, [], 'no page errors');
  await c.context.close();
}

test('card markup and meta line of a free clip', async () => {
  const c = await page1();
  c.ans.videos = [vid(7), vid(8, { image: '' })];
  assert.equal(await search(c.page), '2 Clips gefunden.');
  const shape = await c.page.$$eval('#res > *', (els) => els.map((e) => ({
    tag: e.tagName, cls: e.className,
    kids: [...e.children].map((k) => k.tagName + '.' + k.className),
    video: (({ attributes }) => Object.fromEntries([...attributes].map((a) => [a.name, a.value])))(e.querySelector('video')),
    bar: [...e.querySelector('.meta').children].map((k) => k.tagName + '.' + k.className + ':' + (k.getAttribute('type') || '') + ':' + (k.tagName === 'BUTTON' ? k.textContent : '')),
    muted: e.querySelector('video').muted,
  })));
  assert.deepEqual(shape[0], {
    tag: 'DIV', cls: 'vid', kids: ['VIDEO.', 'DIV.meta'],
    video: { muted: '', loop: '', playsinline: '', preload: 'metadata', poster: 'https://images.pexels.com/7.jpg', src: 'https://videos.pexels.com/pv/7.mp4' },
    bar: ['SPAN.::', 'BUTTON.linkbtn:button:Herunterladen'], muted: true,
  });
  assert.equal(shape[1].video.poster, undefined, 'no poster attribute for an empty poster');
  assert.equal(await c.page.$eval('#res .meta span', (e) => e.innerHTML),
    '1920×1080 · 12 s · Pexels · <a href="https://www.pexels.com/video/x-7/" target="_blank" rel="noopener noreferrer">Ana</a>');
  await done(c);
});

test('outside text in the meta line stays text; only web addresses become author links', async () => {
  const c = await page1();
  const file = (w, h) => [{ file_type: 'video/mp4', width: w, height: h, link: 'https://videos.pexels.com/dl/1.mp4' }];
  const cases = [
    // [video fields, expected text of the meta span, expected link href or null]
    [{ user: { name: '<b>Bold</b> & "Co"' } }, '1920×1080 · 12 s · Pexels · <b>Bold</b> & "Co"', 'https://www.pexels.com/video/x-1/'],
    [{ url: 'https://www.pexels.com/v/a"b<c>&d/' }, '1920×1080 · 12 s · Pexels · Ana', 'https://www.pexels.com/v/a"b<c>&d/'],
    [{ video_files: file('<img src=x onerror="window.__pwned=1">', 1080) }, '<img src=x onerror="window.__pwned=1">×1080 · 12 s · Pexels · Ana', 'https://www.pexels.com/video/x-1/'],
    [{ duration: '<i>5</i>' }, '1920×1080 · <i>5</i> s · Pexels · Ana', 'https://www.pexels.com/video/x-1/'],
    [{ url: 'javascript:window.__pwned=1' }, '1920×1080 · 12 s · Pexels · Ana', null],
    [{ url: 'data:text/html,<script>1</script>', user: { name: '<i>x</i>' } }, '1920×1080 · 12 s · Pexels · <i>x</i>', null],
    [{ url: '/relativ' }, '1920×1080 · 12 s · Pexels · Ana', null],
    [{ url: 'HTTP://www.pexels.com/video/x' }, '1920×1080 · 12 s · Pexels · Ana', 'HTTP://www.pexels.com/video/x'],
  ];
  for (const [more, text, href] of cases) {
    c.ans.videos = [vid(1, more)];
    assert.equal(await search(c.page), '1 Clips gefunden.');
    const got = await c.page.$eval('#res .meta span', (s) => ({
      text: s.textContent, tags: [...s.querySelectorAll('*')].map((e) => e.tagName),
      a: s.querySelector('a') && Object.fromEntries([...s.querySelector('a').attributes].map((x) => [x.name, x.value])),
    }));
    assert.equal(got.text, text, JSON.stringify(more));
    if (href === null) assert.deepEqual(got.tags, [], 'plain text only: ' + JSON.stringify(more));
    else {
      assert.deepEqual(got.tags, ['A'], JSON.stringify(more));
      assert.deepEqual(got.a, { href, target: '_blank', rel: 'noopener noreferrer' });
    }
  }
  assert.equal(await c.page.evaluate(() => window.__pwned), undefined);
  await done(c);
});

test('preview plays on hover and click, pauses on leave; a refused start is ignored', async () => {
  const c = await page1();
  await search(c.page);
  const log = () => c.page.evaluate(() => window.__media.splice(0));
  assert.deepEqual(await log(), [], 'nothing plays by itself');
  await c.page.hover('#res video');
  assert.deepEqual(await log(), ['play']);
  await c.page.mouse.move(5, 5);
  assert.deepEqual(await log(), ['pause']);
  await c.page.click('#res video'); // enters (play), then the click pauses the playing preview
  assert.deepEqual(await log(), ['play', 'pause']);
  await c.page.click('#res video');
  assert.deepEqual(await log(), ['play']);
  await c.page.mouse.move(5, 5);
  assert.deepEqual(await log(), ['pause']);
  await c.page.evaluate(() => { window.__refuse = true; });
  await c.page.hover('#res video');
  await c.page.click('#res video');
  await c.page.waitForTimeout(100);
  assert.deepEqual(await log(), ['play', 'play'], 'a refused start leaves the preview paused');
  await done(c); // no unhandled rejection
});

test('download: the clip fetched by a plain GET and saved through a Blob under its file name', async () => {
  const c = await page1();
  const names = [
    ['Drohnenflug über Berge', 'Tamber_Stock_Drohnenflug_ber_Berge_pexels_7.mp4'],
    ['Berge!', 'Tamber_Stock_Berge__pexels_7.mp4'],
    ['a--b__c +x', 'Tamber_Stock_a_b__c_x_pexels_7.mp4'],
    ['x'.repeat(70), `Tamber_Stock_${'x'.repeat(70)}_pexels_7.mp4`],
  ];
  for (const [q, name] of names) {
    await search(c.page, q);
    const [d] = await Promise.all([c.page.waitForEvent('download'), c.page.click('#res .linkbtn')]);
    assert.equal(d.suggestedFilename(), name);
    assert.deepEqual(await readFile(await d.path()), BYTES);
    assert.match(d.url(), /^blob:/);
  }
  assert.equal(c.media.seen.length, 4);
  for (const s of c.media.seen) {
    assert.equal(s.method, 'GET');
    assert.equal(s.url, 'https://videos.pexels.com/dl/7.mp4');
    assert.equal(s.headers.authorization, undefined);
    assert.equal(s.headers['content-type'], undefined);
  }
  // each press a download of its own
  const got = [];
  c.page.on('download', (d) => got.push(d.suggestedFilename()));
  await c.page.click('#res .linkbtn');
  await c.page.click('#res .linkbtn');
  await c.page.waitForFunction(() => true);
  for (let i = 0; i < 100 && got.length < 2; i++) await new Promise((ok) => setTimeout(ok, 20));
  assert.equal(got.length, 2);
  assert.deepEqual(await c.page.evaluate(() => window.__opened), []);
  assert.equal(await c.page.locator('body > a').count(), 0, 'the anchor is removed again');
  assert.equal(await c.page.textContent('#msg'), '1 Clips gefunden.', 'no message');
  await done(c);
});

test('download refused or answered with an error status: the address is opened instead', async () => {
  const c = await page1();
  await search(c.page);
  let downloads = 0;
  c.page.on('download', () => { downloads++; });
  for (const mode of ['abort', 404, 500, 302]) {
    c.media.mode = mode;
    await c.page.evaluate(() => { window.__opened.length = 0; });
    await c.page.click('#res .linkbtn');
    await c.page.waitForFunction(() => window.__opened.length > 0, null, { polling: 50, timeout: 5000 }).catch(() => {});
    assert.deepEqual(await c.page.evaluate(() => window.__opened), [['https://videos.pexels.com/dl/7.mp4', '_blank', 'noopener']], String(mode));
  }
  await c.page.waitForTimeout(200);
  assert.equal(downloads, 0, 'nothing saved');
  assert.deepEqual([await c.page.getAttribute('#msg', 'class'), await c.page.textContent('#msg')], ['msg ok', '1 Clips gefunden.'], 'no message');
  await done(c);
});

test('the Blob address is revoked 60 s after the click', async () => {
  const c = await page1({ clock: true });
  await c.page.clock.pauseAt(new Date('2026-12-16T10:01:00Z'));
  await c.page.evaluate(() => {
    window.__revoked = [];
    const r = URL.revokeObjectURL;
    URL.revokeObjectURL = (u) => { window.__revoked.push(u); r.call(URL, u); };
  });
  await search(c.page);
  const [d] = await Promise.all([c.page.waitForEvent('download'), c.page.click('#res .linkbtn')]);
  await c.page.clock.runFor(59999);
  assert.deepEqual(await c.page.evaluate(() => window.__revoked), []);
  await c.page.clock.runFor(1);
  assert.deepEqual(await c.page.evaluate(() => window.__revoked), [d.url()]);
  await done(c);
});
