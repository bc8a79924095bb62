// The stock page's two effects: the zoom indicator and the particles round the main button.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, openStock, openContext, entry, store, ORIGIN, finish } from './harness.mjs';

let browser;
before(async () => { browser = await launch(); });
after(async () => { await browser.close(); });

// outerWidth under the test's control: window.__ow (CSS pixels), else the inner width.
const fakeOuter = () => {
  Object.defineProperty(window, 'outerWidth', { configurable: true, get: () => window.__ow ?? window.innerWidth });
};
const hud = (page) => page.evaluate(() => {
  const h = document.querySelectorAll('.qz-zoomhud');
  if (!h.length) return null;
  return { n: h.length, id: h[0].id, live: h[0].getAttribute('aria-live'), on: h[0].classList.contains('on'),
    kids: [...h[0].children].map((e) => e.tagName), span: h[0].querySelector('span').textContent,
    small: h[0].querySelector('small').textContent, last: document.body.lastElementChild === h[0] };
});
// Sets the ratio outer/inner to pct percent and fires a resize.
const zoomTo = (page, pct) => page.evaluate((pct) => { window.__ow = window.innerWidth * pct / 100; window.dispatchEvent(new Event('resize')); }, pct);

test('zoom indicator: made on a wide window with a fine pointer, once', async () => {
  const c = await openStock(browser, { init: fakeOuter });
  assert.deepEqual(await hud(c.page), { n: 1, id: 'qz-zoomhud', live: 'polite', on: false, kids: ['I', 'SPAN', 'SMALL'], span: '', small: '', last: true });
  const look = await c.page.evaluate(() => { const s = getComputedStyle(document.querySelector('.qz-zoomhud'));
    return [s.position, s.zIndex, s.top, s.right, s.opacity, s.pointerEvents, s.borderRadius]; });
  assert.deepEqual(look, ['fixed', '100000', '14px', '16px', '0', 'none', '999px']);
  await c.page.addScriptTag({ url: ORIGIN + '/assets/qz-zoomhud.js' });
  assert.equal((await hud(c.page)).n, 1, 'a second load makes no second indicator');
  assert.equal(await c.page.evaluate(() => document.querySelectorAll('style').length), 2);
  await finish(c);
});

test('zoom indicator: look, shown state, dot, word, none in print', async () => {
  const c = await openStock(browser, { init: fakeOuter });
  const look = (sel, props) => c.page.evaluate(([sel, props]) => {
    const cs = getComputedStyle(document.querySelector(sel));
    return Object.fromEntries(props.map((p) => [p, cs.getPropertyValue(p)]));
  }, [sel, props]);
  const want = {
    display: 'flex', 'align-items': 'center', gap: '8px', padding: '7px 12px 7px 10px', 'background-color': 'rgba(24, 24, 24, 0.78)',
    'backdrop-filter': 'saturate(1.8) blur(16px)', border: '1px solid rgba(255, 255, 255, 0.12)', color: 'rgb(255, 255, 255)',
    'font-family': 'Benzin, "Helvetica Neue", Helvetica, Arial, sans-serif', 'font-size': '11px', 'letter-spacing': '0.88px',
    'line-height': '13.2px', transform: 'matrix(1, 0, 0, 1, 0, -6)',
    transition: 'opacity 0.3s cubic-bezier(0.22, 0.61, 0.36, 1), transform 0.3s cubic-bezier(0.22, 0.61, 0.36, 1)',
  };
  assert.deepEqual(await look('.qz-zoomhud', Object.keys(want)), want);
  assert.deepEqual(await look('.qz-zoomhud i', ['display', 'width', 'height', 'border-radius', 'background-color']),
    { display: 'block', width: '6px', height: '6px', 'border-radius': '50%', 'background-color': 'rgb(133, 103, 171)' });
  assert.deepEqual(await look('.qz-zoomhud small', ['font-family', 'font-size', 'letter-spacing', 'color', 'text-transform']),
    { 'font-family': '-apple-system, BlinkMacSystemFont, "Helvetica Neue", Arial, sans-serif', 'font-size': '10px',
      'letter-spacing': '0.2px', color: 'rgba(255, 255, 255, 0.55)', 'text-transform': 'none' });
  await zoomTo(c.page, 125);
  // The transition settles; a loaded machine may take longer than its nominal time.
  await c.page.waitForFunction(() => (({ opacity, transform }) => opacity === '1' && transform === 'none')(getComputedStyle(document.querySelector('.qz-zoomhud'))), null, { timeout: 5000 }).catch(() => {});
  assert.deepEqual(await look('.qz-zoomhud', ['opacity', 'transform']), { opacity: '1', transform: 'none' });
  await c.page.emulateMedia({ media: 'print' });
  assert.equal((await look('.qz-zoomhud', ['display'])).display, 'none');
  await finish(c);
});

test('zoom indicator: never on a window of 900px or less, nor without a fine pointer', async () => {
  let c = await openStock(browser, { viewport: { width: 900, height: 800 } });
  assert.equal(await hud(c.page), null);
  await c.page.setViewportSize({ width: 1400, height: 800 });
  await c.page.evaluate(() => window.dispatchEvent(new Event('resize')));
  assert.equal(await hud(c.page), null, 'not made later when the window grows');
  await finish(c);
  const coarse = () => {
    const mm = window.matchMedia.bind(window);
    window.matchMedia = (q) => (q.replace(/\s/g, '') === '(pointer:fine)' ? { matches: false, media: q, addEventListener() {} } : mm(q));
  };
  c = await openStock(browser, { init: coarse });
  assert.equal(await hud(c.page), null);
  await finish(c);
  c = await openStock(browser, { viewport: { width: 901, height: 800 } });
  assert.equal((await hud(c.page)).n, 1);
  await finish(c);
});

test('zoom indicator: levels snap to the list; unchanged levels show nothing; fades after 1.8 s', async () => {
  const c = await openStock(browser, { init: fakeOuter });
  await zoomTo(c.page, 102);
  assert.equal((await hud(c.page)).on, false, '102 snaps to 100: nothing shown');
  await zoomTo(c.page, 105);
  assert.equal((await hud(c.page)).on, false, 'a tie with 100 keeps 100');
  await zoomTo(c.page, 95);
  assert.equal((await hud(c.page)).on, false, 'a tie with 100 keeps 100 (below)');
  await zoomTo(c.page, 110);
  let h = await hud(c.page);
  assert.deepEqual([h.on, h.span, h.small], [true, '110 %', 'größer']);
  await zoomTo(c.page, 100);
  h = await hud(c.page);
  assert.deepEqual([h.on, h.span, h.small], [true, '100 %', 'Standard']);
  const snaps = [];
  for (const [pct, want] of [[28.9, 25], [29.1, 33], [41.5, 33], [41.6, 50], [65, 63], [66, 67], [71, 67], [88, 90], [112.5, 110], [113, 115],
    [120, 115], [137.5, 125], [300, 300], [450, 400], [900, 500], [10, 25]]) {
    await zoomTo(c.page, 100);
    await zoomTo(c.page, pct);
    snaps.push([pct, (await hud(c.page)).span]);
    assert.equal(snaps.at(-1)[1], want + ' %', `ratio ${pct}`);
  }
  assert.equal((await hud(c.page)).small, 'kleiner');
  await c.page.waitForTimeout(1000);
  await zoomTo(c.page, 125);
  await c.page.waitForTimeout(1200);
  assert.equal((await hud(c.page)).on, true, 'the hide is put off by every change');
  // The fade is due 1.8 s after the last change; a busy machine may fire the timer late.
  await c.page.waitForFunction(() => !document.querySelector('.qz-zoomhud').classList.contains('on'),
    null, { timeout: 2000 });
  await finish(c);
});

test('zoom indicator: keeps its size on a page that zooms its root', async () => {
  const c = await openContext(browser);
  await c.page.route(ORIGIN + '/zoomed.html', (r) => r.fulfill({ contentType: 'text/html',
    body: '<!doctype html><html style="zoom:2"><head></head><body><p>x</p><script src="/assets/qz-zoomhud.js"></script></body></html>' }));
  await c.page.goto(ORIGIN + '/zoomed.html');
  assert.equal(await c.page.evaluate(() => document.querySelector('.qz-zoomhud').style.zoom), '0.5');
  assert.deepEqual(c.unexpected, []);
  await c.context.close();
});

test('zoom indicator: a script in the head sets up on DOMContentLoaded', async () => {
  const c = await openContext(browser);
  await c.page.route(ORIGIN + '/head.html', (r) => r.fulfill({ contentType: 'text/html',
    body: '<!doctype html><html><head><script src="/assets/qz-zoomhud.js"></script></head><body><p>x</p><main></main></body></html>' }));
  await c.page.goto(ORIGIN + '/head.html');
  assert.deepEqual(await c.page.evaluate(() => [document.querySelectorAll('.qz-zoomhud').length, document.body.lastElementChild.id]),
    [1, 'qz-zoomhud']);
  assert.deepEqual(c.unexpected, []);
  await c.context.close();
});

const PX = entry('pexels', 'pexels-key-0001', 'Pexels', 'px1');
// Number of painted pixels of the particle canvas.
const painted = (page) => page.evaluate(() => {
  const cv = document.querySelector('.magic > canvas');
  const d = cv.getContext('2d').getImageData(0, 0, cv.width, cv.height).data;
  let n = 0;
  for (let i = 3; i < d.length; i += 4) if (d[i]) n++;
  return n;
});
const frames = (page, n) => page.evaluate((n) => new Promise((ok) => { const f = () => (n-- > 0 ? requestAnimationFrame(f) : ok()); f(); }), n);

test('particles: a canvas behind the main button, drawn, with bursts on clicks', async () => {
  const c = await openStock(browser, { storage: store([PX]) });
  const g = await c.page.evaluate(() => {
    const cv = document.querySelector('.magic > canvas'), w = cv.parentElement.getBoundingClientRect(), r = cv.getBoundingClientRect();
    const s = getComputedStyle(cv);
    return { first: cv.parentElement.firstElementChild === cv, n: document.querySelectorAll('canvas').length,
      box: [r.left - w.left, r.top - w.top, r.width - w.width, r.height - w.height], pe: s.pointerEvents, z: s.zIndex,
      buf: [cv.width, cv.height, Math.round(r.width * Math.min(devicePixelRatio || 1, 2)), Math.round(r.height * Math.min(devicePixelRatio || 1, 2))] };
  });
  assert.deepEqual(g.box, [-30, -40, 60, 80]);
  assert.deepEqual([g.first, g.n, g.pe, g.z], [true, 1, 'none', '-1']);
  assert.equal(g.buf[0], g.buf[2]);
  assert.equal(g.buf[1], g.buf[3]);
  await frames(c.page, 120);
  assert.ok(await painted(c.page) > 0, 'ambient sparks rise');
  // Ambient sparks alone paint thousands of pixels, so bursts are counted as circles drawn
  // round the canvas centre in the frame after the clicks.
  await c.page.evaluate(() => {
    const arc = CanvasRenderingContext2D.prototype.arc;
    window.__arcs = [];
    CanvasRenderingContext2D.prototype.arc = function (x, y, r, ...rest) { window.__arcs.push([x, y, r]); return arc.call(this, x, y, r, ...rest); };
  });
  const afterClicks = (n, disabled = false) => c.page.evaluate(([n, disabled]) => new Promise((ok) => {
    const go = document.getElementById('go');
    go.disabled = disabled;
    requestAnimationFrame(() => {
      for (let i = 0; i < n; i++) go.click();
      window.__arcs = [];
      requestAnimationFrame(() => {
        const cv = document.querySelector('.magic > canvas'), r = cv.getBoundingClientRect();
        const a = window.__arcs;
        go.disabled = false;
        ok({ all: a.length, centre: a.filter(([x, y, rad]) => Math.hypot(x - r.width / 2, y - r.height / 2) < 8 && rad >= 1 && rad < 2.8).length });
      });
    });
  }), [n, disabled]);
  const none = await afterClicks(0);
  assert.ok(none.all <= 26 && none.centre < 40, JSON.stringify(none));
  const one = await afterClicks(1);
  assert.ok(one.centre >= 40 && one.centre < 40 + 26, `one click: ${JSON.stringify(one)}`);
  const three = await afterClicks(3);
  assert.ok(three.centre >= 120, `40 sparks per click, beyond the cap of 26: ${JSON.stringify(three)}`);
  await frames(c.page, 120);
  const off = await afterClicks(2, true);
  assert.ok(off.centre < 40, `a disabled button makes no burst: ${JSON.stringify(off)}`);
  await finish(c);
});

test('particles: ambient sparks spawn with probability 0.3, or 0.12 while the button is disabled', async () => {
  // Math.random answers window.__r when set: 0.2 spawns only when enabled, 0.1 in both states.
  const init = () => { const rnd = Math.random; Math.random = () => (window.__r ?? rnd()); };
  const c = await openStock(browser, { storage: store([PX]), init });
  const arcsIn = (r, disabled, n) => c.page.evaluate(([r, disabled, n]) => new Promise((ok) => {
    const arc = CanvasRenderingContext2D.prototype.arc;
    let k = 0;
    CanvasRenderingContext2D.prototype.arc = function (...a) { k++; return arc.apply(this, a); };
    document.getElementById('go').disabled = disabled;
    window.__r = r;
    const f = () => {
      if (n-- > 0) return requestAnimationFrame(f);
      CanvasRenderingContext2D.prototype.arc = arc;
      ok(k);
    };
    requestAnimationFrame(f);
  }), [r, disabled, n]);
  // let the sparks made so far die: with 0.5 nothing spawns, and life lasts at most 1 / 0.006 frames
  await arcsIn(0.5, false, 200);
  assert.equal(await arcsIn(0.5, false, 5), 0);
  assert.equal(await arcsIn(0.2, true, 10), 0, '0.2 is above the disabled rate');
  assert.ok(await arcsIn(0.1, true, 10) > 0, 'disabled: sparks keep rising at the lower rate');
  await arcsIn(0.5, false, 150);
  assert.ok(await arcsIn(0.2, false, 10) > 0, 'enabled: 0.2 is below the rate');
  await finish(c);
});

test('particles: burst and ambient sparks start, move, sink and fade as laid down', async () => {
  const init = () => { const rnd = Math.random; Math.random = () => (window.__r ?? rnd()); };
  const c = await openStock(browser, { storage: store([PX]), init });
  // Records the circles of the next n frames (a frame begins with clearRect).
  const record = (n, r, click = false) => c.page.evaluate(([n, r, click]) => new Promise((ok) => {
    const P = CanvasRenderingContext2D.prototype, arc = P.arc, clear = P.clearRect;
    const out = [];
    P.clearRect = function (...a) { out.push([]); return clear.apply(this, a); };
    P.arc = function (x, y, rad, ...a) {
      out.at(-1).push([x, y, rad, this.globalAlpha, this.fillStyle, this.shadowColor, this.shadowBlur]);
      return arc.call(this, x, y, rad, ...a);
    };
    window.__r = r;
    if (click) document.getElementById('go').click();
    const f = () => {
      if (out.length < n + 1) return requestAnimationFrame(f);
      P.arc = arc; P.clearRect = clear;
      const cv = document.querySelector('.magic > canvas').getBoundingClientRect();
      ok({ frames: out.slice(0, n), W: cv.width, H: cv.height });
    };
    requestAnimationFrame(f);
  }), [n, r, click]);
  const near = (a, b) => Math.abs(a - b) < 1e-9;
  await record(200, 0.5); // nothing spawns at 0.5; the sparks made so far die
  // burst at 0.5: angle π, speed 3.25, decay 0.028, radius 1.9 (a larger spark that sinks back)
  const b = await record(2, 0.5, true);
  assert.equal(b.frames[0].length, 40);
  const [x1, y1, r1, a1, fill, glow, blur] = b.frames[0][0];
  assert.ok(near(x1, b.W / 2 - 3.25) && near(y1, b.H / 2 - 1 + Math.sin(Math.PI) * 3.25) && near(r1, 1.9), JSON.stringify(b.frames[0][0]));
  assert.ok(near(a1, (1 - 0.028) * 0.9));
  assert.deepEqual([fill, glow, blur], ['#b48af7', '#b48af7', 6]);
  const [x2, y2, , a2] = b.frames[1][0];
  assert.ok(near(x2, b.W / 2 - 6.5) && near(y2, y1 - 1 + 0.03) && near(a2, (1 - 0.056) * 0.9), JSON.stringify(b.frames[1][0]));
  await record(40, 0.5); // the burst dies within 1 / 0.028 frames
  assert.deepEqual((await record(1, 0.5)).frames[0], []);
  // ambient at 0.2: x = 30 + 0.2 (W - 60), y = H - 44, vx = -0.075, vy = -0.36, radius 0.84 (no sinking), decay 0.008
  const a = await record(2, 0.2);
  const [ax, ay, ar, aa, af] = a.frames[0].at(-1);
  assert.ok(near(ax, 30 + 0.2 * (a.W - 60) - 0.075) && near(ay, a.H - 44 - 0.36) && near(ar, 0.84) && near(aa, 0.992 * 0.9),
    JSON.stringify(a.frames[0]));
  assert.equal(af, '#d4b5fe');
  // sparks are walked from the last to the first: the one from the first frame is drawn last
  assert.equal(a.frames[0].length, 1);
  const [bx, by] = a.frames[1].at(-1);
  assert.ok(near(bx, ax - 0.075) && near(by, ay - 0.36), 'small sparks keep their speed');
  await finish(c);
});

test('particles: the pixel ratio is capped at 2 and kept from the start', async () => {
  const c = await openStock(browser, { storage: store([PX]), contextOptions: { deviceScaleFactor: 3 } });
  const buf = () => c.page.evaluate(() => {
    const cv = document.querySelector('.magic > canvas'), r = cv.getBoundingClientRect();
    return [cv.width, cv.height, Math.round(r.width * 2), Math.round(r.height * 2)];
  });
  let b = await buf();
  assert.deepEqual(b.slice(0, 2), b.slice(2));
  await c.page.evaluate(() => {
    Object.defineProperty(window, 'devicePixelRatio', { configurable: true, get: () => 1 });
    window.dispatchEvent(new Event('resize'));
  });
  b = await buf();
  assert.deepEqual(b.slice(0, 2), b.slice(2), 'a later ratio change keeps the ratio taken at the start');
  await finish(c);
});

test('particles: reduced motion leaves the canvas empty, also on clicks', async () => {
  const c = await openStock(browser, { storage: store([PX]), contextOptions: { reducedMotion: 'reduce' } });
  assert.equal(await c.page.locator('.magic > canvas').count(), 1);
  await c.page.locator('#go').click();
  await c.page.locator('#go').click();
  await frames(c.page, 60);
  assert.equal(await painted(c.page), 0);
  await finish(c);
});
