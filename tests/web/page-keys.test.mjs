// The stock page's key store and key screens: reading rules, record form, the add form with its
// key tests, the provider select, the key list and the fal.ai key select.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, openStock, json, entry, store, storedText, finish } from './harness.mjs';

let browser;
before(async () => { browser = await launch(); });
after(async () => { await browser.close(); });

const PX = entry('pexels', 'pexels-key-0001', 'Pexels', 'px1');
const PB = entry('pixabay', 'pixabay-key-0001', 'Pixabay', 'pb1');
const FAL = entry('fal', 'fal-key-000000001', 'fal.ai', 'fal1');
const OAI = entry('openai', 'sk-openai-0000001', 'OpenAI', 'oa1');

// The five key-test hosts, answered with the status in `st[provider]` (or aborted for 'abort').
// Every request is recorded in `seen`.
function keyTestRoutes(st, seen = []) {
  const hosts = {
    elevenlabs: 'https://api.elevenlabs.io/', openai: 'https://api.openai.com/',
    pexels: 'https://api.pexels.com/', pixabay: 'https://pixabay.com/',
    google: 'https://generativelanguage.googleapis.com/',
  };
  return Object.entries(hosts).map(([p, h]) => [h, (route, req) => {
    seen.push({ p, url: req.url(), method: req.method(), headers: req.headers() });
    const s = st[p] ?? 200;
    if (s === 'abort') return route.abort('connectionrefused');
    return json(route, s, {});
  }]);
}


// Adds a key through the first add form on the page and waits for the final message.
async function addKey(page, p, key, name = '') {
  const f = page.locator('.kform').first();
  await f.locator('.kp').selectOption(p);
  await f.locator('.kl').fill(name);
  await f.locator('.kk').fill(key);
  const m = f.locator('.hint + div');
  await m.evaluate((e) => { e.textContent = ''; });
  await f.locator('.kgo').click();
  // Read at the moment the message appears: after a success the screen may move on soon.
  const seen = await m.evaluate((e) => new Promise((ok) => {
    const check = () => {
      if (e.textContent && e.textContent !== 'Prüfe Key …') {
        ob.disconnect();
        ok({ text: e.textContent, cls: e.getAttribute('class'), key: e.closest('.kform').querySelector('.kk').value,
          setup: !document.getElementById('setup').hidden });
      }
    };
    const ob = new MutationObserver(check); ob.observe(e, { childList: true, characterData: true, subtree: true }); check();
  }));
  lastForm = seen;
  return seen.text;
}
// The add form's message class and key field as they were when its last message appeared.
let lastForm = null;
const formMsg = (page) => page.locator('.kform').first().locator('.hint + div');
const screen = (page) => page.evaluate(() => ({ setup: !document.getElementById('setup').hidden,
  app: !document.getElementById('app').hidden, keyBtn: !document.getElementById('keyBtn').hidden }));

test('reading rules: missing, corrupt, not a list, unknown providers give the first-run screen', async () => {
  for (const s of [null, store('{not json'), store('{"p":"pexels","key":"abcdefgh1"}'), store('"[]"'),
    store([{ id: 'x1', p: 'dropbox', key: 'dropbox-key-1', label: 'D' }, { id: 'x2', p: 'toString', key: 'k1234567', label: 'T' }])]) {
    const c = await openStock(browser, { storage: s });
    assert.deepEqual(await screen(c.page), { setup: true, app: false, keyBtn: false }, JSON.stringify(s));
    assert.deepEqual(await c.page.evaluate(() => KS.all()), []);
    await finish(c);
  }
});

test('one bad entry no longer empties the list: [null, pexels] opens the tool with the Pexels key', async () => {
  const c = await openStock(browser, { storage: store('[null,' + JSON.stringify(PX) + ',7,"x",[1]]') });
  assert.deepEqual(await screen(c.page), { setup: false, app: true, keyBtn: true });
  assert.deepEqual(await c.page.evaluate(() => KS.all()), [PX]);
  assert.equal(await c.page.locator('#keyFree').textContent(), 'Kostenlose Quellen: Pexels ✓ · Pixabay (kein Key)');
  assert.deepEqual(await c.page.locator('.krow .pv').allTextContents(), ['Pexels']);
  await finish(c);
});

test('KS: of, get, record form of a new entry', async () => {
  const c = await openStock(browser, { storage: store([PX, FAL, entry('pexels', 'pexels-key-0002', 'Zwei', 'px2')]) });
  const r = await c.page.evaluate(() => {
    const t0 = Date.now();
    const e = KS.add('pixabay', '  pixabay-key-9  ', '  Firma  ');
    const e2 = KS.add('fal', 'fal-key-2222222', '');
    return { t0, e, e2, raw: localStorage.getItem('qz-api-keys'), of: KS.of('pexels').map((x) => x.id),
      get: KS.get('fal1'), none: KS.get('nope') ?? null };
  });
  assert.deepEqual(Object.keys(r.e), ['id', 'p', 'key', 'label']);
  assert.equal(r.e.key, 'pixabay-key-9');
  assert.equal(r.e.label, 'Firma');
  assert.equal(r.e2.label, 'fal.ai');
  const ts = Date.now().toString(36).length;
  assert.match(r.e.id, new RegExp(`^[0-9a-z]{${ts},${ts + 4}}$`));
  assert.ok(parseInt(r.e.id.slice(0, ts), 36) >= r.t0);
  assert.equal(r.raw, JSON.stringify([PX, FAL, entry('pexels', 'pexels-key-0002', 'Zwei', 'px2'), r.e, r.e2]));
  assert.deepEqual(r.of, ['px1', 'px2']);
  assert.deepEqual(r.get, FAL);
  assert.equal(r.none, null);
  await finish(c);
});

test('mask', async () => {
  const c = await openStock(browser);
  assert.deepEqual(await c.page.evaluate(() => ['', 'abc', '1234567890', '12345678901', 'abcdefghijklmnop'].map(mask)),
    ['••••', '••••', '••••', '1234…8901', 'abcd…mnop']);
  await finish(c);
});

test('issue 11: add writes unknown-provider entries, non-objects and extra fields back unchanged and in place', async () => {
  const text = '[{"id":"u1","p":"dropbox","key":"dbx-123456789"},null,{"id":"px1","p":"pexels","key":"pexels-key-0001","label":"Pexels","extra":{"a":[1,2.50,"x"]},"n":12345678901234567890}]';
  const c = await openStock(browser, { storage: store(text), routes: keyTestRoutes({}) });
  assert.equal((await screen(c.page)).app, true);
  await c.page.locator('.plus').click();
  await addKey(c.page, 'pixabay', 'pixabay-key-0002');
  const after = await storedText(c.page);
  assert.ok(after.startsWith(text.slice(0, -1) + ',{"id":"'), after);
  const list = JSON.parse(after);
  assert.equal(list.length, 4);
  assert.deepEqual(Object.keys(list[3]), ['id', 'p', 'key', 'label']);
  assert.equal(list[3].p, 'pixabay');
  await finish(c);
});

test('issue 11: removing one key leaves the others byte for byte, but for the blanks between tokens', async () => {
  const others = ['{"id":"u1","p":"dropbox","key":"dbx-123456789"}', 'null', '{ "id" : "px1", "p":"pexels","key":"pexels-key-0001","label":"P","x":1.0}'];
  const text = '[' + others[0] + ',' + JSON.stringify(PB) + ',' + others[1] + ',' + others[2] + ']';
  const c = await openStock(browser, { storage: store(text) });
  assert.deepEqual(await c.page.locator('.krow .pv').allTextContents(), ['Pixabay', 'Pexels']);
  await c.page.locator('.krow').first().locator('.del').click();
  assert.equal(await storedText(c.page), '[' + others.slice(0, 2).join(',') + ',{"id":"px1","p":"pexels","key":"pexels-key-0001","label":"P","x":1.0}]');
  assert.deepEqual(await c.page.locator('.krow .pv').allTextContents(), ['Pexels']);
  await finish(c);
});

test('issue 11: a corrupt stored text survives under qz-api-keys-unreadable; an earlier copy stays', async () => {
  for (const [bad, earlier] of [['{"keys":[1,2', null], ['{"p":"fal"}', 'older copy']]) {
    const s = store(bad);
    if (earlier) s['qz-api-keys-unreadable'] = earlier;
    const c = await openStock(browser, { storage: s, routes: keyTestRoutes({}) });
    assert.equal((await screen(c.page)).setup, true);
    assert.equal(await addKey(c.page, 'pexels', 'pexels-key-0009'), '✓ Pexels-Key gespeichert und geprüft.');
    assert.equal(await storedText(c.page, 'qz-api-keys-unreadable'), earlier ?? bad);
    assert.equal(JSON.parse(await storedText(c.page)).length, 1);
    await finish(c);
  }
});

test('issue 11: a storage that refuses writes gives the error, keeps the fields and stays on the form', async () => {
  const init = () => { Storage.prototype.setItem = function () { throw new DOMException('full', 'QuotaExceededError'); }; };
  const seen = [];
  const c = await openStock(browser, { init, routes: keyTestRoutes({}, seen) });
  const t = await addKey(c.page, 'pexels', 'pexels-key-0003', 'Firma');
  assert.equal(t, 'Der Key konnte nicht gespeichert werden.');
  const f = c.page.locator('.kform');
  assert.equal(await formMsg(c.page).getAttribute('class'), 'msg err');
  assert.equal(await f.locator('.kk').inputValue(), 'pexels-key-0003');
  assert.equal(await f.locator('.kl').inputValue(), 'Firma');
  await c.page.waitForTimeout(1000);
  assert.deepEqual(await screen(c.page), { setup: true, app: false, keyBtn: false });
  assert.equal(await f.count(), 1);
  assert.equal(seen.length, 1);
  await finish(c);
});

test('issue 11: a refused write in the key list keeps the form and does not redraw', async () => {
  const c = await openStock(browser, { storage: store([PX]), routes: keyTestRoutes({}) });
  await c.page.evaluate(() => { Storage.prototype.setItem = function () { throw new Error('no'); }; });
  await c.page.locator('.plus').click();
  assert.equal(await addKey(c.page, 'fal', 'fal-key-000000009'), 'Der Key konnte nicht gespeichert werden.');
  await c.page.waitForTimeout(1200);
  assert.equal(await c.page.locator('#keys .kform').count(), 1);
  assert.equal(await c.page.locator('#keys .kform .kk').inputValue(), 'fal-key-000000009');
  await finish(c);
});

// A store written by hand or by another tool, pretty-printed with blanks, tabs and line breaks
// between the tokens, and blanks, quotes, backslashes and escapes inside its strings.
const PRETTY = '[\r\n  ' + JSON.stringify(PB, null, 2).replace(/\n/g, '\n  ') + ',\n\t{ "id" : "u1", "p" : "dropbox", "key" : "dbx-123456789" } ,\n  null ,\n  {\n    "id": "px1",\n    "p": "pexels",\n' +
  '    "key": "pexels-key-0001",\n    "label": "Firma  \\"A, B\\" \\\\ [x] {y}\\n\\t",\n    "extra": { "a": [ 1, 2.50, "x y", -0, 1e3 ], "n": 12345678901234567890 }\n  }\n]\n';
const COMPACT_REST = '{"id":"u1","p":"dropbox","key":"dbx-123456789"},null,{"id":"px1","p":"pexels","key":"pexels-key-0001",' +
  '"label":"Firma  \\"A, B\\" \\\\ [x] {y}\\n\\t","extra":{"a":[1,2.50,"x y",-0,1e3],"n":12345678901234567890}}';

test('every write leaves one compact array: entries whole, strings, numbers and fields as stored', async () => {
  assert.equal(JSON.parse(PRETTY).length, 4);
  const cases = [
    ['add', async (page) => { await page.locator('.plus').click(); await addKey(page, 'fal', 'fal-key-000000005', 'Neu'); },
      (list) => '[' + JSON.stringify(PB) + ',' + COMPACT_REST + ',' + JSON.stringify(list[4]) + ']'],
    ['remove', async (page) => { await page.locator('.krow', { hasText: 'Pixabay' }).locator('.del').click(); },
      () => '[' + COMPACT_REST + ']'],
  ];
  for (const [name, write, expected] of cases) {
    const c = await openStock(browser, { storage: store(PRETTY), routes: keyTestRoutes({}) });
    assert.deepEqual(await c.page.locator('.krow .pv').allTextContents(), ['Pixabay', 'Pexels'], name);
    await write(c.page);
    const after = await storedText(c.page);
    const list = JSON.parse(after);
    assert.equal(after, expected(list, after), name);
    assert.deepEqual(list.filter((e) => e && e.p === 'pexels')[0].label, 'Firma  "A, B" \\ [x] {y}\n\t', name);
    await finish(c);
  }
});

test('an empty label shows as stored in the key list and the key select; a missing one as the provider', async () => {
  const noLabel = { id: 'fal2', p: 'fal', key: 'fal-key-000000002' };
  const c = await openStock(browser, { storage: store([entry('fal', 'fal-key-000000001', '', 'fal1'), noLabel,
    entry('pexels', 'pexels-key-0001', '', 'px1'), entry('openai', 'sk-openai-0000001', '', 'oa1')]) });
  assert.deepEqual(await c.page.locator('.krow').evaluateAll((rs) => rs.map((r) =>
    [r.querySelector('.pv').textContent, r.querySelector('.nm').textContent])), [
    ['fal.ai', ''], ['fal.ai', 'fal.ai'], ['Pexels', ''], ['OpenAI', ' · für andere Apps'],
  ]);
  assert.deepEqual(await c.page.locator('#keyAi option').evaluateAll((os) => os.map((o) => [o.value, o.textContent])),
    [['fal1', 'fal.ai ·  (fal-…0001)'], ['fal2', 'fal.ai · fal.ai (fal-…0002)']]);
  await finish(c);
});

test('add form: length check on the trimmed key; nothing sent or stored', async () => {
  const seen = [];
  const c = await openStock(browser, { routes: keyTestRoutes({}, seen) });
  assert.equal(await addKey(c.page, 'pexels', '  1234567  '), 'Bitte einen gültigen API-Key einfügen.');
  assert.equal(await formMsg(c.page).getAttribute('class'), 'msg err');
  assert.equal(seen.length, 0);
  assert.equal(await storedText(c.page), null);
  assert.equal(await addKey(c.page, 'pexels', '  12345678  '), '✓ Pexels-Key gespeichert und geprüft.');
  assert.equal(lastForm.cls, 'msg ok');
  assert.equal(seen.length, 1);
  assert.equal(seen[0].headers.authorization, '12345678');
  assert.equal(JSON.parse(await storedText(c.page))[0].key, '12345678');
  assert.equal(lastForm.key, '');
  await finish(c);
});

test('key tests by provider and status: request, accepted, rejected, no answer', async () => {
  const st = {};
  const seen = [];
  const c = await openStock(browser, { routes: keyTestRoutes(st, seen) });
  const cases = [
    ['elevenlabs', { 200: true, 204: true, 401: false, 403: null, 429: null, 500: null, abort: null }],
    ['openai', { 200: true, 401: false, 403: null, 400: null, 429: null, abort: null }],
    ['pexels', { 200: true, 401: false, 403: false, 400: null, 429: null, 500: null, abort: null }],
    ['pixabay', { 200: true, 400: false, 401: false, 403: false, 429: null, 404: null, abort: null }],
    ['google', { 200: true, 400: false, 403: false, 401: null, 429: null, abort: null }],
  ];
  for (const [p, by] of cases) {
    for (const [s, want] of Object.entries(by)) {
      st[p] = s === 'abort' ? 'abort' : Number(s);
      const got = await c.page.evaluate(([p]) => validateKey(p, 'a&b=c d/12345'), [p]);
      assert.equal(got, want, `${p} ${s}`);
    }
  }
  const first = (p) => seen.find((x) => x.p === p);
  assert.equal(first('elevenlabs').url, 'https://api.elevenlabs.io/v1/user');
  assert.equal(first('elevenlabs').headers['xi-api-key'], 'a&b=c d/12345');
  assert.equal(first('openai').url, 'https://api.openai.com/v1/models');
  assert.equal(first('openai').headers.authorization, 'Bearer a&b=c d/12345');
  assert.equal(first('pexels').url, 'https://api.pexels.com/videos/search?query=tamber&per_page=1');
  assert.equal(first('pexels').headers.authorization, 'a&b=c d/12345');
  assert.equal(first('pixabay').url, 'https://pixabay.com/api/?key=a%26b%3Dc%20d%2F12345&q=tamber&per_page=3');
  assert.equal(first('pixabay').headers.authorization, undefined);
  assert.equal(first('google').url, 'https://generativelanguage.googleapis.com/v1beta/models?pageSize=1');
  assert.equal(first('google').headers['x-goog-api-key'], 'a&b=c d/12345');
  assert.ok(seen.every((x) => x.method === 'GET'));
  const n = seen.length;
  for (const p of ['fal', 'replicate', 'stability', 'bfl', 'runway', 'luma', 'unsplash', 'anthropic', 'nope']) {
    assert.equal(await c.page.evaluate(([p]) => validateKey(p, 'abcdefgh12'), [p]), null, p);
  }
  assert.equal(seen.length, n, 'providers without a test send nothing');
  await finish(c);
});

test('add form messages: tested, untested, rejected, 429, provider not in use', async () => {
  const st = {};
  const c = await openStock(browser, { routes: keyTestRoutes(st) });
  st.pexels = 401;
  assert.equal(await addKey(c.page, 'pexels', 'pexels-bad-key'), 'Dieser Key wird von Pexels abgelehnt. Bitte prüfen.');
  assert.equal(await formMsg(c.page).getAttribute('class'), 'msg err');
  assert.equal(await c.page.locator('.kk').inputValue(), 'pexels-bad-key');
  assert.equal(await storedText(c.page), null);
  st.openai = 200;
  assert.equal(await addKey(c.page, 'openai', 'sk-openai-123456'),
    '✓ OpenAI-Key gespeichert und geprüft. Für diese App brauchst du noch einen Key von Pexels oder Pixabay oder fal.ai.');
  st.openai = 'abort';
  assert.equal(await addKey(c.page, 'openai', 'sk-openai-654321'),
    '✓ OpenAI-Key gespeichert. Für diese App brauchst du noch einen Key von Pexels oder Pixabay oder fal.ai.');
  await c.page.waitForTimeout(900);
  assert.deepEqual(await screen(c.page), { setup: true, app: false, keyBtn: false }, 'a key outside the app keeps the first-run screen');
  assert.equal((await c.page.evaluate(() => KS.of('openai'))).length, 2);
  st.pexels = 429;
  assert.equal(await addKey(c.page, 'pexels', 'pexels-key-4290'), '✓ Pexels-Key gespeichert.');
  await c.page.waitForFunction(() => !document.getElementById('app').hidden);
  assert.deepEqual(await screen(c.page), { setup: false, app: true, keyBtn: true });
  await finish(c);
});

test('first-run screen: fal.ai key opens the tool in AI mode after 700 ms', async () => {
  const c = await openStock(browser);
  assert.equal(await c.page.locator('#setup h2').textContent(), 'API-Key eingeben');
  assert.equal(await c.page.locator('.kgo').textContent(), 'Speichern und starten');
  assert.equal(await c.page.locator('.kx').count(), 0);
  const links = await c.page.locator('#setup ol a').evaluateAll((as) => as.map((a) => [a.textContent, a.href, a.target, a.rel]));
  assert.deepEqual(links, [
    ['pexels.com/api', 'https://www.pexels.com/api/', '_blank', 'noopener noreferrer'],
    ['pixabay.com/api/docs', 'https://pixabay.com/api/docs/', '_blank', 'noopener noreferrer'],
    ['fal.ai', 'https://fal.ai/dashboard/keys', '_blank', 'noopener noreferrer'],
  ]);
  const t0 = Date.now();
  assert.equal(await addKey(c.page, 'fal', 'fal-key-000000001'), '✓ fal.ai-Key gespeichert.');
  assert.equal(lastForm.setup, true);
  await c.page.waitForFunction(() => !document.getElementById('app').hidden);
  assert.ok(Date.now() - t0 >= 600);
  assert.equal(await c.page.evaluate(() => segVal('eng')), 'ai');
  assert.equal(await c.page.locator('#aiOpts').isVisible(), true);
  assert.equal(await c.page.locator('#keyAi').isVisible(), true);
  await finish(c);
});

test('provider select: groups, option texts, first chosen; placeholder and hint follow the choice', async () => {
  const c = await openStock(browser);
  const groups = await c.page.locator('.kp optgroup').evaluateAll((gs) => gs.map((g) =>
    [g.label, [...g.querySelectorAll('option')].map((o) => [o.value, o.textContent])]));
  assert.deepEqual(groups, [
    ['Für diese App', [['pexels', 'Pexels – Kostenlose Videos und Fotos'], ['pixabay', 'Pixabay – Kostenlose Videos, Fotos und Musik'],
      ['fal', 'fal.ai – FLUX, Kling, MiniMax, Luma, Recraft, Ideogram und viele mehr']]],
    ['Bild & Video', [['openai', 'OpenAI – GPT Image, Sora'], ['google', 'Google Gemini – Nano Banana, Imagen, Veo'],
      ['replicate', 'Replicate – Tausende offene Modelle'], ['stability', 'Stability AI – Stable Diffusion, Stable Video'],
      ['bfl', 'Black Forest Labs – FLUX direkt vom Hersteller'], ['runway', 'Runway – Gen-4 Video'], ['luma', 'Luma AI – Dream Machine, Ray']]],
    ['Musik & Stimme', [['elevenlabs', 'ElevenLabs – Musik, Stimmen, Soundeffekte']]],
    ['Stock (kostenlos)', [['unsplash', 'Unsplash – Kostenlose Fotos']]],
    ['Text & KI', [['anthropic', 'Anthropic (Claude) – Claude für Texte und Prompts']]],
  ]);
  assert.equal(await c.page.locator('.kp').inputValue(), 'pexels');
  const f = c.page.locator('.kform');
  const look = async (p) => {
    await f.locator('.kp').selectOption(p);
    return [await f.locator('.kk').getAttribute('placeholder'), await f.locator('.kh').textContent(),
      await f.locator('.kh a').getAttribute('href')];
  };
  const want = {
    fal: ['Key aus fal.ai › Dashboard › Keys', 'https://fal.ai/dashboard/keys'],
    openai: ['sk-…', 'https://platform.openai.com/api-keys'], google: ['AIza…', 'https://aistudio.google.com/apikey'],
    replicate: ['r8_…', 'https://replicate.com/account/api-tokens'], stability: ['sk-…', 'https://platform.stability.ai/account/keys'],
    bfl: ['Key von api.bfl.ai', 'https://api.bfl.ai'], runway: ['key_…', 'https://dev.runwayml.com'],
    luma: ['luma-…', 'https://lumalabs.ai/api/keys'], elevenlabs: ['sk_…', 'https://elevenlabs.io/app/settings/api-keys'],
    pexels: ['Key von pexels.com/api', 'https://www.pexels.com/api/'], pixabay: ['Key von pixabay.com/api/docs', 'https://pixabay.com/api/docs/'],
    unsplash: ['Access Key', 'https://unsplash.com/oauth/applications'], anthropic: ['sk-ant-…', 'https://console.anthropic.com/settings/keys'],
  };
  for (const [p, [ph, url]] of Object.entries(want)) {
    const inUse = ['pexels', 'pixabay', 'fal'].includes(p);
    assert.deepEqual(await look(p), [ph, 'Key holen: ' + url.replace('https://', '') +
      (inUse ? ' · wird in dieser App genutzt' : ' · wird gespeichert und von anderen Tamber-Apps genutzt'), url], p);
  }
  assert.equal(await f.locator('.kh a').getAttribute('rel'), 'noopener noreferrer');
  assert.equal(await f.locator('.kk').getAttribute('type'), 'password');
  for (const [sel, name] of [['.kp', 'Plattform'], ['.kl', 'Name'], ['.kk', 'API-Key']]) {
    assert.equal(await f.locator(sel).getAttribute('aria-label'), name);
  }
  await finish(c);
});

test('key list: order, texts as text, deletion, back to the first-run screen with the last usable key', async () => {
  const evil = entry('pixabay', 'pixabay-key-0666', '<img src=x onerror=alert(1)>', 'pb6');
  const c = await openStock(browser, { storage: store([OAI, PX, entry('elevenlabs', 'sk_eleven-0001', 'Stimme', 'el1'), FAL, evil]) });
  const rows = await c.page.locator('.krow').evaluateAll((rs) => rs.map((r) =>
    [r.className, r.querySelector('.pv').textContent, r.querySelector('.nm').textContent, r.querySelector('code').textContent]));
  assert.deepEqual(rows, [
    ['krow', 'Pexels', 'Pexels', 'pexe…0001'],
    ['krow', 'fal.ai', 'fal.ai', 'fal-…0001'],
    ['krow', 'Pixabay', '<img src=x onerror=alert(1)>', 'pixa…0666'],
    ['krow other', 'OpenAI', 'OpenAI · für andere Apps', 'sk-o…0001'],
    ['krow other', 'ElevenLabs', 'Stimme · für andere Apps', 'sk_e…0001'],
  ]);
  assert.equal(await c.page.locator('.krow img').count(), 0);
  const del = c.page.locator('.krow .del').first();
  assert.equal(await del.textContent(), '×');
  assert.equal(await del.getAttribute('title'), 'Key entfernen');
  assert.equal(await del.getAttribute('aria-label'), 'Key entfernen');
  assert.equal(await c.page.locator('.plus').textContent(), '+ Weiteren API-Key hinzufügen');
  // delete the three usable keys, one by one
  await c.page.locator('.krow', { hasText: 'Pexels' }).locator('.del').click();
  assert.equal(await c.page.locator('#keyFree').textContent(), 'Kostenlose Quellen: Pexels (kein Key) · Pixabay ✓');
  await c.page.locator('.krow', { hasText: 'fal.ai' }).locator('.del').click();
  assert.equal((await screen(c.page)).app, true);
  await c.page.locator('.krow', { hasText: 'Pixabay' }).locator('.del').click();
  assert.deepEqual(await screen(c.page), { setup: true, app: false, keyBtn: false });
  assert.equal(await c.page.locator('#setup .kform').count(), 1);
  assert.deepEqual((await c.page.evaluate(() => KS.all())).map((e) => e.p), ['openai', 'elevenlabs']);
  await finish(c);
});

test('key list: the + form adds a key and redraws after 900 ms; cancel redraws without a change', async () => {
  const c = await openStock(browser, { storage: store([PX]), routes: keyTestRoutes({}) });
  await c.page.locator('.plus').click();
  assert.equal(await c.page.locator('.plus').count(), 0);
  assert.equal(await c.page.locator('#keys .kform .kx').textContent(), 'Abbrechen');
  assert.equal(await c.page.locator('#keys .kgo').textContent(), 'Hinzufügen');
  await c.page.locator('#keys .kx').click();
  assert.equal(await c.page.locator('#keys .kform').count(), 0);
  assert.equal(await c.page.locator('.plus').count(), 1);
  await c.page.locator('.plus').click();
  assert.equal(await addKey(c.page, 'pixabay', 'pixabay-key-0002', ' Firma '), '✓ Pixabay-Key gespeichert und geprüft.');
  assert.equal(await c.page.locator('#keys .kform').count(), 1);
  assert.equal(await c.page.locator('#keyFree').textContent(), 'Kostenlose Quellen: Pexels ✓ · Pixabay (kein Key)');
  await c.page.waitForFunction(() => !document.querySelector('#keys .kform'));
  assert.deepEqual(await c.page.locator('.krow .nm').allTextContents(), ['Pexels', 'Firma']);
  assert.equal(await c.page.locator('#keyFree').textContent(), 'Kostenlose Quellen: Pexels ✓ · Pixabay ✓');
  // Enter in the key field adds as well
  await c.page.locator('.plus').click();
  await c.page.locator('#keys .kp').selectOption('fal');
  await c.page.locator('#keys .kk').fill('fal-key-000000007');
  await c.page.locator('#keys .kk').press('Enter');
  await c.page.waitForFunction(() => KS.of('fal').length === 1);
  await finish(c);
});

test('key select: options, no-key option, kept choice', async () => {
  const F2 = entry('fal', 'fal-key-000000002', 'Firma "A" <b>&', 'fal2');
  const c = await openStock(browser, { storage: store([FAL, F2]), routes: keyTestRoutes({}) });
  const opts = () => c.page.locator('#keyAi option').evaluateAll((os) => os.map((o) => [o.value, o.textContent]));
  assert.deepEqual(await opts(), [['fal1', 'fal.ai · fal.ai (fal-…0001)'], ['fal2', 'fal.ai · Firma A b (fal-…0002)']]);
  assert.equal(await c.page.locator('#keyAi').inputValue(), 'fal1');
  await c.page.locator('#keyAi').selectOption('fal2');
  await c.page.locator('.plus').click();
  await addKey(c.page, 'fal', 'fal-key-000000003');
  await c.page.waitForFunction(() => document.querySelectorAll('#keyAi option').length === 3);
  assert.equal(await c.page.locator('#keyAi').inputValue(), 'fal2', 'the chosen key stays chosen');
  await c.page.locator('.krow', { hasText: 'Firma' }).locator('.del').click();
  assert.equal(await c.page.locator('#keyAi').inputValue(), 'fal1', 'the first when the chosen one went');
  await c.page.locator('.krow .del').first().click();
  await c.page.locator('.krow .del').first().click();
  assert.deepEqual(await screen(c.page), { setup: true, app: false, keyBtn: false });
  assert.equal(await c.page.evaluate(() => { const s = document.createElement('select'); const r = keyPicker(s, 'fal');
    return [r, s.options.length, s.value, s.options[0].textContent]; }).then(JSON.stringify),
  JSON.stringify([false, 1, '', 'Kein fal.ai-Key – unten mit + hinzufügen']));
  await finish(c);
});
