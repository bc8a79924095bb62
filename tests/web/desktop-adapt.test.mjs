// Desktop script, adaptation of pages: style rules, text rewrites, fake window chrome, the logo
// flip and one playing medium at a time.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdir } from 'node:fs/promises';
import path from 'node:path';
import { launch, ORIGIN, OUT, openStock, store, entry } from './harness.mjs';
import { openDesktop, desktopInit, rec, opened, SITE } from './desktop-support.mjs';

let browser;
before(async () => { browser = await launch(); });
after(async () => { await browser.close(); });

const PAGE = '/t/page.html';
const doc = (body, head = '') => `<!doctype html><html><head><meta charset="utf-8"><title>Webversion: Titel im Browser</title>${head}</head><body>${body}</body></html>`;
// Records the page clock when the adaptation started (its DOMContentLoaded listener runs first);
// at(page, ms) then stops the clock that many ms after it, so timers can be checked to the ms.
// The jump to 400 ms passes no timer of these pages; from there the clock runs timers in order.
const T0 = '<script>document.addEventListener("DOMContentLoaded", () => { window.__t0 = Date.now(); });</script>';
const escHtml = (s) => s.replace(/[&<>]/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;' })[c]);

async function done(c) {
  assert.deepEqual(c.unexpected, [], 'no request outside the fixtures');
  assert.deepEqual(c.errors, [], 'no page errors');
  await c.context.close();
}

test('stock page: flat window, hidden web chrome, Windows texts, logo flip', async () => {
  const c = await openStock(browser, {
    init: desktopInit({ fakes: false }),
    routes: [['https://api.pexels.com/', (route) => route.abort('internetdisconnected')]],
  });
  const { page } = c;
  await page.waitForSelector('.qzl');
  const look = await page.evaluate(() => {
    const cs = (s) => getComputedStyle(document.querySelector(s));
    const win = document.querySelector('.win');
    return {
      back: cs('.back').display,
      dots: cs('.tb .l').display,
      bg: cs('body').backgroundColor,
      bgImage: cs('body').backgroundImage,
      bodyPad: cs('body').padding,
      bodyMargin: cs('body').margin,
      radius: cs('.win').borderTopLeftRadius,
      shadow: cs('.win').boxShadow,
      fills: Math.abs(win.getBoundingClientRect().width - document.documentElement.clientWidth) < 1,
      left: win.getBoundingClientRect().left,
      top: win.getBoundingClientRect().top,
      chip: document.querySelector('.chip.b').textContent,
      foot: document.querySelector('.f span').textContent,
      setupHint: [...document.querySelectorAll('#setup p.hint')].map((p) => p.textContent).join(' | '),
      title: document.title,
      logo: [...document.querySelectorAll('.tb .qzl .flip img')].map((i) => [i.className, i.getAttribute('src')]),
    };
  });
  assert.deepEqual(look, {
    back: 'none', dots: 'none', bg: 'rgb(28, 28, 30)', bgImage: 'none', bodyPad: '0px', bodyMargin: '0px',
    radius: '0px', shadow: 'none', fills: true, left: 0, top: 0,
    chip: 'Windows · 1.0.0', foot: 'Version 1.0.0 · Windows · Final Cut Pro',
    setupHint: look.setupHint, title: 'Tamber Stock – Bronvale',
    logo: [['wm face word', '../assets/logo-word-white.png'], ['face mark', '../assets/logo-mark-white.png']],
  });
  assert.match(look.setupHint, /Er bleibt nur auf diesem PC gespeichert/);
  assert.doesNotMatch(look.setupHint, /Browser/);
  // A link of the key screen opens in the default browser.
  await page.click('#setup .kform .kh a');
  assert.equal((await opened(page)).length, 1);
  assert.match((await opened(page))[0], /^https:\/\//);
  await mkdir(OUT, { recursive: true });
  await page.screenshot({ path: path.join(OUT, 'desktop-stock-setup.png') });
  await c.context.close();

  // With a key stored: a search that gets no answer reads the app's wording.
  const d = await openStock(browser, {
    init: desktopInit({ fakes: false }),
    storage: store([entry('pexels', 'pexels-key-0001', 'Pexels', 'px1')]),
    routes: [['https://api.pexels.com/', (route) => route.abort('internetdisconnected')]],
  });
  await d.page.fill('#q1', 'Ziege');
  await d.page.click('#go');
  await d.page.waitForFunction(() => document.getElementById('msg').classList.contains('err'));
  assert.equal(await d.page.textContent('#msg'), 'Keine Verbindung zum Dienst (bitte Internet prüfen).');
  const left = await d.page.evaluate(() => {
    const w = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    const bad = [];
    for (let t = w.nextNode(); t; t = w.nextNode()) {
      if (/Webversion|in diesem Browser|Browser blockiert| · Web\b/.test(t.data)) bad.push(t.data);
    }
    return bad;
  });
  assert.deepEqual(left, []);
  await d.page.screenshot({ path: path.join(OUT, 'desktop-stock-app.png') });
  assert.deepEqual(d.errors, []);
  await d.context.close();
});

// [text as the page has it, text after the rewrite]
const REWRITES = [
  ['Version 1.0', 'Version 1.0.0'],
  ['Version 1.0.1 ist da', 'Version 1.0.0 ist da'],
  ['Version 1.0.0', 'Version 1.0.0'],
  ['Version 1.0.2', 'Version 1.0.2'],
  ['Version 1.01', 'Version 1.01'],
  ['Version 1.0.1.5', 'Version 1.0.1.5'],
  ['Version 1.0.0 · Web · Final Cut Pro', 'Version 1.0.0 · Windows · Final Cut Pro'],
  ['Version 2.4 · Browser', 'Version 2.4 · Windows'],
  ['Version 2.4 · Webseite', 'Version 2.4 · Webseite'],
  ['Webversion: Jetzt testen', 'Jetzt testen'],
  ['Webversion.   Ende', 'Ende'],
  ['Läuft. Die Mac-App kommt bald. Ende', 'Läuft. Ende'],
  ['Läuft. Die Mac-App kommt! Bald. Ende', 'Läuft. Ende'],
  ['Er bleibt nur in diesem Browser gespeichert.', 'Er bleibt nur auf diesem PC gespeichert.'],
  ['Liegt in deinem Browser', 'Liegt auf diesem PC'],
  ['Öffne es im Browser.', 'Öffne es in der App.'],
  ['Keine Verbindung zum Dienst (Internet oder Browser blockiert die Anfrage).', 'Keine Verbindung zum Dienst (bitte Internet prüfen).'],
  ['Bitte neu laden und Chrome oder Safari nutzen.', 'Bitte neu laden.'],
  ['Tamber · Windows · macOS', 'Tamber · Windows'],
  ['Tamber · macOS · Windows', 'Tamber · Windows'],
  ['   Web · 2.3\n', '   Windows · 1.0.0\n'],
  ['Browser · 1.2.3', 'Windows · 1.0.0'],
  ['macOS · 3.1', 'Windows · 1.0.0'],
  ['Web · 2', 'Web · 2'],
  ['Web · 2.3 neu', 'Web · 2.3 neu'],
  ['Zur Browser-Version', 'Zur Windows-Version'],
  ['Gut. Es gibt auch eine Mac-App für dich! Weiter', 'Gut. Weiter'],
  ['Hol dir die Mac-App ohne Punkt', 'Hol dir die Mac-App ohne Punkt'],
  ['Erst.\nZeile mit Mac-App\nnoch eine.', 'Erst.\nZeile mit Mac-App\nnoch eine.'],
  // Each rule works on the result of the one before.
  ['Webversion: Web · 2.3', 'Windows · 1.0.0'],
  ['Version 1.0 · Web · macOS', 'Version 1.0.0 · Windows'],
];

test('text rewrites: the table, at load and for text inserted later', async () => {
  const body = REWRITES.map(([from], i) => `<p id="s${i}">${escHtml(from)}</p>`).join('') +
    '<div id="late"></div><script type="text/plain" id="sc">Webversion: im Skript</script>';
  const c = await openDesktop(browser, { pages: { [PAGE]: doc(body) } });
  const { page } = c;
  await page.goto(ORIGIN + PAGE);
  const atLoad = await page.evaluate((n) => Array.from({ length: n }, (_, i) => document.getElementById('s' + i).textContent), REWRITES.length);
  assert.deepEqual(atLoad, REWRITES.map(([, to]) => to));
  const later = await page.evaluate(async (list) => {
    const late = document.getElementById('late');
    const made = list.map((t) => {
      const p = document.createElement('p');
      p.textContent = t;
      late.append(p);
      return p;
    });
    await new Promise((ok) => setTimeout(ok, 0));
    return made.map((p) => p.textContent);
  }, REWRITES.map(([from]) => from));
  assert.deepEqual(later, REWRITES.map(([, to]) => to));
  assert.equal(await page.textContent('#sc'), 'im Skript');
  await done(c);
});

test('text rewrites: where they apply and where not', async () => {
  // The page watches character data itself: only texts that change are written back.
  const c = await openDesktop(browser, { pages: { [PAGE]: doc(`<div id="msg">x</div><div id="n">start</div><p id="r">Öffne es im Browser</p><p>Version 1.0.0 bleibt</p>
<script>window.__writes = [];
new MutationObserver((l) => l.forEach((m) => window.__writes.push(m.target.data))).observe(document.body, { characterData: true, subtree: true });
</script>`) } });
  const { page } = c;
  await page.goto(ORIGIN + PAGE);
  assert.deepEqual(await page.evaluate(() => window.__writes), ['Öffne es in der App']);
  assert.equal(await page.evaluate(() => document.title), 'Webversion: Titel im Browser', 'the head is not rewritten at load');
  const r = await page.evaluate(async () => {
    const tick = () => new Promise((ok) => setTimeout(ok, 0));
    const msg = document.getElementById('msg');
    msg.textContent = 'Gespeichert in diesem Browser';           // replaced text, as `say` does
    const n = document.getElementById('n');
    n.appendChild(document.createTextNode(' und im Browser'));   // a text node on its own
    const tn = n.firstChild;
    await tick();
    tn.data = 'Webversion: danach';                              // changed in place: stays
    const head = document.createElement('meta');
    head.content = 'x';
    document.head.append(document.createTextNode('Webversion: Kopf'));
    document.title = 'Webversion: neu';
    await tick();
    return { msg: msg.textContent, n: n.textContent, title: document.title,
      headText: document.head.lastChild.data };
  });
  assert.deepEqual(r, { msg: 'Gespeichert auf diesem PC', n: 'Webversion: danach und in der App',
    title: 'Webversion: neu', headText: 'Webversion: Kopf' });
  await done(c);
});

// The rules as listed for the app; compared through the CSS parser, rule by rule.
const EXPECTED_CSS = [
  ['.back,.qz-back,.qz-wa', 'display:none!important'],
  ['body', 'padding:0!important;background:#1C1C1E!important;background-image:none!important;display:block!important;min-height:100vh'],
  ['.win', 'width:100%!important;max-width:none!important;min-height:100vh;border-radius:0!important;box-shadow:none!important'],
  ['.tb .l', 'display:none!important'],
  ['.win', 'display:flex!important;flex-direction:column'],
  ['.win>.body', 'flex:1'],
  ['.qzl', 'cursor:pointer;display:inline-block;perspective:700px;line-height:0;vertical-align:middle'],
  ['.qzl .flip', 'display:grid;place-items:center start;transform-style:preserve-3d'],
  ['.qzl .face', 'grid-area:1/1;width:auto!important;max-width:none!important'],
  ['.qzl .face.mark', 'justify-self:center;opacity:0'],
  ['.qzl.qz-spin .flip', 'animation:qzspin .85s linear forwards'],
  ['.qzl.qz-spin .word', 'animation:qzhideA .85s linear forwards'],
  ['.qzl.qz-spin .mark', 'animation:qzshowA .85s linear forwards'],
  ['.qzl.qz-unspin .flip', 'animation:qzspinBack .85s linear forwards'],
  ['.qzl.qz-unspin .word', 'animation:qzshowB .85s linear forwards'],
  ['.qzl.qz-unspin .mark', 'animation:qzhideB .85s linear forwards'],
].map(([s, d]) => `${s}{${d}}`).join('') +
  '@keyframes qzspin{from{transform:rotateY(0)}to{transform:rotateY(360deg)}}' +
  '@keyframes qzspinBack{from{transform:rotateY(360deg)}to{transform:rotateY(0)}}' +
  '@keyframes qzhideA{0%{opacity:1}24.9%{opacity:1}25%{opacity:0}100%{opacity:0}}' +
  '@keyframes qzshowA{0%{opacity:0}24.9%{opacity:0}25%{opacity:1}100%{opacity:1}}' +
  '@keyframes qzhideB{0%{opacity:1}74.9%{opacity:1}75%{opacity:0}100%{opacity:0}}' +
  '@keyframes qzshowB{0%{opacity:0}74.9%{opacity:0}75%{opacity:1}100%{opacity:1}}';

test('style rules and keyframes: one element at the end of the head, in order', async () => {
  const c = await openDesktop(browser, { pages: { [PAGE]: doc('<p>x</p>', '<style>p{color:red}</style>') } });
  const { page } = c;
  await page.goto(ORIGIN + PAGE);
  const r = await page.evaluate((expected) => {
    // Keyframe offsets compared one by one: "0%,24.9%" lists two offsets with one style.
    const flat = (rules) => [...rules].flatMap((r) => (r.type === CSSRule.KEYFRAMES_RULE
      ? ['@' + r.name, ...[...r.cssRules].flatMap((k) => k.keyText.split(',').map((t) => t.trim() + ' ' + k.style.cssText))]
      : [r.cssText]));
    const ref = new CSSStyleSheet();
    ref.replaceSync(expected);
    const st = document.head.lastElementChild;
    return { tag: st.tagName, styles: document.querySelectorAll('style').length,
      got: flat(st.sheet.cssRules), want: flat(ref.cssRules).map((t) => t.replace(/^from /, '0% ').replace(/^to /, '100% ')) };
  }, EXPECTED_CSS);
  assert.equal(r.tag, 'STYLE');
  assert.equal(r.styles, 2);
  assert.equal(r.got.length, 16 + 6 + 4 + 16);
  assert.deepEqual(r.got.map((t) => t.replace(/^from /, '0% ').replace(/^to /, '100% ')), r.want);
  await done(c);
});

const RED = 'background:#ff5f57';
test('window chrome: dots hide small parents, wide framed ancestors go flat, twice only', async () => {
  const dot = (w, extra = '') => `<i class="dot" style="display:block;width:${w}px;height:12px;${RED};${extra}"></i>`;
  const kids = (n) => Array.from({ length: n }, () => '<i></i>').join('');
  const body = `
<div id="a" style="border-radius:10px;width:700px"><div id="pa">${dot(12)}${kids(2)}</div></div>
<div id="b" style="box-shadow:0 0 4px #000;width:600px"><div id="pb">${dot(12)}${kids(4)}</div></div>
<div id="c" style="border-radius:10px;width:480px"><div id="pc">${dot(12)}${kids(1)}</div></div>
<div id="d" style="border-radius:10px;width:500px"><div id="pd">${dot(16)}</div></div>
<div id="e" style="border-radius:10px;width:501px"><div id="pe">${dot(10, 'display:none')}</div></div>
<div id="f" style="border-radius:10px;width:700px"><div id="pf">${dot(17)}</div></div>
<div id="g" style="border-radius:10px;width:700px"><div id="pg"><i style="display:block;width:12px;height:12px;background:#ff5f58"></i></div></div>
<div id="h" style="border-radius:10px;width:700px"><div id="ph">${dot(12)}${kids(3)}</div></div>
<div id="late1" style="border-radius:10px;width:700px"></div>
<div id="late2" style="border-radius:10px;width:700px"></div>${T0}`;
  const c = await openDesktop(browser, { pages: { [PAGE]: doc(body, '<style>body{margin:8px;padding:20px}</style>') } });
  const { page } = c;
  await page.clock.install();
  // Paused before the load, so the page starts at a known instant however slow the machine.
  await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 1000);
  await page.goto(ORIGIN + PAGE);
  const state = () => page.evaluate(() => Object.fromEntries(['a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'late1', 'late2'].map((id) => {
    const o = document.getElementById(id), p = o.firstElementChild;
    const flat = ['border-radius', 'box-shadow', 'max-width', 'width', 'margin']
      .map((k) => (o.style.getPropertyPriority(k) ? o.style.getPropertyValue(k) + '!' : '')).join(' ');
    return [id, { parentHidden: !!p && p.style.getPropertyValue('display') === 'none' && p.style.getPropertyPriority('display') === 'important', flat }];
  })));
  const FLAT = '0px! none! none! 100%! 0px!';
  const s = await state();
  assert.deepEqual(s, {
    a: { parentHidden: true, flat: FLAT },
    b: { parentHidden: false, flat: FLAT },
    c: { parentHidden: true, flat: '    ' },
    d: { parentHidden: true, flat: '    ' },
    e: { parentHidden: true, flat: FLAT },
    f: { parentHidden: false, flat: '    ' },
    g: { parentHidden: false, flat: '    ' },
    h: { parentHidden: true, flat: FLAT },
    late1: { parentHidden: false, flat: '    ' },
    late2: { parentHidden: false, flat: '    ' },
  });
  const body0 = await page.evaluate(() => ['padding', 'margin'].map((k) => document.body.style.getPropertyValue(k) + ' ' + document.body.style.getPropertyPriority(k)));
  assert.deepEqual(body0, ['0px important', '0px important']);
  const add = (id) => page.evaluate(({ id, RED }) => {
    const p = document.createElement('div');
    p.innerHTML = `<i style="display:block;width:12px;height:12px;${RED}"></i>`;
    document.getElementById(id).append(p);
  }, { id, RED });
  await add('late1');
  await page.clock.runFor(590);
  assert.deepEqual((await state()).late1, { parentHidden: false, flat: '    ' }, 'not before 600 ms');
  await page.clock.runFor(20);
  await add('late2');
  await page.clock.runFor(5000);
  const t = await state();
  assert.deepEqual(t.late1, { parentHidden: true, flat: FLAT });
  assert.deepEqual(t.late2, { parentHidden: false, flat: '    ' });
  await done(c);
});

// A word-mark image (400 × 81) served as SVG.
const SVG = '<svg xmlns="http://www.w3.org/2000/svg" width="400" height="81"><rect width="400" height="81" fill="#fff"/></svg>';
const imgRoute = [ORIGIN + '/img/', (route) => route.fulfill({ status: 200, contentType: 'image/svg+xml', body: SVG })];
const dataWide = (w, h) => `data:image/svg+xml,${encodeURIComponent(`<svg xmlns="http://www.w3.org/2000/svg" width="${w}" height="${h}"><rect width="${w}" height="${h}" fill="#fff"/></svg>`)}`;
const WORD = '/img/logo-word-white.svg';

// [markup, id of the image that becomes the flip element's word face, or null]
const LOGOS = [
  [`<header><b>a</b><img id="w" src="${WORD}" style="height:40px"><b>z</b></header>`, 'w'],
  [`<img id="w" src="${WORD}" style="position:absolute;top:139px;height:40px">`, 'w'],
  [`<img id="w" src="${WORD}" style="position:absolute;top:140px;height:40px">`, null],
  [`<img id="w" src="${WORD}" style="position:absolute;top:-30px;height:40px">`, 'w'],
  [`<img id="w" src="${WORD}" style="display:none">`, null],
  [`<footer><img id="w" src="${WORD}" style="height:40px"></footer>`, null],
  [`<div class="f"><span><img id="x" src="${WORD}" style="height:40px"></span></div><img id="w" src="${WORD}" style="height:20px">`, 'w'],
  [`<img id="p" src="/img/photo.svg" style="height:40px"><img id="w" src="${WORD}" style="height:40px">`, 'w'],
  [`<img id="w" src="${dataWide(350, 100)}" style="width:350px;height:100px">`, null],
  [`<img id="w" src="${dataWide(351, 100)}" style="width:351px;height:100px">`, 'w'],
  [`<img id="w" src="data:text/plain,logo" style="width:351px;height:100px">`, null],
];

test('logo flip: which image becomes the flip element', async () => {
  const c = await openDesktop(browser, { routes: [imgRoute], pages: Object.fromEntries(LOGOS.map(([m], i) => [`/t/logo${i}.html`, doc(m)])) });
  const { page } = c;
  for (const [i, [markup, want]] of LOGOS.entries()) {
    await page.goto(`${ORIGIN}/t/logo${i}.html`);
    await page.waitForLoadState('load');
    const r = await page.evaluate(() => {
      const q = document.querySelectorAll('.qzl');
      if (!q.length) return null;
      const f = q[0].firstElementChild;
      const [word, mark] = f.children;
      return { n: q.length, flip: f.className, kids: f.children.length, wordId: word.id, word: word.className,
        wordH: word.style.height, mark: mark.className, markH: mark.style.height, alt: mark.getAttribute('alt'),
        markSrc: mark.getAttribute('src'), prev: q[0].previousElementSibling && q[0].previousElementSibling.textContent,
        next: q[0].nextElementSibling && q[0].nextElementSibling.textContent };
    });
    if (!want) { assert.equal(r, null, markup); continue; }
    assert.equal(r.n, 1, markup);
    assert.equal(r.flip, 'flip');
    assert.equal(r.kids, 2);
    assert.equal(r.wordId, want, markup);
    assert.match(r.word, /(^| )face word$/, markup);
    assert.equal(r.mark, 'face mark');
    assert.equal(r.alt, '');
    const h = parseFloat(r.wordH);
    assert.ok(h > 0, markup);
    assert.ok(Math.abs(parseFloat(r.markH) - 0.72 * h) < 1e-9, `${markup}: mark 0.72 × ${h}`);
    assert.equal(r.markSrc, markup.includes('data:image') ? '/assets/logo-mark-white.png' : '/img/logo-mark-white.svg', markup);
    if (i === 0) assert.deepEqual([r.prev, r.next, h], ['a', 'z', 40]);
  }
  await done(c);
});

test('logo flip: retried at 800 and 2500 ms and 300 ms after each click', async () => {
  const later = (ms) => doc(`<p id="t">x</p><script>setTimeout(() => { const i = new Image(); i.src = '${WORD}'; i.style.height = '30px'; document.body.prepend(i); }, ${ms});</script>${T0}`);
  const c = await openDesktop(browser, { routes: [imgRoute], pages: { '/t/a.html': later(500), '/t/b.html': later(1000), '/t/c.html': later(3000) } });
  const { page } = c;
  await page.clock.install();
  // Paused before each load, so the page starts at a known instant however slow the machine.
  const pauseAhead = async () => page.clock.pauseAt((await page.evaluate(() => Date.now())) + 1000);
  const has = () => page.evaluate(() => !!document.querySelector('.qzl'));
  // Polled from here: the page's own frame and timer callbacks stop while the clock is paused.
  const loaded = async () => {
    for (let i = 0; i < 300; i++) {
      if (await page.evaluate(() => document.images.length === 1 && document.images[0].complete)) return;
      await new Promise((ok) => setTimeout(ok, 20));
    }
    throw new Error('the late image never loaded: ' + JSON.stringify(await page.evaluate(() => [location.pathname, Date.now() - window.__t0, document.images.length])));
  };

  await pauseAhead();
  await page.goto(ORIGIN + '/t/a.html');
  await page.clock.runFor(790);
  await loaded();
  assert.equal(await has(), false);
  await page.clock.runFor(20);
  assert.equal(await has(), true, 'at 800 ms');

  await pauseAhead();
  await page.goto(ORIGIN + '/t/b.html');
  await page.clock.runFor(2490);
  await loaded();
  assert.equal(await has(), false);
  await page.clock.runFor(20);
  assert.equal(await has(), true, 'at 2500 ms');

  await pauseAhead();
  await page.goto(ORIGIN + '/t/c.html');
  await page.clock.runFor(3100);
  await loaded();
  assert.equal(await has(), false);
  await page.click('#t');
  await page.clock.runFor(290);
  assert.equal(await has(), false);
  await page.clock.runFor(20);
  assert.equal(await has(), true, '300 ms after the click');
  await page.click('#t');
  await page.clock.runFor(400);
  assert.equal(await page.evaluate(() => document.querySelectorAll('.qzl').length), 1, 'made once');
  await done(c);
});

test('logo flip: pointer spins and unspins, click opens the maker\'s site only', async () => {
  const c = await openDesktop(browser, { routes: [imgRoute], pages: { [PAGE]: doc(`
<div id="bar" style="height:60px"><img id="w" src="${WORD}" style="height:40px"></div>
<p id="away" style="margin-top:300px">weg</p>
<script>
window.__pageClicks = 0;
document.getElementById('w').addEventListener('click', () => window.__pageClicks++);
document.getElementById('bar').addEventListener('click', () => window.__pageClicks++);
window.addEventListener('click', () => window.__pageClicks++);
</script>`) } });
  const { page } = c;
  await page.goto(ORIGIN + PAGE);
  await page.waitForSelector('.qzl');
  const cls = () => page.evaluate(() => [...document.querySelector('.qzl').classList].join(' '));
  const faces = () => page.evaluate(() => {
    document.getAnimations().forEach((a) => a.finish());
    const o = (s) => getComputedStyle(document.querySelector(s)).opacity;
    return [o('.qzl .word'), o('.qzl .mark')];
  });
  await page.evaluate(() => document.querySelector('.qzl').dispatchEvent(new PointerEvent('pointerleave')));
  assert.equal(await cls(), 'qzl', 'leaving before a spin does nothing');
  assert.deepEqual(await faces(), ['1', '0']);
  await page.hover('.qzl');
  assert.equal(await cls(), 'qzl qz-spin');
  assert.equal(await page.evaluate(() => document.querySelector('.qzl .flip').getAnimations()[0].animationName), 'qzspin');
  assert.deepEqual(await faces(), ['0', '1'], 'turned to the mark and stays there');
  await page.hover('#away');
  assert.equal(await cls(), 'qzl qz-unspin');
  assert.equal(await page.evaluate(() => document.querySelector('.qzl .flip').getAnimations()[0].animationName), 'qzspinBack');
  assert.deepEqual(await faces(), ['1', '0'], 'back to the word mark');
  await page.hover('.qzl');
  assert.equal(await cls(), 'qzl qz-spin');

  await page.click('.qzl');
  assert.deepEqual(await opened(page), [SITE]);
  assert.equal(await page.evaluate(() => window.__pageClicks), 0, 'the page\'s handlers do not run');
  await page.click('#away');
  assert.equal(await page.evaluate(() => window.__pageClicks), 1);
  assert.deepEqual(await opened(page), [SITE]);
  // A click on either face, inside the flip element, has its default action cancelled.
  const kept = await page.evaluate(() => document.querySelector('.qzl .mark')
    .dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true })));
  assert.equal(kept, false);
  assert.deepEqual(await opened(page), [SITE, SITE]);
  assert.equal(await page.evaluate(() => window.__pageClicks), 1);
  await done(c);
});

test('a page that sets __tamberCanvasApp keeps its look, but links and the relay still work', async () => {
  const c = await openDesktop(browser, { routes: [imgRoute], pages: { [PAGE]: doc(`
<span class="chip b">Webversion · 1.0</span><p id="t">in diesem Browser</p>
<img src="${WORD}" style="height:30px"><a id="o" href="https://www.bronvale.example/x">o</a>
<div style="border-radius:8px;width:700px"><i style="display:block;width:12px;height:12px;${RED}"></i></div>
<script>window.__tamberCanvasApp = true;</script>`) } });
  const { page } = c;
  await page.goto(ORIGIN + PAGE);
  await page.waitForLoadState('load');
  const r = await page.evaluate(() => ({ styles: document.querySelectorAll('style').length, chip: document.querySelector('.chip').textContent,
    t: document.getElementById('t').textContent, qzl: !!document.querySelector('.qzl'), bodyStyle: document.body.getAttribute('style') }));
  assert.deepEqual(r, { styles: 0, chip: 'Webversion · 1.0', t: 'in diesem Browser', qzl: false, bodyStyle: null });
  await page.click('#o');
  await page.evaluate(() => fetch('/api/still'));
  assert.deepEqual((await rec(page)).invokes.map((i) => [i.cmd, i.args.url]),
    [['plugin:opener|open_url', 'https://www.bronvale.example/x'], ['kv_fetch', 'https://functions.kobbelhain-platform.example/api/still']]);
  await done(c);
});

test('a document without a head: the adaptation stops there, links and relay keep working', async () => {
  const c = await openDesktop(browser, { pages: { [PAGE]: doc('<p id="t">in diesem Browser</p><a id="o" href="https://www.bronvale.example/y">o</a><script>document.head.remove();</script>') } });
  const { page } = c;
  await page.goto(ORIGIN + PAGE);
  assert.equal(c.errors.length, 1);
  c.errors.length = 0;
  assert.equal(await page.textContent('#t'), 'in diesem Browser');
  await page.click('#o');
  await page.evaluate(() => fetch('/api/z'));
  assert.deepEqual((await rec(page)).invokes.map((i) => i.cmd), ['plugin:opener|open_url', 'kv_fetch']);
  await done(c);
});

test('one medium at a time: starting one pauses the others, pausing starts nothing', async () => {
  const c = await openDesktop(browser, { pages: { [PAGE]: doc(`
<video id="v1" muted loop></video><video id="v2" muted loop></video><audio id="a1" muted loop></audio>
<script>
// One second of silence as 8 kHz 16-bit mono WAV.
const n = 8000, b = new DataView(new ArrayBuffer(44 + n * 2));
const s = (o, t) => [...t].forEach((ch, i) => b.setUint8(o + i, ch.charCodeAt(0)));
s(0, 'RIFF'); b.setUint32(4, 36 + n * 2, true); s(8, 'WAVEfmt '); b.setUint32(16, 16, true); b.setUint16(20, 1, true);
b.setUint16(22, 1, true); b.setUint32(24, 8000, true); b.setUint32(28, 16000, true); b.setUint16(32, 2, true);
b.setUint16(34, 16, true); s(36, 'data'); b.setUint32(40, n * 2, true);
const url = URL.createObjectURL(new Blob([b], { type: 'audio/wav' }));
for (const m of document.querySelectorAll('video,audio')) m.src = url;
</script>`) } });
  const { page } = c;
  await page.goto(ORIGIN + PAGE);
  const paused = () => page.evaluate(() => ['v1', 'v2', 'a1'].map((id) => document.getElementById(id).paused));
  const play = (id) => page.evaluate((id) => new Promise((ok, no) => {
    const m = document.getElementById(id);
    m.addEventListener('playing', () => ok(), { once: true });
    m.play().catch(no);
  }), id);
  await play('v1');
  assert.deepEqual(await paused(), [false, true, true]);
  await play('v2');
  assert.deepEqual(await paused(), [true, false, true]);
  await play('a1');
  assert.deepEqual(await paused(), [true, true, false]);
  await page.evaluate(() => document.getElementById('a1').pause());
  await page.waitForTimeout(100);
  assert.deepEqual(await paused(), [true, true, true]);
  await done(c);
});
