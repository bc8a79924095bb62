// fal.ai's live price: asked once per page load with the chosen key, its entry rules, the unit
// rules of the job cost, and the fixed amounts when no price is known.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, openStock, json, entry, store } from './harness.mjs';

let browser;
before(async () => { browser = await launch(); });
after(async () => { await browser.close(); });

const FAL = entry('fal', 'fal-key-000000001', 'fal.ai', 'fal1');
const FAL2 = entry('fal', 'fal-key-000000002', 'Firma', 'fal2');
const PX = entry('pexels', 'PEXELS-key-0001', 'Pexels', 'px1');
const KEP = 'fal-ai/kling-video/v2.5-turbo/pro/text-to-video';
const PRICING = 'https://api.fal.ai/v1/models/pricing?endpoint_id=fal-ai%2Fkling-video%2Fv2.5-turbo%2Fpro%2Ftext-to-video';

// Page at the estimated rate 0.86 whose pricing answers are produced by `reply` (held when it returns a function).
async function page1(keys, reply) {
  const live = [];
  const n = { answered: 0 };
  const c = await openStock(browser, {
    storage: store(keys),
    init: () => { window.__events = 0; document.addEventListener('qz-prices', () => { window.__events++; }); },
    routes: [
      ['https://api.frankfurter.app/', (r) => r.abort('connectionrefused')],
      ['https://api.fal.ai/', (r, q) => { live.push({ url: q.url(), method: q.method(), auth: q.headers().authorization });
        const x = reply(r);
        if (x && x.then) x.then(() => { n.answered++; });
        return x;
      }],
    ],
  });
  await c.page.waitForFunction(() => window.__events > 0);
  c.live = live;
  c.n = n;
  return c;
}
const cost = (page) => page.evaluate(() => document.getElementById('cost').textContent);
async function done(c) {
  assert.deepEqual(c.unexpected, [], 'no request outside the fixtures');
  assert.deepEqual(c.errors, [], 'no page errors');
  await c.context.close();
}
const until = async (f) => { for (let i = 0; i < 200 && !(await f()); i++) await new Promise((ok) => setTimeout(ok, 20)); };

test('asked once, with the chosen key; list price until the answer, then the live price', async () => {
  let release;
  const c = await page1([FAL, FAL2], (r) => { release = () => json(r, 200, { prices: [{ endpoint_id: KEP, unit_price: 0.42, unit: 'video', currency: 'USD' }] }); });
  await until(() => release);
  assert.deepEqual(c.live, [{ url: PRICING, method: 'GET', auth: 'Key ' + FAL.key }]);
  assert.equal(await cost(c.page), 'Kosten: ca. 0,30 € (0,35 $) pro Video', 'list price while the answer is pending');
  await c.page.click('#dur [data-v="10"]');
  await c.page.evaluate(() => { price(); price(); falLive(KEP, 'other-key'); });
  assert.equal(await cost(c.page), 'Kosten: ca. 0,60 € (0,70 $) pro Video');
  await release();
  await c.page.waitForFunction(() => document.getElementById('cost').textContent.includes('Livepreis'));
  assert.equal(await cost(c.page), 'Kosten: ca. 0,36 € (0,42 $) · Livepreis pro Video');
  assert.equal(await c.page.$eval('#cost b', (b) => b.textContent), 'ca. 0,36 € (0,42 $) · Livepreis');
  assert.deepEqual(await c.page.evaluate(() => PRICE.fal[KEP]), { price: 0.42, unit: 'video', live: true });
  // another key chosen later asks nothing
  await c.page.selectOption('#keyAi', FAL2.id);
  await c.page.evaluate(() => refresh());
  await c.page.click('#dur [data-v="5"]');
  await until(() => c.live.length >= 1);
  await c.page.waitForTimeout(100);
  assert.equal(c.live.length, 1);
  assert.deepEqual(await c.page.evaluate(() => aiCost()), { usd: 0.42, live: true });
  await done(c);
});

test('live answers: entry choice, numeric text, units; no usable price keeps the list price', async () => {
  const cases = [
    // [answer, cost at 5 s, cost at 10 s]
    [{ prices: [{ endpoint_id: 'fal-ai/other', unit_price: 9, unit: 'video' }, { endpoint_id: KEP, unit_price: '0.07', unit: 'per second' }] }, '0,35 $) · Livepreis', '0,70 $) · Livepreis'],
    [{ prices: [{ endpoint_id: 'fal-ai/other', unit_price: 0.5, unit: 'video' }] }, '0,50 $) · Livepreis', '0,50 $) · Livepreis'],
    [{ prices: [{ endpoint_id: KEP, unit_price: 0.4, unit: '5s' }] }, '0,40 $) · Livepreis', '0,40 $) · Livepreis'], // no extra per second live
    [{ prices: [{ endpoint_id: KEP, unit_price: 0.3 }] }, '0,30 $) · Livepreis', '0,30 $) · Livepreis'],
    [{ prices: [{ endpoint_id: KEP, unit: 'video' }, { endpoint_id: 'x', unit_price: 1 }] }, '0,35 $)', '0,70 $)'], // matching entry lacks the price
    [{ prices: [{ endpoint_id: KEP, unit_price: 'gratis', unit: 'video' }] }, '0,35 $)', '0,70 $)'],
    [{ prices: [{ endpoint_id: KEP, unit_price: null, unit: 'video' }] }, '0,35 $)', '0,70 $)'],
    [{ prices: [] }, '0,35 $)', '0,70 $)'],
    [{}, '0,35 $)', '0,70 $)'],
    [{ status: 401 }, '0,35 $)', '0,70 $)'],
    ['abort', '0,35 $)', '0,70 $)'],
  ];
  for (const [ans, at5, at10] of cases) {
    const c = await page1([FAL], (r) => (ans === 'abort' ? r.abort('connectionrefused') : ans.status ? json(r, ans.status, { detail: 'no' }) : json(r, 200, ans)));
    await until(() => c.n.answered > 0);
    await until(async () => (await cost(c.page)).endsWith(at5 + ' pro Video'));
    assert.ok((await cost(c.page)).endsWith(at5 + ' pro Video'), JSON.stringify(ans) + ' ' + (await cost(c.page)));
    await c.page.click('#dur [data-v="10"]');
    assert.ok((await cost(c.page)).endsWith(at10 + ' pro Video'), JSON.stringify(ans) + ' ' + (await cost(c.page)));
    assert.equal(c.live.length, 1, 'not asked again');
    await done(c);
  }
});

test('no fal.ai key: nothing asked live, the list price shown', async () => {
  const c = await page1([PX], (r) => json(r, 200, { prices: [] }));
  await c.page.click('#eng [data-v="ai"]');
  await c.page.click('#dur [data-v="10"]');
  await c.page.waitForTimeout(100);
  assert.deepEqual(c.live, []);
  assert.equal(await cost(c.page), 'Kosten: ca. 0,60 € (0,70 $) pro Video');
  await done(c);
});

test('job cost by unit, and the fixed amounts when neither live nor list price exists', async () => {
  const c = await page1([PX], (r) => json(r, 200, { prices: [] }));
  const rows = await c.page.evaluate(() => {
    const units = ['megapixel', 'Megapixels', 'per MP', 'mp', 'mpx', '5s', '5S', 'per second', 'seconds', 'video', 'generation',
      'request', 'per 5 s', 'image', '', undefined];
    const out = [];
    for (const unit of units) {
      PRICE.fal.t = { price: 0.1, unit, live: true };
      out.push([String(unit), falCost('t', { n: 3, mp: 1.2, sec: 10 })]);
    }
    delete PRICE.fal.t;
    return out;
  });
  const want = {
    megapixel: 0.6, Megapixels: 0.6, 'per MP': 0.6, mp: 0.6, mpx: 0.3, '5s': 0.1, '5S': 0.1, 'per second': 1, seconds: 1,
    video: 0.1, generation: 0.1, request: 0.1, 'per 5 s': 0.1, image: 0.3, '': 0.3, undefined: 0.3,
  };
  for (const [unit, r] of rows) {
    assert.ok(Math.abs(r.usd - want[unit]) < 1e-12, `${unit}: ${r.usd}`);
    assert.equal(r.live, true);
  }
  const more = await c.page.evaluate((KEP) => {
    const r = {};
    r.defaults = falCost('fal-ai/flux/dev'); // 0.025 per megapixel, one item of one megapixel
    r.listKling = [5, 10, 7].map((sec) => falCost(KEP, { sec }));
    r.unknown = falCost('fal-ai/nothing', { sec: 5 });
    PRICE.list = PRICE_FALLBACK;
    r.fallback = [falCost(KEP, { sec: 5 }), aiCost()];
    document.querySelector('#dur [data-v="10"]').click();
    r.fallback10 = aiCost();
    return r;
  }, KEP);
  assert.deepEqual(more.defaults, { usd: 0.025, live: false });
  assert.deepEqual(more.listKling.map((x) => [Math.round(x.usd * 1000) / 1000, x.live]), [[0.35, false], [0.7, false], [0.49, false]]);
  assert.equal(more.unknown, null);
  assert.deepEqual(more.fallback, [null, { usd: 0.35, live: false }]);
  assert.deepEqual(more.fallback10, { usd: 0.7, live: false });
  await done(c);
});
