// The merged free search as the user sees it: order by turns, the success text with and without
// a hint, every error text of the two searches, and what happens to the grid.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, openStock, json, entry, store } from './harness.mjs';

let browser;
before(async () => { browser = await launch(); });
after(async () => { await browser.close(); });

const PX = entry('pexels', 'PEXELS-key-0001', 'Pexels', 'px1');
const PB = entry('pixabay', 'PIXABAY-key-0001', 'Pixabay', 'pb1');

const pexClip = (id) => ({
  id, duration: 9, url: `https://www.pexels.com/video/${id}/`, image: `https://images.pexels.com/${id}.jpg`, user: { name: 'P' },
  video_files: [{ file_type: 'video/mp4', width: 3840, height: 2160, link: `https://videos.pexels.com/${id}.mp4` }],
});
const pixClip = (id) => ({
  id, duration: 8, pageURL: `https://pixabay.com/videos/${id}/`, user: 'X',
  videos: { large: { url: `https://cdn.pixabay.com/${id}.mp4`, width: 1920, height: 1080, thumbnail: `https://cdn.pixabay.com/${id}.jpg` } },
});
// An answer: a number n of clips, an HTTP status, 'abort' (no connection) or 'junk' (not JSON).
function answer(route, a, kind) {
  if (a === 'abort') return route.abort('connectionrefused');
  if (a === 'junk') return route.fulfill({ status: 200, contentType: 'text/html', body: '<html>', headers: { 'access-control-allow-origin': '*' } });
  if (typeof a === 'number') {
    const ids = Array.from({ length: a }, (_, i) => i + 1);
    return json(route, 200, kind === 'pexels' ? { videos: ids.map(pexClip) } : { hits: ids.map(pixClip) });
  }
  return json(route, a.status, { error: 'x' });
}

async function page1() {
  const cfg = { pexels: 0, pixabay: 0 };
  const c = await openStock(browser, {
    storage: store([PX, PB]),
    routes: [
      ['https://api.pexels.com/', (r) => answer(r, cfg.pexels, 'pexels')],
      ['https://pixabay.com/', (r) => answer(r, cfg.pixabay, 'pixabay')],
      [/^https:\/\/(images|videos)\.pexels\.com\/|^https:\/\/cdn\.pixabay\.com\//, (r) => r.fulfill({ status: 404 })],
    ],
  });
  c.cfg = cfg;
  return c;
}
async function search(page, q = 'Berge') {
  await page.fill('#q1', q);
  await page.evaluate(() => { document.getElementById('msg').className = 'msg'; });
  await page.click('#go');
  await page.waitForFunction(() => /\b(ok|err)\b/.test(document.getElementById('msg').className) && !document.getElementById('go').disabled);
  return [await page.getAttribute('#msg', 'class'), await page.textContent('#msg')];
}
const cards = (page) => page.$$eval('#res .vid video', (v) => v.map((e) => e.getAttribute('src').replace(/^https:\/\/[^/]+\//, '').replace('.mp4', '')));
async function done(c) {
  assert.deepEqual(c.unexpected, [], 'no request outside the fixtures');
  assert.deepEqual(c.errors, [], 'no page errors');
  await c.context.close();
}

test('merge by turns: Pexels 3 and Pixabay 5', async () => {
  const c = await page1();
  Object.assign(c.cfg, { pexels: 3, pixabay: 5 });
  assert.equal(await c.page.isVisible('#empty'), true);
  assert.deepEqual(await search(c.page), ['msg ok', '8 Clips gefunden.']);
  // Pexels clips preview their only file; Pixabay clips without small preview their download
  assert.deepEqual(await cards(c.page), ['1', '1', '2', '2', '3', '3', '4', '5']);
  assert.deepEqual(await c.page.$$eval('#res .meta span', (v) => v.map((e) => e.textContent.split(' · ')[2])),
    ['Pexels', 'Pixabay', 'Pexels', 'Pixabay', 'Pexels', 'Pixabay', 'Pixabay', 'Pixabay']);
  assert.equal(await c.page.isVisible('#empty'), false);
  Object.assign(c.cfg, { pexels: 4, pixabay: 1 });
  await search(c.page);
  assert.deepEqual(await c.page.$$eval('#res .meta span', (v) => v.map((e) => e.textContent.split(' · ')[2])),
    ['Pexels', 'Pixabay', 'Pexels', 'Pexels', 'Pexels'], 'the longer list goes on alone');
  await done(c);
});

test('success and error texts of the two searches; the grid on failure and success', async () => {
  const c = await page1();
  const NIX = 'Nichts gefunden. Versuch es mit anderen Wörtern, gern auch auf Englisch.';
  const OFF = 'Keine Verbindung zum Dienst (Internet oder Browser blockiert die Anfrage).';
  const cases = [
    // [pexels, pixabay, class, text, cards after]
    [2, 0, 'ok', '2 Clips gefunden.', 2],
    [{ status: 401 }, 5, 'ok', '5 Clips gefunden (Hinweis: Der Pexels-Key wurde abgelehnt.).', 5],
    [{ status: 401 }, { status: 401 }, 'err', 'Der Pexels-Key wurde abgelehnt.', 5],
    [{ status: 403 }, { status: 400 }, 'err', 'Der Pexels-Key wurde abgelehnt.', 5],
    [0, { status: 500 }, 'err', 'Pixabay meldet Fehler 500.', 5],
    [{ status: 500 }, { status: 403 }, 'err', 'Pexels meldet Fehler 500.', 5],
    [0, { status: 400 }, 'err', 'Der Pixabay-Key wurde abgelehnt.', 5],
    [0, { status: 401 }, 'err', 'Der Pixabay-Key wurde abgelehnt.', 5],
    [0, { status: 403 }, 'err', 'Der Pixabay-Key wurde abgelehnt.', 5],
    [0, { status: 404 }, 'err', 'Pixabay meldet Fehler 404.', 5],
    [{ status: 429 }, 3, 'ok', '3 Clips gefunden (Hinweis: Pexels meldet Fehler 429.).', 3],
    [3, { status: 503 }, 'ok', '3 Clips gefunden (Hinweis: Pixabay meldet Fehler 503.).', 3],
    [0, 0, 'err', NIX, 3],
    ['abort', 0, 'err', OFF, 3],
    [0, 'abort', 'err', OFF, 3],
    ['abort', 'abort', 'err', OFF, 3],
    [1, 0, 'ok', '1 Clips gefunden.', 1],
    [0, 1, 'ok', '1 Clips gefunden.', 1],
  ];
  for (const [pe, pi, cls, text, n] of cases) {
    Object.assign(c.cfg, { pexels: pe, pixabay: pi });
    assert.deepEqual(await search(c.page), ['msg ' + cls, text], JSON.stringify([pe, pi]));
    assert.equal((await cards(c.page)).length, n, 'cards after ' + JSON.stringify([pe, pi]));
  }
  await done(c);
});

test('an answer that is not JSON fails that search only, with the reader\'s own text', async () => {
  const c = await page1();
  Object.assign(c.cfg, { pexels: 2, pixabay: 'junk' });
  const [cls, text] = await search(c.page);
  assert.equal(cls, 'msg ok');
  const why = await c.page.evaluate(() => { try { JSON.parse('<html>'); } catch (e) { return e.message; } });
  assert.equal(text, `2 Clips gefunden (Hinweis: ${why}).`);
  Object.assign(c.cfg, { pexels: 'junk', pixabay: 0 });
  assert.deepEqual(await search(c.page), ['msg err', why]);
  await done(c);
});

test('a successful search replaces every card, older AI cards included', async () => {
  const c = await page1();
  await c.page.evaluate(() => document.getElementById('res').prepend(card('https://videos.pexels.com/ai.mp4', '', 'KI', 'x', 'y.mp4')));
  Object.assign(c.cfg, { pexels: 0, pixabay: 0 });
  await search(c.page);
  assert.deepEqual(await cards(c.page), ['ai'], 'nothing found: grid kept');
  Object.assign(c.cfg, { pexels: 1, pixabay: 0 });
  await search(c.page);
  assert.deepEqual(await cards(c.page), ['1']);
  await done(c);
});
