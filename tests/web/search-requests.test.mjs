// Free search requests: hosts, paths, parameter order, headers, the Pixabay query cut and
// which stored keys are used (each only at its own provider).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, openStock, json, entry, store } from './harness.mjs';

let browser;
before(async () => { browser = await launch(); });
after(async () => { await browser.close(); });

const PX = entry('pexels', 'PEXELS-key-0001', 'Pexels', 'px1');
const PX2 = entry('pexels', 'PEXELS-key-0002', 'Zweiter', 'px2');
const PB = entry('pixabay', 'PIX key&0001/+', 'Pixabay', 'pb1');
const FAL = entry('fal', 'fal-key-000000001', 'fal.ai', 'fal1');

// Records every search request; answers with no clips.
function searchRoutes(seen) {
  return [
    ['https://api.pexels.com/', (r, q) => { seen.push({ p: 'pexels', url: q.url(), method: q.method(), headers: q.headers() }); return json(r, 200, { videos: [] }); }],
    ['https://pixabay.com/', (r, q) => { seen.push({ p: 'pixabay', url: q.url(), method: q.method(), headers: q.headers() }); return json(r, 200, { hits: [] }); }],
  ];
}

async function search(page, q) {
  await page.fill('#q1', q);
  await page.evaluate(() => { document.getElementById('msg').className = 'msg'; });
  await page.click('#go');
  await page.waitForFunction(() => /\b(ok|err)\b/.test(document.getElementById('msg').className) && !document.getElementById('go').disabled);
  return { text: await page.textContent('#msg'), cls: await page.getAttribute('#msg', 'class') };
}

// Records the order in which the page itself starts its requests.
const RECORD = () => {
  window.__sent = [];
  const f = window.fetch;
  window.fetch = function (u, o) { window.__sent.push(String(u instanceof Request ? u.url : u)); return f.call(this, u, o); };
};
const byProv = (seen) => ['pexels', 'pixabay'].map((p) => seen.find((s) => s.p === p)).filter(Boolean);

async function done(c) {
  assert.deepEqual(c.unexpected, [], 'no request outside the fixtures');
  assert.deepEqual(c.errors, [], 'no page errors');
  await c.context.close();
}

const enc = encodeURIComponent;

test('both searches: exact URLs with parameters in order, by format, quality and count', async () => {
  const seen = [];
  const c = await openStock(browser, { storage: store([PX, PB, FAL]), routes: searchRoutes(seen), init: RECORD });
  const q = 'Ziege & Wiese/über?';
  const cases = [
    { ar: '16:9', qu: 'large', cnt: '12', ori: 'landscape' },
    { ar: '9:16', qu: 'medium', cnt: '6', ori: 'portrait' },
    { ar: '1:1', qu: 'small', cnt: '24', ori: 'square' },
  ];
  for (const k of cases) {
    await c.page.click(`#ar [data-v="${k.ar}"]`);
    await c.page.click(`#q [data-v="${k.qu}"]`);
    await c.page.click(`#cnt [data-v="${k.cnt}"]`);
    seen.length = 0;
    await c.page.evaluate(() => { window.__sent.length = 0; });
    const r = await search(c.page, q);
    assert.equal(r.text, 'Nichts gefunden. Versuch es mit anderen Wörtern, gern auch auf Englisch.');
    assert.equal(seen.length, 2, 'one request each');
    const sent = (await c.page.evaluate(() => window.__sent)).map((u) => new URL(u).host);
    assert.deepEqual(sent, ['api.pexels.com', 'pixabay.com'], 'Pexels is started first');
    const [pe, pi] = byProv(seen);
    assert.equal(pe.method, 'GET');
    assert.equal(pe.url, `https://api.pexels.com/videos/search?query=${enc(q)}&orientation=${k.ori}&size=${k.qu}&per_page=${k.cnt}&locale=de-DE`);
    assert.equal(pe.headers.authorization, PX.key, 'the key alone, no scheme word');
    assert.equal(pi.method, 'GET');
    assert.equal(pi.url, `https://pixabay.com/api/videos/?key=${enc(PB.key)}&q=${enc(q)}&per_page=${k.cnt}&safesearch=true&lang=de`);
    assert.equal(pi.headers.authorization, undefined, 'no header to Pixabay');
    // a key goes only to its own provider
    for (const s of seen) {
      const all = s.url + ' ' + JSON.stringify(s.headers);
      for (const key of [PX.key, enc(PX.key), PB.key, enc(PB.key), FAL.key]) {
        const mine = (s.p === 'pexels' && key === PX.key) || (s.p === 'pixabay' && key === enc(PB.key));
        if (!mine) assert.ok(!all.includes(key), `${s.p} must not see ${key}`);
      }
    }
  }
  await done(c);
});

test('Pixabay gets at least 3 per page; Pexels the count as it stands', async () => {
  const seen = [];
  const c = await openStock(browser, { storage: store([PX, PB]), routes: searchRoutes(seen) });
  // a count below three, as another edition of the page might offer
  await c.page.evaluate(() => document.getElementById('cnt').insertAdjacentHTML('beforeend', '<button type="button" data-v="2">2</button>'));
  await c.page.click('#cnt [data-v="2"]');
  await search(c.page, 'Berg');
  const [pe, pi] = byProv(seen);
  assert.match(pe.url, /&per_page=2&locale=de-DE$/);
  assert.match(pi.url, /&per_page=3&safesearch=true&lang=de$/);
  await done(c);
});

test('Pixabay query cut: 100 UTF-16 units, never inside a surrogate pair; Pexels gets all of it', async () => {
  const seen = [];
  const c = await openStock(browser, { storage: store([PX, PB]), routes: searchRoutes(seen) });
  const cases = [
    ['a'.repeat(99) + '😀', 'a'.repeat(99)],
    ['b'.repeat(150), 'b'.repeat(100)],
    ['c'.repeat(98) + '😀' + 'x', 'c'.repeat(98) + '😀'],
    ['d'.repeat(100), 'd'.repeat(100)],
    ['ü'.repeat(101), 'ü'.repeat(100)],
  ];
  for (const [q, cut] of cases) {
    seen.length = 0;
    const r = await search(c.page, q);
    assert.equal(r.cls, 'msg err', 'nothing found, but no exception');
    assert.equal(r.text, 'Nichts gefunden. Versuch es mit anderen Wörtern, gern auch auf Englisch.');
    const [pe, pi] = byProv(seen);
    assert.equal(new URL(pe.url).searchParams.get('query'), q);
    assert.equal(new URL(pi.url).searchParams.get('q'), cut);
  }
  await done(c);
});

test('the first stored key of each provider is used; only Pixabay is asked without a Pexels key', async () => {
  let seen = [];
  let c = await openStock(browser, { storage: store([PX, PX2]), routes: searchRoutes(seen) });
  await search(c.page, 'See');
  assert.deepEqual(seen.map((s) => [s.p, s.headers.authorization]), [['pexels', PX.key]]);
  await done(c);

  seen = [];
  c = await openStock(browser, { storage: store([FAL, PB]), routes: searchRoutes(seen) });
  await search(c.page, 'See');
  assert.deepEqual(seen.map((s) => s.p), ['pixabay']);
  await done(c);
});

test('no free key: the free search refuses and sends nothing', async () => {
  const seen = [];
  const c = await openStock(browser, { storage: store([FAL]), routes: searchRoutes(seen) });
  await c.page.click('#eng [data-v="free"]');
  await c.page.evaluate(() => { const g = document.getElementById('res'); g.innerHTML = '<div class="vid" id="old"></div>'; });
  const r = await search(c.page, 'Wald');
  assert.deepEqual(r, { text: 'Bitte zuerst einen Pexels- oder Pixabay-Key hinzufügen.', cls: 'msg err' });
  assert.deepEqual(seen, []);
  assert.equal(await c.page.locator('#res #old').count(), 1, 'grid unchanged');
  await done(c);
});
