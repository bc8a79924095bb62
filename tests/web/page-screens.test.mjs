// The stock page's screens: which one start shows, the source switch and its texts, the control
// events, the main button's refusals and busy state, the narrow layout, and the screenshots.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdir } from 'node:fs/promises';
import path from 'node:path';
import { launch, openStock, json, entry, store, OUT, finish } from './harness.mjs';

let browser;
before(async () => { browser = await launch(); await mkdir(OUT, { recursive: true }); });
after(async () => { await browser.close(); });

const PX = entry('pexels', 'pexels-key-0001', 'Pexels', 'px1');
const PB = entry('pixabay', 'pixabay-key-0001', 'Pixabay', 'pb1');
const FAL = entry('fal', 'fal-key-000000001', 'Studio', 'fal1');
const OAI = entry('openai', 'sk-openai-0000001', 'OpenAI', 'oa1');

const state = (page) => page.evaluate(() => {
  const vis = (id) => !document.getElementById(id).hidden;
  return { setup: vis('setup'), app: vis('app'), keyBtn: vis('keyBtn'), freeOpts: vis('freeOpts'), aiOpts: vis('aiOpts'),
    keyFree: vis('keyFree'), keyAi: vis('keyAi'), eng: segVal('eng'), go: document.getElementById('go').textContent,
    qLab: document.getElementById('qLab').textContent, engHint: document.getElementById('engHint').textContent,
    keyFreeText: document.getElementById('keyFree').textContent, ph: document.getElementById('q1').placeholder };
});
const FREE_OK = 'Sucht gleichzeitig in allen kostenlosen Quellen, für die du einen Key hast.';
const FREE_NO = 'Für die kostenlose Suche fehlt noch ein Pexels- oder Pixabay-Key, unten mit + hinzufügen.';
const AI_OK = 'Erzeugt ein neues Video mit Kling 2.5 Turbo Pro.';
const AI_NO = 'Für KI-Videos fehlt noch ein fal.ai-Key, unten mit + hinzufügen.';
const PH = 'z. B. Ziege auf einer Wiese, Drohnenflug über Berge';

test('start: empty store shows the first-run screen only', async () => {
  for (const s of [null, store([OAI])]) {
    const c = await openStock(browser, { storage: s });
    const st = await state(c.page);
    assert.deepEqual([st.setup, st.app, st.keyBtn], [true, false, false]);
    assert.equal(await c.page.locator('#setup .setup.setupwrap').count(), 1);
    assert.equal(await c.page.locator('#setup img.icon').getAttribute('src'), '../assets/icons/stock.png');
    assert.equal(await c.page.locator('#setup .hint').first().textContent(),
      'Tamber Stock holt B-Roll auf Knopfdruck. Kostenlos über Pexels und Pixabay oder per KI über fal.ai.');
    assert.deepEqual(await c.page.locator('#setup ol li').allTextContents(), [
      'Kostenlos: auf pexels.com/api oder pixabay.com/api/docs anmelden und den Key kopieren.',
      'KI-Videos: auf fal.ai einen Key anlegen und Guthaben aufladen.',
      'Key hier einfügen. Den zweiten kannst du später mit + dazunehmen.']);
    assert.equal(await c.page.locator('#setup > div > p.hint').last().textContent(),
      'Wähle oben die Plattform und füge den Key ein. Er bleibt nur in diesem Browser gespeichert und geht direkt an den Dienst, nicht an Bronvale.');
    await finish(c);
  }
});

test('start: only fal.ai keys open the tool in AI mode; a free key in free mode', async () => {
  let c = await openStock(browser, { storage: store([OAI, FAL]) });
  assert.deepEqual(await state(c.page), { setup: false, app: true, keyBtn: true, freeOpts: false, aiOpts: true, keyFree: false,
    keyAi: true, eng: 'ai', go: 'Video erzeugen', qLab: 'Was soll zu sehen sein?', engHint: AI_OK,
    keyFreeText: 'Kostenlose Quellen: Pexels (kein Key) · Pixabay (kein Key)', ph: PH });
  assert.equal(await c.page.locator('#eng [data-v=ai]').getAttribute('aria-pressed'), 'true');
  assert.equal(await c.page.locator('#eng [data-v=free]').getAttribute('aria-pressed'), 'false');
  await finish(c);
  for (const s of [[PB, FAL], [FAL, PX]]) {
    c = await openStock(browser, { storage: store(s) });
    assert.deepEqual(await state(c.page), { setup: false, app: true, keyBtn: true, freeOpts: true, aiOpts: false, keyFree: true,
      keyAi: false, eng: 'free', go: 'Clips suchen', qLab: 'Was suchst du?', engHint: FREE_OK,
      keyFreeText: s[0] === PB ? 'Kostenlose Quellen: Pexels (kein Key) · Pixabay ✓' : 'Kostenlose Quellen: Pexels ✓ · Pixabay (kein Key)', ph: PH });
    await finish(c);
  }
});

test('refresh: texts of both sources with and without a usable key', async () => {
  let c = await openStock(browser, { storage: store([PX, PB]) });
  await c.page.locator('#eng [data-v=ai]').click();
  let st = await state(c.page);
  assert.deepEqual([st.eng, st.go, st.qLab, st.engHint, st.aiOpts, st.freeOpts, st.keyAi, st.keyFree, st.ph],
    ['ai', 'Video erzeugen', 'Was soll zu sehen sein?', AI_NO, true, false, true, false, PH]);
  assert.deepEqual(await c.page.locator('#keyAi option').evaluateAll((os) => os.map((o) => [o.value, o.textContent])),
    [['', 'Kein fal.ai-Key – unten mit + hinzufügen']]);
  await c.page.locator('#eng [data-v=free]').click();
  st = await state(c.page);
  assert.deepEqual([st.eng, st.go, st.qLab, st.engHint, st.keyFreeText], ['free', 'Clips suchen', 'Was suchst du?', FREE_OK,
    'Kostenlose Quellen: Pexels ✓ · Pixabay ✓']);
  await finish(c);
  c = await openStock(browser, { storage: store([FAL]) });
  await c.page.locator('#eng [data-v=free]').click();
  st = await state(c.page);
  assert.deepEqual([st.engHint, st.freeOpts, st.keyFree], [FREE_NO, true, true]);
  await finish(c);
});

test('control events: one change per click, also on the pressed button; a miss does nothing', async () => {
  const c = await openStock(browser, { storage: store([PX]) });
  await c.page.evaluate(() => {
    window.__ev = [];
    for (const id of ['eng', 'ar', 'q', 'cnt', 'dur', 'style']) {
      document.getElementById(id).addEventListener('change', (e) => window.__ev.push([id, e instanceof CustomEvent ? e.detail : null]));
    }
  });
  const ev = () => c.page.evaluate(() => window.__ev.splice(0));
  const seg = (id) => c.page.locator(`#${id} button`).evaluateAll((bs) => bs.map((b) => [b.dataset.v, b.classList.contains('on'), b.getAttribute('aria-pressed')]));
  assert.deepEqual(await seg('cnt'), [['6', false, 'false'], ['12', true, 'true'], ['24', false, 'false']]);
  await c.page.locator('#ar [data-v="9:16"]').click();
  assert.deepEqual(await ev(), [['ar', '9:16']]);
  assert.deepEqual(await seg('ar'), [['16:9', false, 'false'], ['9:16', true, 'true'], ['1:1', false, 'false']]);
  await c.page.locator('#ar [data-v="9:16"]').click();
  assert.deepEqual(await ev(), [['ar', '9:16']]);
  await c.page.locator('#q [data-v=small]').click();
  await c.page.locator('#cnt [data-v="24"]').click();
  assert.deepEqual(await ev(), [['q', 'small'], ['cnt', '24']]);
  assert.deepEqual(await c.page.evaluate(() => [segVal('ar'), segVal('q'), segVal('cnt'), segVal('dur'), segVal('nope')]),
    ['9:16', 'small', '24', '5', null]);
  await c.page.evaluate(() => document.getElementById('ar').click());
  assert.deepEqual(await ev(), [], 'a click beside the buttons does nothing');
  // the pressed source button runs refresh once
  await c.page.evaluate(() => { window.__n = 0; new MutationObserver((rs) => { window.__n += rs.length; })
    .observe(document.getElementById('engHint'), { childList: true }); });
  await c.page.locator('#eng [data-v=free]').click();
  assert.deepEqual(await ev(), [['eng', 'free']]);
  assert.equal(await c.page.evaluate(() => window.__n), 1);
  // chip group: several at once, aria-pressed follows, a plain change event
  await c.page.locator('#eng [data-v=ai]').click();
  await ev();
  await c.page.locator('#style [data-v="slow motion"]').click();
  await c.page.locator('#style [data-v="night, neon lights"]').click();
  await c.page.locator('#style [data-v="cinematic, shallow depth of field"]').click();
  assert.deepEqual(await ev(), [['style', null], ['style', null], ['style', null]]);
  assert.deepEqual(await c.page.evaluate(() => chipVals('style')), ['slow motion', 'night, neon lights']);
  assert.equal(await c.page.locator('#style [data-v="slow motion"]').getAttribute('aria-pressed'), 'true');
  assert.equal(await c.page.locator('#style [data-v="cinematic, shallow depth of field"]').getAttribute('aria-pressed'), 'false');
  assert.deepEqual(await c.page.locator('#style button').allTextContents(),
    ['Filmisch', 'Drohne', 'Zeitlupe', 'Makro', 'Handkamera', 'Zeitraffer', 'Goldene Stunde', 'Nacht']);
  await c.page.locator('#dur [data-v="10"]').click();
  assert.deepEqual(await ev(), [['dur', '10']]);
  await finish(c);
});

test('setEng presses without an event', async () => {
  const c = await openStock(browser, { storage: store([PX, FAL]) });
  await c.page.evaluate(() => { window.__ev = 0; document.getElementById('eng').addEventListener('change', () => window.__ev++); setEng('ai'); });
  const st = await state(c.page);
  assert.deepEqual([st.eng, st.go, st.aiOpts, await c.page.evaluate(() => window.__ev)], ['ai', 'Video erzeugen', true, 0]);
  await finish(c);
});

test('main button: empty query and missing fal.ai key are refused before anything is sent', async () => {
  const c = await openStock(browser, { storage: store([PX]) });
  const msg = c.page.locator('#msg');
  for (const q of ['', '   ']) {
    await c.page.locator('#q1').fill(q);
    await c.page.locator('#go').click();
    assert.equal(await msg.textContent(), 'Bitte beschreib kurz, was du brauchst.');
    assert.equal(await msg.getAttribute('class'), 'msg err');
    assert.equal(await msg.getAttribute('role'), 'status');
  }
  await c.page.locator('#eng [data-v=ai]').click();
  await c.page.locator('#q1').fill('Ziege');
  await c.page.locator('#q1').press('Enter');
  assert.equal(await msg.textContent(), 'Bitte zuerst einen fal.ai-Key hinzufügen.');
  assert.equal(await msg.getAttribute('class'), 'msg err');
  assert.equal(await c.page.locator('.cmodal').count(), 0);
  await finish(c);
});

test('main button: cancelling the cost dialog sends nothing and keeps the status line', async () => {
  const c = await openStock(browser, { storage: store([FAL]) });
  await c.page.locator('#q1').fill('Ziege');
  await c.page.locator('#go').click();
  assert.equal(await c.page.locator('#msg').textContent(), '');
  await c.page.locator('.cmodal .cwhat').waitFor();
  assert.equal(await c.page.locator('.cmodal .cwhat').textContent(), 'KI-Video · Kling 2.5 · 5 s · 16:9');
  await c.page.locator('.cmodal .cno').click();
  assert.equal(await c.page.locator('.cmodal').count(), 0);
  assert.equal(await c.page.locator('#msg').textContent(), '');
  assert.equal(await c.page.locator('#go').isDisabled(), false);
  // a status shown before stays, whichever way the dialog is declined
  const msg = c.page.locator('#msg');
  const decline = {
    cancel: () => c.page.locator('.cmodal .cno').click(),
    escape: () => c.page.keyboard.press('Escape'),
    backdrop: () => c.page.locator('.cmodal').click({ position: { x: 5, y: 5 } }),
  };
  for (const [how, act] of Object.entries(decline)) {
    await c.page.locator('#q1').fill(' ');
    await c.page.locator('#go').click();
    await c.page.locator('#q1').fill('Ziege');
    await c.page.locator('#go').click();
    await c.page.locator('.cmodal .cwhat').waitFor();
    await act();
    await c.page.locator('.cmodal').waitFor({ state: 'detached' });
    assert.deepEqual([await msg.textContent(), await msg.getAttribute('class'), await c.page.locator('#go').isDisabled()],
      ['Bitte beschreib kurz, was du brauchst.', 'msg err', false], how);
  }
  await finish(c);
});

test('main button: busy while the job runs, then the result or the error', async () => {
  let release;
  const gate = new Promise((r) => { release = r; });
  let status = 200, asked = 0;
  const video = { id: 7, duration: 9, url: 'https://www.pexels.com/video/7/', image: 'https://images.pexels.com/7.jpg', user: { name: 'Ana' },
    video_files: [{ file_type: 'video/mp4', width: 1920, height: 1080, link: 'https://videos.pexels.com/7-hd.mp4' }] };
  const routes = [
    ['https://api.pexels.com/videos/search', async (route) => { asked++; await gate; return json(route, status, { videos: [video] }); }],
    [/^https:\/\/(videos|images)\.pexels\.com\//, (route) => route.fulfill({ status: 404, body: '' })],
  ];
  const c = await openStock(browser, { storage: store([PX]), routes });
  await c.page.locator('#q1').fill('Ziege');
  await c.page.locator('#q1').press('Enter');
  const msg = c.page.locator('#msg');
  await c.page.waitForFunction(() => document.getElementById('go').disabled);
  assert.equal(await msg.textContent(), 'Suche läuft …');
  assert.equal(await msg.getAttribute('class'), 'msg');
  assert.equal(await c.page.locator('#msg > span.spin').count(), 1);
  await c.page.locator('#q1').press('Enter');
  release();
  await c.page.waitForFunction(() => !document.getElementById('go').disabled);
  assert.equal(await msg.textContent(), '1 Clips gefunden.');
  assert.equal(asked, 1, 'Enter while the search runs starts nothing');
  assert.equal(await msg.getAttribute('class'), 'msg ok');
  assert.equal(await c.page.locator('#res > *').count(), 1);
  assert.equal(await c.page.locator('#empty').isVisible(), false);
  status = 500;
  await c.page.locator('#go').click();
  await c.page.waitForFunction(() => document.getElementById('msg').classList.contains('err'));
  assert.equal(await msg.textContent(), 'Pexels meldet Fehler 500.');
  assert.equal(await c.page.locator('#res > *').count(), 1);
  assert.equal(await c.page.locator('#go').isDisabled(), false);
  await finish(c);
});

test('main button: switching the source during a search changes the labels, not the running search', async () => {
  let release;
  const gate = new Promise((r) => { release = r; });
  const routes = [['https://api.pexels.com/videos/search', async (route) => { await gate; return json(route, 200, { videos: [] }); }]];
  const c = await openStock(browser, { storage: store([PX, FAL]), routes });
  await c.page.locator('#q1').fill('Ziege');
  await c.page.locator('#go').click();
  await c.page.waitForFunction(() => document.getElementById('go').disabled);
  await c.page.locator('#eng [data-v=ai]').click();
  assert.deepEqual(await c.page.evaluate(() => [document.getElementById('go').textContent, document.getElementById('qLab').textContent,
    document.getElementById('msg').textContent]), ['Video erzeugen', 'Was soll zu sehen sein?', 'Suche läuft …']);
  release();
  await c.page.waitForFunction(() => !document.getElementById('go').disabled);
  // the free search's own answer to no clips
  assert.deepEqual([await c.page.locator('#msg').textContent(), await c.page.locator('#msg').getAttribute('class')],
    ['Nichts gefunden. Versuch es mit anderen Wörtern, gern auch auf Englisch.', 'msg err']);
  assert.equal(await c.page.locator('.cmodal').count(), 0, 'no AI job was started');
  assert.equal(await c.page.locator('#empty').isVisible(), true, 'no clips: the placeholder stays');
  await finish(c);
});

test('fmtErr, esc, say, LS', async () => {
  const c = await openStock(browser);
  const r = await c.page.evaluate(() => {
    const m = document.createElement('div'); m.className = 'msg km';
    say(m, '<b>x</b>', 'err');
    const a = [m.textContent, m.className, m.children.length];
    say(m, 'y'); a.push(m.className);
    LS.set('t1', 'v'); const g1 = LS.get('t1'); LS.set('t1', ''); const g2 = localStorage.getItem('t1');
    return { a, f: [fmtErr(new TypeError('Failed to fetch')), fmtErr('x NETWORKERROR y'), fmtErr({ message: 'Load failed' }),
      fmtErr(new Error('Pexels meldet Fehler 500.')), fmtErr({ message: '' }), fmtErr(42), fmtErr(null)],
    e: esc(`<a href="x">'&'</a>`), ls: [g1, g2, LS.get('none')] };
  });
  assert.deepEqual(r.a, ['<b>x</b>', 'msg err', 0, 'msg']);
  const NO = 'Keine Verbindung zum Dienst (Internet oder Browser blockiert die Anfrage).';
  assert.deepEqual(r.f, [NO, NO, NO, 'Pexels meldet Fehler 500.', '[object Object]', '42', 'null']);
  assert.equal(r.e, '&lt;a href=&quot;x&quot;&gt;\'&amp;\'&lt;/a&gt;');
  assert.deepEqual(r.ls, ['v', null, '']);
  await finish(c);
});

test('layout: two columns, stacked at most 820px wide; key button scrolls to the key list', async () => {
  for (const [w, stacked] of [[1440, false], [821, false], [820, true], [480, true]]) {
    const c = await openStock(browser, { storage: store([PX, FAL]), viewport: { width: w, height: 900 } });
    const [a, b] = await c.page.locator('.cols > .card').evaluateAll((cs) => cs.map((x) => x.getBoundingClientRect().toJSON()));
    if (stacked) assert.ok(b.top >= a.bottom, `${w}: work card below the options card`);
    else assert.ok(Math.abs(a.top - b.top) < 1 && a.width === 300, `${w}: side by side`);
    await finish(c);
  }
  const c = await openStock(browser, { storage: store([PX, FAL]), viewport: { width: 1440, height: 500 } });
  await c.page.locator('#keyBtn').click();
  await c.page.waitForFunction(() => window.scrollY > 0);
  await finish(c);
});

test('markup: head, title bar, footer', async () => {
  const c = await openStock(browser);
  const r = await c.page.evaluate(() => ({
    lang: document.documentElement.lang, title: document.title,
    meta: [...document.querySelectorAll('meta[name]')].map((m) => [m.name, m.content]),
    links: [...document.querySelectorAll('link')].map((l) => [l.rel, l.getAttribute('href')]),
    back: [document.querySelector('.back a').getAttribute('href'), document.querySelector('.back a').textContent],
    dots: document.querySelectorAll('.tb .l i').length, chip: document.querySelector('.tb .chip.b').textContent,
    tb: document.querySelector('.tb b').textContent, tw: document.querySelector('.tb .tw').textContent,
    logo: [document.querySelector('.tb img').getAttribute('src'), document.querySelector('.tb img').alt],
    f: [...document.querySelectorAll('.f > *')].map((e) => e.tagName === 'IMG' ? ['IMG', e.getAttribute('src'), e.alt] : [e.tagName, e.textContent]),
    scripts: [...document.querySelectorAll('script')].map((s) => [s.getAttribute('src'), s.defer]),
    styles: document.querySelectorAll('style').length,
  }));
  assert.equal(r.lang, 'de');
  assert.equal(r.title, 'Tamber Stock – Bronvale');
  assert.deepEqual(Object.fromEntries(r.meta), { viewport: 'width=device-width,initial-scale=1,viewport-fit=cover', robots: 'noindex, nofollow',
    'theme-color': '#1C1C1E', 'apple-mobile-web-app-capable': 'yes', 'apple-mobile-web-app-title': 'Tamber Stock', 'application-name': 'Tamber Stock' });
  assert.deepEqual(r.links, [['manifest', 'manifest.webmanifest'], ['apple-touch-icon', '../assets/appicons/tamber-stock-180.png'],
    ['icon', '../assets/appicons/tamber-stock-180.png']]);
  assert.deepEqual(r.back, ['../index.html#apps', '← kobbelhain']);
  assert.equal(r.dots, 3);
  assert.equal(r.chip, 'Webversion · 1.0');
  assert.deepEqual([r.tb, r.tw], ['Tamber Stock', 'Tamber']);
  assert.deepEqual(r.logo, ['../assets/logo-word-white.png', 'Bronvale']);
  assert.deepEqual(r.f, [['IMG', '../assets/logo-word-white.png', ''], ['SPAN', 'Version 1.0.0 · Web · Final Cut Pro'], ['SPAN', '© 2026 BRONVALE']]);
  assert.deepEqual(r.scripts, [[null, false], ['../assets/qz-zoomhud.js', true]]);
  assert.equal(r.styles, 2, 'the page style sheet and the zoom indicator\'s');
  await finish(c);
});

test('screenshots: first-run screen, free mode, AI mode at 1440x900 and 800x900', async () => {
  for (const width of [1440, 800]) {
    const viewport = { width, height: 900 };
    let c = await openStock(browser, { viewport, contextOptions: { reducedMotion: 'reduce' } });
    await c.page.screenshot({ path: path.join(OUT, `stock-setup-${width}.png`) });
    await finish(c);
    c = await openStock(browser, { viewport, storage: store([PX, PB, FAL, OAI]), contextOptions: { reducedMotion: 'reduce' } });
    await c.page.waitForFunction(() => document.getElementById('cost').textContent !== '');
    await c.page.screenshot({ path: path.join(OUT, `stock-free-${width}.png`) });
    await c.page.locator('#eng [data-v=ai]').click();
    await c.page.locator('#style [data-v="aerial drone shot"]').click();
    await c.page.waitForTimeout(300);
    await c.page.screenshot({ path: path.join(OUT, `stock-ai-${width}.png`) });
    await finish(c);
  }
});

// Computed looks of the page's rules, by selector. Colours as the browser reports them.
const LOOK = [
  ['body', { margin: '0px', 'min-height': '900px', 'background-color': 'rgb(13, 13, 16)', 'background-attachment': 'fixed',
    'background-image': 'radial-gradient(90% 70% at 70% 80%, rgb(42, 29, 66) 0%, rgb(18, 18, 22) 55%, rgb(13, 13, 16) 100%)',
    color: 'rgb(245, 245, 247)', 'font-size': '13px', 'line-height': '18.85px', display: 'flex', 'flex-direction': 'column',
    'align-items': 'center', padding: '16px 16px 40px', 'box-sizing': 'border-box', 'color-scheme': 'dark',
    'font-family': '-apple-system, BlinkMacSystemFont, "SF Pro Text", "Helvetica Neue", Arial, sans-serif' }],
  ['.back', { width: '980px', 'margin-bottom': '18px' }],
  ['.back a', { 'border-radius': '999px', padding: '7px 13px 7px 10px', 'background-color': 'rgba(127, 127, 127, 0.14)',
    color: 'rgb(236, 235, 242)', 'font-size': '12px', 'text-decoration-line': 'none' }],
  ['.win', { width: '980px', 'background-color': 'rgb(28, 28, 30)', 'border-radius': '12px', overflow: 'hidden',
    'box-shadow': 'rgba(255, 255, 255, 0.1) 0px 0px 0px 1px, rgba(0, 0, 0, 0.6) 0px 30px 80px 0px' }],
  ['.tb', { height: '52px', display: 'flex', gap: '12px', 'padding-left': '16px', 'padding-right': '16px',
    'background-image': 'linear-gradient(rgb(42, 42, 45), rgb(35, 35, 38))', 'border-bottom': '1px solid rgba(255, 255, 255, 0.08)' }],
  ['.tb .l', { gap: '8px' }],
  ['.tb .l i:nth-child(1)', { width: '12px', height: '12px', 'border-radius': '50%', 'background-color': 'rgb(255, 95, 87)' }],
  ['.tb .l i:nth-child(2)', { 'background-color': 'rgb(254, 188, 46)' }],
  ['.tb .l i:nth-child(3)', { 'background-color': 'rgb(40, 200, 64)' }],
  ['.tb > img', { height: '14px' }],
  ['.tb .sep', { width: '1px', height: '16px', 'background-color': 'rgba(255, 255, 255, 0.2)' }],
  ['.tb b', { 'font-size': '13px', 'font-weight': '600' }],
  ['.tw', { color: 'rgb(180, 138, 247)' }],
  ['.chip.b', { 'font-size': '11px', 'font-weight': '600', 'border-radius': '999px', padding: '4px 10px', color: 'rgb(212, 181, 254)',
    'background-color': 'rgba(133, 103, 171, 0.28)', border: '1px solid rgba(180, 156, 224, 0.45)', 'white-space': 'nowrap' }],
  ['#keyBtn', { 'margin-left': '10px', 'background-color': 'rgba(0, 0, 0, 0)', 'border-style': 'none', color: 'rgb(212, 181, 254)',
    'font-size': '12px', padding: '0px' }],
  ['.body', { padding: '22px', display: 'grid', gap: '16px' }],
  ['.cols', { 'grid-template-columns': '300px 620px', gap: '16px', 'align-items': 'start' }],
  ['.card', { 'background-color': 'rgb(22, 22, 24)', border: '1px solid rgba(255, 255, 255, 0.06)', 'border-radius': '12px',
    padding: '16px', 'min-width': '0px' }],
  ['.card.work', { display: 'grid', gap: '14px' }],
  ['#eng + .hint', { color: 'rgb(161, 161, 166)', 'font-size': '12px', 'margin-top': '6px' }],
  ['.card > .lab', { 'font-size': '10.5px', 'font-weight': '600', 'letter-spacing': '1.785px', 'text-transform': 'uppercase',
    color: 'rgb(142, 142, 147)', 'margin-bottom': '8px', 'margin-top': '0px' }],
  ['#engHint + .lab', { 'margin-top': '16px' }],
  ['#freeOpts > .lab', { 'margin-top': '16px' }],
  ['#qLab', { 'margin-top': '0px', 'margin-bottom': '8px' }],
  ['#eng', { display: 'flex', 'background-color': 'rgb(17, 17, 19)', 'border-radius': '9px', padding: '3px', gap: '3px',
    border: '1px solid rgba(255, 255, 255, 0.08)' }],
  ['#eng [data-v=ai]', { 'flex-grow': '1', 'flex-basis': '0px', 'font-size': '12px', padding: '7px 6px', 'border-style': 'none',
    'background-color': 'rgba(0, 0, 0, 0)', color: 'rgb(199, 199, 204)', 'border-radius': '7px', 'white-space': 'nowrap' }],
  ['#eng .on', { 'background-color': 'rgb(58, 58, 62)', color: 'rgb(255, 255, 255)', 'font-weight': '600',
    'box-shadow': 'rgba(0, 0, 0, 0.4) 0px 1px 3px 0px' }],
  ['#q1', { width: '586px', 'font-size': '13px', color: 'rgb(245, 245, 247)', 'background-color': 'rgb(17, 17, 19)',
    border: '1px solid rgba(255, 255, 255, 0.08)', 'border-radius': '9px', padding: '8px 10px', 'outline-style': 'none' }],
  ['.costline', { display: 'flex', 'justify-content': 'space-between', gap: '10px', 'flex-wrap': 'wrap', 'font-size': '11.5px',
    color: 'rgb(142, 142, 147)' }],
  ['.magic', { position: 'relative', isolation: 'isolate', display: 'flex', 'justify-content': 'center' }],
  ['#go', { width: '586px', 'font-size': '14px', 'font-weight': '600', color: 'rgb(255, 255, 255)', 'border-style': 'none',
    'border-radius': '11px', padding: '13px 18px', 'background-image': 'linear-gradient(rgb(180, 138, 247), rgb(143, 91, 234))',
    'box-shadow': 'rgba(212, 181, 254, 0.35) 0px 0px 0px 1px, rgba(143, 91, 234, 0.55) 0px 4px 22px 0px, rgba(255, 255, 255, 0.35) 0px 1px 0px 0px inset',
    transition: 'transform 0.15s, box-shadow 0.2s' }],
  ['#msg', { 'min-height': '18px', 'font-size': '12px', color: 'rgb(161, 161, 166)' }],
  ['#res', { display: 'grid', gap: '12px', 'grid-template-columns': '287px 287px' }],
  ['#empty', { color: 'rgb(142, 142, 147)', 'font-size': '12.5px', 'text-align': 'center', padding: '26px 10px',
    border: '1px dashed rgba(255, 255, 255, 0.1)', 'border-radius': '12px' }],
  ['#keyFree', { margin: '0px', 'font-size': '12px' }],
  ['#keys', { 'margin-top': '8px' }],
  ['.f', { 'border-top': '1px solid rgba(255, 255, 255, 0.08)', padding: '9px 16px', display: 'flex', 'flex-wrap': 'wrap', gap: '10px',
    'font-size': '10.5px', color: 'rgb(142, 142, 147)' }],
  ['.f img', { height: '11px' }],
  ['.krow', { display: 'flex', 'align-items': 'center', gap: '10px', 'background-color': 'rgb(17, 17, 19)',
    border: '1px solid rgba(255, 255, 255, 0.08)', 'border-radius': '10px', padding: '8px 10px', 'font-size': '12.5px', 'min-width': '0px' }],
  ['.krow .pv', { 'font-size': '10.5px', 'font-weight': '600', color: 'rgb(212, 181, 254)', 'background-color': 'rgba(133, 103, 171, 0.28)',
    border: '1px solid rgba(180, 156, 224, 0.45)', 'border-radius': '999px', padding: '2px 8px', 'white-space': 'nowrap' }],
  ['.krow .nm', { 'flex-grow': '1', 'white-space': 'nowrap', overflow: 'hidden', 'text-overflow': 'ellipsis' }],
  ['.krow code', { color: 'rgb(142, 142, 147)', 'font-size': '11px' }],
  ['.krow.other', { opacity: '0.6' }],
  ['.krow .del', { 'background-color': 'rgba(0, 0, 0, 0)', 'border-style': 'none', color: 'rgb(142, 142, 147)', 'font-size': '16px',
    'line-height': '16px', padding: '0px 2px' }],
  ['.keys', { display: 'grid', gap: '8px' }],
  ['.plus', { width: '586px', display: 'flex', 'justify-content': 'center', gap: '8px', 'font-size': '12.5px', color: 'rgb(212, 181, 254)',
    'background-color': 'rgba(0, 0, 0, 0)', 'border-style': 'dashed', 'border-color': 'rgba(180, 138, 247, 0.45)', 'border-radius': '10px',
    padding: '8px' }],
  ['.plus b', { 'font-size': '17px', 'line-height': '17px', 'font-weight': '500' }],
];

test('look: computed styles of the page rules; hidden wins over display rules', async () => {
  const c = await openStock(browser, { storage: store([PX, OAI]) });
  const got = await c.page.evaluate((look) => look.map(([sel, want]) => {
    const e = document.querySelector(sel);
    if (!e) return [sel, null];
    const cs = getComputedStyle(e);
    return [sel, Object.fromEntries(Object.keys(want).map((p) => [p, cs.getPropertyValue(p)]))];
  }), LOOK);
  for (const [i, [sel, vals]] of got.entries()) assert.deepEqual(vals, LOOK[i][1], sel);
  // Chromium draws 1.5px borders as whole device pixels, so the declared width is read from the rule.
  assert.equal(await c.page.evaluate(() => [...document.styleSheets[0].cssRules].find((r) => r.selectorText === '.plus').style.borderWidth), '1.5px');
  assert.equal(await c.page.evaluate(() => { const s = document.getElementById('eng'); s.hidden = true;
    const d = getComputedStyle(s).display; s.hidden = false; return d; }), 'none');
  // states: disabled main button and add button, focused field
  const states = await c.page.evaluate(async () => {
    const go = document.getElementById('go'), q1 = document.getElementById('q1');
    go.disabled = true;
    await new Promise((ok) => setTimeout(ok, 400)); // past the shadow's transition
    const g = getComputedStyle(go);
    const r = { go: [g.opacity, g.boxShadow, g.cursor] };
    go.disabled = false;
    document.querySelector('.plus').click();
    const add = document.querySelector('#keys .kgo');
    add.disabled = true;
    const a = getComputedStyle(add);
    // a flex item is shown as "flex", so the declared display comes from the rule
    const rule = [...document.styleSheets[0].cssRules].find((x) => x.selectorText === '.btn');
    r.btn = [a.opacity, a.cursor, rule.style.display, a.gap, a.fontSize, a.fontWeight, a.padding, a.borderRadius, a.backgroundColor, a.boxShadow];
    q1.focus();
    const f = getComputedStyle(q1);
    r.focus = [f.borderColor, f.boxShadow];
    r.kk = getComputedStyle(document.querySelector('#keys .kk')).fontFamily;
    return r;
  });
  assert.deepEqual(states, {
    go: ['0.5', 'none', 'default'],
    btn: ['0.45', 'default', 'inline-flex', '7px', '13px', '500', '9px 14px', '9px', 'rgb(44, 44, 46)', 'rgba(255, 255, 255, 0.12) 0px 0px 0px 1px inset'],
    focus: ['rgb(180, 138, 247)', 'rgba(180, 138, 247, 0.2) 0px 0px 0px 3px'],
    kk: 'ui-monospace, "SF Mono", Menlo, monospace',
  });
  await finish(c);
  // at most 480px wide: the footer's notice on a line of its own, narrower body spacing
  const n = await openStock(browser, { storage: store([PX]), viewport: { width: 480, height: 900 } });
  assert.deepEqual(await n.page.evaluate(() => {
    const f = getComputedStyle(document.querySelector('.f span:last-child'));
    return [getComputedStyle(document.querySelector('.body')).padding, f.marginLeft, f.flexBasis];
  }), ['14px', '0px', '100%']);
  await finish(n);
});
