// Desktop script, link routing: outside addresses of links and window.open go to the opener,
// everything else stays with the page.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, ORIGIN } from './harness.mjs';
import { openDesktop, rec, opened, SCRIPT, OPEN_URL, KV } from './desktop-support.mjs';

let browser;
before(async () => { browser = await launch(); });
after(async () => { await browser.close(); });

const PAGE = '/t/links.html';
// A window-level listener after the script's: records what reached it and stops every real
// navigation, so a link the script leaves alone is observable and harmless.
const html = (links) => `<!doctype html><html><head><meta charset="utf-8"></head><body>
${links}
<script>
window.__seen = [];
window.addEventListener('click', (e) => {
  const a = e.target.closest && e.target.closest('a');
  window.__seen.push({ id: a && a.id, prevented: e.defaultPrevented });
  e.preventDefault();
});
</script></body></html>`;

async function done(c) {
  assert.deepEqual(c.unexpected, [], 'no request outside the fixtures');
  assert.deepEqual(c.errors, [], 'no page errors');
  await c.context.close();
}

// [href, outside address the opener gets, or null when the page keeps the link]
const LINKS = [
  ['https://www.bronvale.example/p?q=1#f', 'https://www.bronvale.example/p?q=1#f'],
  ['HTTPS://WWW.Bronvale.EXAMPLE/a b', 'https://www.bronvale.example/a%20b'],
  ['http://127.0.0.1:8080/x', 'http://127.0.0.1:8080/x'],
  ['http://localhost./x', 'http://localhost./x'],
  ['http://[::1]/', 'http://[::1]/'],
  ['https://xlocalhost/', 'https://xlocalhost/'],
  ['https://localhost.bronvale.example/', 'https://localhost.bronvale.example/'],
  ['http://localhost:3000/x', null],
  ['https://localhost/', null],
  ['http://studio.localhost/x', null],
  ['http://a.b.localhost:9/x', null],
  ['other.html', null],
  ['/top', null],
  ['#frag', null],
  ['mailto:info@bronvale.example', null],
  ['tel:+491234', null],
  ['blob:http://app.localhost/2b1f2c3d-0000-4000-8000-000000000000', null],
  ['ftp://ftp.bronvale.example/f', null],
  ['http://', null],
];

test('link clicks: outside http(s) links are cancelled and opened once; the rest is left alone', async () => {
  const links = LINKS.map(([h], i) => `<a id="l${i}" href="${h}">link ${i}</a>`).join('\n');
  const c = await openDesktop(browser, { pages: { [PAGE]: html(links) } });
  const { page } = c;
  await page.goto(ORIGIN + PAGE);
  for (const [i, [href, want]] of LINKS.entries()) {
    const before = (await opened(page)).length;
    await page.click(`#l${i}`);
    const now = await opened(page);
    const seen = await page.evaluate(() => window.__seen.pop());
    assert.equal(seen.id, `l${i}`, `${href}: the page's own listener still runs`);
    if (want) {
      assert.deepEqual(now.slice(before), [want], href);
      assert.equal(seen.prevented, true, `${href}: default cancelled`);
    } else {
      assert.equal(now.length, before, `${href}: not opened`);
      assert.equal(seen.prevented, false, `${href}: default kept`);
    }
  }
  assert.equal(page.url(), ORIGIN + PAGE);
  await done(c);
});

test('link clicks: an image inside an outside link, download links, and the href as written', async () => {
  const c = await openDesktop(browser, { pages: { [PAGE]: html(`
<a id="img" href="https://www.bronvale.example/shop"><span><img id="pic" alt="" src="data:image/gif;base64,R0lGODlhAQABAAAAACw=" width="20" height="20"></span></a>
<a id="dl" href="https://cdn.bronvale.example/clip.mp4" download="clip.mp4">download</a>
<a id="dl0" href="https://cdn.bronvale.example/clip.mp4" download>download</a>
<a id="nohref">no href</a>`) } });
  const { page } = c;
  await page.goto(ORIGIN + PAGE);
  await page.click('#pic');
  assert.deepEqual(await opened(page), ['https://www.bronvale.example/shop']);
  assert.deepEqual(await page.evaluate(() => window.__seen.pop()), { id: 'img', prevented: true });
  for (const id of ['dl', 'dl0', 'nohref']) {
    await page.click('#' + id);
    assert.deepEqual(await page.evaluate(() => window.__seen.pop()), { id, prevented: false }, id);
  }
  assert.equal((await opened(page)).length, 1);
  // A click whose target is not an element (dispatched on the document) is ignored quietly.
  await page.evaluate(() => document.dispatchEvent(new MouseEvent('click', { bubbles: true })));
  await done(c);
});

test('link clicks: the listener runs in the capture phase, before the page stops the click', async () => {
  const c = await openDesktop(browser, { pages: { [PAGE]: html(`
<div id="wrap"><a id="o" href="https://www.bronvale.example/stop"><span id="in">o</span></a></div>
<script>document.getElementById('wrap').addEventListener('click', (e) => e.stopPropagation());</script>`) } });
  const { page } = c;
  await page.goto(ORIGIN + PAGE);
  await page.click('#in');
  assert.deepEqual(await opened(page), ['https://www.bronvale.example/stop']);
  assert.deepEqual(await page.evaluate(() => window.__seen), [], 'the page stopped the click itself');
  assert.equal(page.url(), ORIGIN + PAGE);
  await done(c);
});

test('link clicks: the href attribute is resolved against the page address, not <base>', async () => {
  const c = await openDesktop(browser, { pages: { [PAGE]: html(`
<base href="https://www.bronvale.example/">
<a id="rel" href="docs.html">relative</a>`) } });
  const { page } = c;
  await page.goto(ORIGIN + PAGE);
  await page.click('#rel');
  assert.deepEqual(await opened(page), []);
  assert.deepEqual(await page.evaluate(() => window.__seen.pop()), { id: 'rel', prevented: false });
  await done(c);
});

test('window.open: outside addresses go to the opener and give null; others reach the page', async () => {
  const c = await openDesktop(browser, { pages: { '/tamber-stock/x.html': html('') } });
  const { page } = c;
  await page.goto(ORIGIN + '/tamber-stock/x.html');
  const r = await page.evaluate(() => {
    const out = [];
    const call = (...a) => {
      const v = window.open(...a);
      out.push(v === null ? null : v === window.__rec.openResult ? 'page' : 'other');
    };
    call('https://media.bronvale.example/v.mp4', '_blank', 'noopener');
    call(new URL('http://127.0.0.1/u'));
    call();
    call('');
    call('next.html', 'w', 'popup');
    call('http://localhost:5173/');
    call('mailto:a@bronvale.example');
    return out;
  });
  assert.deepEqual(r, [null, null, 'page', 'page', 'page', 'page', 'page']);
  assert.deepEqual(await opened(page), ['https://media.bronvale.example/v.mp4', 'http://127.0.0.1/u']);
  const { opens } = await rec(page);
  assert.deepEqual(opens, [
    { self: true, args: [] },
    { self: true, args: [''] },
    { self: true, args: ['next.html', 'w', 'popup'] },
    { self: true, args: ['http://localhost:5173/'] },
    { self: true, args: ['mailto:a@bronvale.example'] },
  ]);
  await done(c);
});

test('a second injection does nothing; the only globals left are the flag and the two functions', async () => {
  const c = await openDesktop(browser, { times: 2, pages: { [PAGE]: html('<a id="o" href="https://www.bronvale.example/">o</a>') } });
  const { page } = c;
  await page.goto(ORIGIN + PAGE);
  const g = await page.evaluate(() => {
    const before = new Set(window.__globalsBefore);
    return Object.getOwnPropertyNames(window).filter((n) => !before.has(n) && n !== '__globalsBefore');
  });
  assert.deepEqual(g.filter((n) => n !== '__seen').sort(), ['__tamberWin']);
  assert.equal(await page.evaluate(() => window.__tamberWin), 1);
  // A third run, at any time later, changes nothing either.
  const same = await page.evaluate((s) => {
    const f = window.fetch, o = window.open, styles = document.querySelectorAll('style').length;
    (0, eval)(s);
    return f === window.fetch && o === window.open && styles === document.querySelectorAll('style').length;
  }, SCRIPT);
  assert.equal(same, true);
  await page.click('#o');
  await page.evaluate(() => fetch('/api/once'));
  const { invokes } = await rec(page);
  assert.deepEqual(invokes.map((i) => i.cmd), [OPEN_URL, 'kv_fetch']);
  assert.equal(await page.evaluate(() => document.querySelectorAll('style').length), 1);
  await done(c);
});

test('without the bridge: an outside link is cancelled and nothing happens; relayable requests go to the page', async () => {
  const c = await openDesktop(browser, { bridge: false, pages: { [PAGE]: html('<a id="o" href="https://www.bronvale.example/">o</a>') } });
  const { page } = c;
  await page.goto(ORIGIN + PAGE);
  await page.click('#o');
  assert.deepEqual(await page.evaluate(() => window.__seen.pop()), { id: 'o', prevented: true });
  assert.equal(await page.evaluate(() => window.open('https://www.bronvale.example/')), null);
  const r = await page.evaluate(async () => (await fetch('/api/x', { method: 'POST', body: 'b' })).text());
  assert.equal(r, 'page fetch');
  const { fetches, opens } = await rec(page);
  assert.deepEqual(fetches.map((f) => f.url), ['/api/x']);
  assert.deepEqual(opens, []);
  assert.equal(page.url(), ORIGIN + PAGE);
  await done(c);
});

test('the bridge is looked up at each call: one that appears later is used', async () => {
  const c = await openDesktop(browser, { bridge: false, pages: { [PAGE]: html('<a id="o" href="https://www.bronvale.example/late">o</a>') } });
  const { page } = c;
  await page.goto(ORIGIN + PAGE);
  await page.evaluate(() => {
    window.__late = [];
    window.__TAMBER_INTERNALS__ = { invoke: (cmd, args) => {
      window.__late.push([cmd, args.url]);
      return Promise.resolve(cmd === 'kv_fetch' ? { status: 200, headers: {}, body: '' } : null);
    } };
  });
  await page.click('#o');
  await page.evaluate(() => fetch('/api/late'));
  assert.deepEqual(await page.evaluate(() => window.__late), [
    [OPEN_URL, 'https://www.bronvale.example/late'],
    ['kv_fetch', KV + '/api/late'],
  ]);
  assert.deepEqual((await rec(page)).fetches, []);
  await done(c);
});

test('a refused open is left as an unhandled rejection and changes nothing', async () => {
  const c = await openDesktop(browser, { pages: { [PAGE]: html('<a id="o" href="https://www.bronvale.example/">o</a>') } });
  const { page } = c;
  await page.goto(ORIGIN + PAGE);
  const rejected = await page.evaluate(() => new Promise((ok) => {
    window.__reply = (cmd) => (cmd === 'plugin:opener|open_url' ? Promise.reject('Not allowed') : Promise.resolve(null));
    window.addEventListener('unhandledrejection', (e) => { e.preventDefault(); ok(e.reason); });
    setTimeout(() => ok('no rejection'), 5000);
    document.getElementById('o').click();
  }));
  assert.equal(rejected, 'Not allowed');
  assert.equal(page.url(), ORIGIN + PAGE);
  await done(c);
});
