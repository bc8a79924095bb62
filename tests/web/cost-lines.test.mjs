// The cost and rate lines: amounts, the start-up load of rate and price list with its event,
// the fallbacks, the free source, dates by time zone, and the shipped price list itself.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import path from 'node:path';
import { launch, openStock, json, entry, store, DIST, ORIGIN } from './harness.mjs';

let browser;
before(async () => { browser = await launch(); });
after(async () => { await browser.close(); });

const FAL = entry('fal', 'fal-key-000000001', 'fal.ai', 'fal1');
const PX = entry('pexels', 'PEXELS-key-0001', 'Pexels', 'px1');
const LIST_URL = ORIGIN + '/assets/tamber-prices.json';
const RATE_URL = 'https://api.frankfurter.app/latest?from=USD&to=EUR';
const KEP = 'fal-ai/kling-video/v2.5-turbo/pro/text-to-video';
const CUSTOM = { updated: '2026-12-01', fal: { [KEP]: { unit: '5s', price: 0.5, extra_per_second: 0.1 } } };

const COUNT = () => {
  window.__events = 0;
  document.addEventListener('qz-prices', () => { window.__events++; });
  window.__calls = [];
  const f = window.fetch;
  window.fetch = function (u, o) { window.__calls.push([String(u), o === undefined ? null : JSON.parse(JSON.stringify(o))]); return f.call(this, u, o); };
};
const lines = (page) => page.evaluate(() => [document.getElementById('cost').innerHTML, document.getElementById('fx').textContent]);
const settled = (page) => page.waitForFunction(() => window.__events > 0);
async function done(c) {
  assert.deepEqual(c.unexpected, [], 'no request outside the fixtures');
  assert.deepEqual(c.errors, [], 'no page errors');
  await c.context.close();
}
const fixed = (route, status, body) => route.fulfill({ status, body, contentType: 'application/json', headers: { 'access-control-allow-origin': '*' } });

test('money: three decimals below 0.1, else two, exact ties up, decimal comma', async () => {
  const c = await openStock(browser, { storage: store([FAL]) });
  const cases = [
    [0.0999, '0,100'], [0.1, '0,10'], [1234.5, '1234,50'], [0.125, '0,13'], [0.0625, '0,063'],
    [1.005, '1,00'], [0.035, '0,035'], [0.07, '0,070'], [0, '0,000'], [0.35, '0,35'], [0.7000000000000001, '0,70'], [12345678.994, '12345678,99'],
  ];
  const got = await c.page.evaluate((xs) => xs.map((x) => money(x)), cases.map((x) => x[0]));
  assert.deepEqual(got, cases.map((x) => x[1]));
  assert.equal(await c.page.evaluate(() => costText(0.35, true)), 'ca. ' + (await c.page.evaluate(() => money(0.35 * PRICE.fx))) + ' € (0,35 $) · Livepreis');
  await done(c);
});

test('before the start-up load, after the rate, after both: lines and one event', async () => {
  const held = {};
  const c = await openStock(browser, {
    storage: store([FAL]), init: COUNT,
    routes: [
      [RATE_URL, (r) => { held.rate = () => json(r, 200, { amount: 1, base: 'USD', date: '2026-11-02', rates: { EUR: 0.9234 } }); }],
      [LIST_URL, (r) => { held.list = () => json(r, 200, CUSTOM); }],
    ],
  });
  await c.page.waitForFunction(() => !document.getElementById('app').hidden);
  for (let i = 0; i < 100 && !(held.rate && held.list); i++) await new Promise((ok) => setTimeout(ok, 20));
  assert.deepEqual(await lines(c.page), ['Kosten: <b>ca. 0,30 € (0,35 $)</b> pro Video', 'Kurs geschätzt: 1 $ ≈ 0,86 € · Preisliste vom 17.10.2026']);
  await c.page.click('#dur [data-v="10"]');
  assert.deepEqual(await lines(c.page), ['Kosten: <b>ca. 0,60 € (0,70 $)</b> pro Video', 'Kurs geschätzt: 1 $ ≈ 0,86 € · Preisliste vom 17.10.2026']);
  await held.rate();
  await c.page.waitForTimeout(150);
  assert.equal(await c.page.evaluate(() => window.__events), 0, 'the event waits for the list');
  await held.list();
  await settled(c.page);
  assert.deepEqual(await lines(c.page), ['Kosten: <b>ca. 0,92 € (1,00 $)</b> pro Video', '1 $ = 0,923 € (EZB, 2.11.2026) · Preisliste vom 1.12.2026']);
  await c.page.click('#dur [data-v="5"]');
  assert.deepEqual(await lines(c.page), ['Kosten: <b>ca. 0,46 € (0,50 $)</b> pro Video', '1 $ = 0,923 € (EZB, 2.11.2026) · Preisliste vom 1.12.2026']);
  await c.page.waitForTimeout(150);
  assert.equal(await c.page.evaluate(() => window.__events), 1, 'one event per page load');
  const calls = await c.page.evaluate(() => window.__calls);
  const rate = calls.filter(([u]) => u.includes('frankfurter'));
  assert.deepEqual(rate, [[RATE_URL, null]], 'rate asked once, no headers');
  assert.deepEqual(calls.filter(([u]) => u.includes('tamber-prices')), [['../assets/tamber-prices.json', { cache: 'no-store' }]]);
  await done(c);
});

test('the shipped list at the estimated rate: 0.35 and 0.70 US dollars', async () => {
  const c = await openStock(browser, { storage: store([FAL]), init: COUNT, routes: [[RATE_URL, (r) => r.abort('connectionrefused')]] });
  await settled(c.page);
  assert.ok(await c.page.evaluate(() => PRICE.list !== PRICE_FALLBACK && PRICE.list.fal !== undefined), 'shipped list in use');
  assert.deepEqual(await lines(c.page), ['Kosten: <b>ca. 0,30 € (0,35 $)</b> pro Video', 'Kurs geschätzt: 1 $ ≈ 0,86 € · Preisliste vom 17.10.2026']);
  await c.page.click('#dur [data-v="10"]');
  assert.deepEqual(await lines(c.page), ['Kosten: <b>ca. 0,60 € (0,70 $)</b> pro Video', 'Kurs geschätzt: 1 $ ≈ 0,86 € · Preisliste vom 17.10.2026']);
  await done(c);
});

test('price list answers: only a 2xx JSON value other than null, false, 0 or "" is used', async () => {
  const cases = [
    [(r) => json(r, 200, CUSTOM), '1,00'],
    [(r) => fixed(r, 500, JSON.stringify(CUSTOM)), '0,70'],
    [(r) => fixed(r, 404, 'not found'), '0,70'],
    [(r) => fixed(r, 200, '<!doctype html><title>Tamber</title>'), '0,70'],
    [(r) => fixed(r, 200, 'null'), '0,70'],
    [(r) => fixed(r, 200, 'false'), '0,70'],
    [(r) => fixed(r, 200, '0'), '0,70'],
    [(r) => fixed(r, 200, '""'), '0,70'],
    [(r) => r.abort('connectionrefused'), '0,70'],
  ];
  for (const [answer, usd] of cases) {
    const c = await openStock(browser, { storage: store([FAL]), init: COUNT, routes: [[RATE_URL, (r) => r.abort('connectionrefused')], [LIST_URL, answer]] });
    await settled(c.page);
    await c.page.click('#dur [data-v="10"]');
    const [cost, fx] = await lines(c.page);
    assert.match(cost, new RegExp(`\\(${usd} \\$\\)`), answer.toString());
    assert.equal(await c.page.evaluate(() => PRICE.list === PRICE_FALLBACK), usd === '0,70', answer.toString());
    assert.match(fx, usd === '0,70' ? /Preisliste vom 17\.10\.2026$/ : /Preisliste vom 1\.12\.2026$/);
    await done(c);
  }
});

test('rate answers: read as JSON whatever the status; a missing or zero rate keeps the estimate', async () => {
  const cases = [
    [(r) => json(r, 200, { date: '2026-11-02', rates: { EUR: 0.9234 } }), '1 $ = 0,923 € (EZB, 2.11.2026) · Preisliste vom 17.10.2026', 'ca. 0,32 €'],
    [(r) => json(r, 503, { date: '2026-01-05', rates: { EUR: 0.95 } }), '1 $ = 0,950 € (EZB, 5.1.2026) · Preisliste vom 17.10.2026', 'ca. 0,33 €'],
    [(r) => json(r, 200, { date: '2026-11-02', rates: { EUR: 0 } }), 'Kurs geschätzt: 1 $ ≈ 0,86 € · Preisliste vom 17.10.2026', 'ca. 0,30 €'],
    [(r) => json(r, 200, { date: '2026-11-02', rates: {} }), 'Kurs geschätzt: 1 $ ≈ 0,86 € · Preisliste vom 17.10.2026', 'ca. 0,30 €'],
    [(r) => json(r, 200, null), 'Kurs geschätzt: 1 $ ≈ 0,86 € · Preisliste vom 17.10.2026', 'ca. 0,30 €'],
    [(r) => fixed(r, 200, 'kaputt'), 'Kurs geschätzt: 1 $ ≈ 0,86 € · Preisliste vom 17.10.2026', 'ca. 0,30 €'],
  ];
  for (const [answer, fx, eur] of cases) {
    const c = await openStock(browser, { storage: store([FAL]), init: COUNT, routes: [[RATE_URL, answer]] });
    await settled(c.page);
    const [cost, line] = await lines(c.page);
    assert.equal(line, fx, answer.toString());
    assert.ok(cost.startsWith('Kosten: <b>' + eur + ' (0,35 $)'), cost);
    await done(c);
  }
});

test('free source: "kostenlos", an empty rate line, nothing asked live', async () => {
  const live = [];
  const c = await openStock(browser, {
    storage: store([PX, FAL]), init: COUNT,
    routes: [[/^https:\/\/api\.fal\.ai\//, (r, q) => { live.push(q.url()); return json(r, 200, { prices: [] }); }]],
  });
  await settled(c.page);
  assert.deepEqual(await lines(c.page), ['Kosten: <b>kostenlos</b> (Pexels und Pixabay)', '']);
  await c.page.waitForTimeout(100);
  assert.deepEqual(live, []);
  await c.page.click('#eng [data-v="ai"]');
  assert.match((await lines(c.page))[0], /^Kosten: <b>ca\. 0,\d\d € \(0,35 \$\)<\/b> pro Video$/);
  await c.page.click('#eng [data-v="free"]');
  assert.deepEqual(await lines(c.page), ['Kosten: <b>kostenlos</b> (Pexels und Pixabay)', '']);
  await done(c);
});

test('dates: the ISO day read as midnight UTC and shown in the local calendar', async () => {
  const c = await openStock(browser, { storage: store([FAL]), init: COUNT, routes: [[RATE_URL, (r) => json(r, 200, { date: '2026-11-02', rates: { EUR: 0.9234 } })]] });
  await settled(c.page);
  const cdp = await c.context.newCDPSession(c.page);
  const cases = [
    ['America/New_York', '1 $ = 0,923 € (EZB, 1.11.2026) · Preisliste vom 16.10.2026'],
    ['UTC', '1 $ = 0,923 € (EZB, 2.11.2026) · Preisliste vom 17.10.2026'],
    ['Asia/Tokyo', '1 $ = 0,923 € (EZB, 2.11.2026) · Preisliste vom 17.10.2026'],
  ];
  for (const [tz, text] of cases) {
    await cdp.send('Emulation.setTimezoneOverride', { timezoneId: tz });
    assert.equal(await c.page.evaluate(() => fxText()), text, tz);
  }
  await done(c);
});

test('the shipped price list holds every member, in order, with the listed values', async () => {
  const text = await readFile(path.join(DIST, 'assets', 'tamber-prices.json'), 'utf8');
  const d = JSON.parse(text);
  const keys = (o) => Object.keys(o);
  assert.deepEqual(keys(d), ['updated', 'note', 'elevenlabs', 'openai', 'google', 'fal']);
  assert.equal(d.updated, '2026-10-17');
  assert.equal(d.note, 'Bronvale – zentrale Preisliste für alle Tamber-Webversionen. Preise in US-Dollar laut offizieller Preisliste des Dienstes. fal.ai-Preise werden zusätzlich live beim Dienst abgefragt.');
  const el = d.elevenlabs;
  assert.deepEqual(keys(el), ['music_per_minute', 'sfx_per_minute', 'tts_per_1k_chars', 'stt_per_hour', 'stt_keyterms_per_hour', 'updated', 'tiers_note', 'tiers', 'voice_design_credits']);
  assert.deepEqual([el.music_per_minute, el.sfx_per_minute, el.tts_per_1k_chars, el.stt_per_hour, el.stt_keyterms_per_hour, el.updated, el.voice_design_credits],
    [0.15, 0.12, 0.08, 0.22, 0.05, '2026-10-30', 1000]);
  assert.equal(typeof el.tiers_note, 'string');
  assert.ok(el.tiers_note.length > 20);
  assert.equal(JSON.stringify(el.tiers), JSON.stringify({
    free: { usd: 0, credits: 10000 }, starter: { usd: 6, credits: 30000 }, creator: { usd: 22, credits: 121000 },
    pro: { usd: 99, credits: 600000 }, scale: { usd: 299, credits: 1800000 }, business: { usd: 990, credits: 6000000 },
  }));
  assert.equal(JSON.stringify(d.openai), JSON.stringify({ 'gpt-image-1': 0.17 }));
  assert.equal(JSON.stringify(d.google), JSON.stringify({ 'nano-banana': 0.039, imagen4: 0.04 }));
  const fal = [
    ['fal-ai/flux/schnell', 'megapixel', 0.003], ['fal-ai/flux/dev', 'megapixel', 0.025], ['fal-ai/flux-pro/v1.1', 'megapixel', 0.04],
    ['fal-ai/flux-pro/v1.1-ultra', 'image', 0.06], ['fal-ai/recraft-v3', 'image', 0.04], ['fal-ai/ideogram/v2', 'image', 0.08],
    [KEP, '5s', 0.35, 0.07], ['fal-ai/kling-video/v2.5-turbo/pro/image-to-video', '5s', 0.35, 0.07],
    ['fal-ai/minimax/video-01', 'video', 0.5], ['fal-ai/minimax/video-01/image-to-video', 'video', 0.5],
    ['fal-ai/luma-dream-machine', 'video', 0.5], ['fal-ai/luma-dream-machine/image-to-video', 'video', 0.5],
  ];
  assert.equal(JSON.stringify(d.fal), JSON.stringify(Object.fromEntries(fal.map(([ep, unit, price, x]) =>
    [ep, x === undefined ? { unit, price } : { unit, price, extra_per_second: x }]))));
});
