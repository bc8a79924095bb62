// Navigations in the real window: frames load where the page puts them, top-level outside
// pages go to the default browser, and the context menu's link items do what a click does.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import {
  startDisplay, makeHome, startApp, inspectPage, mainWindowOf, waitFor, x, sleep,
} from './harness.mjs';

let display, home, app, page, windowId, server, origin;
const seen = [];

before(async () => {
  // Stands in for an outside host: 127.0.0.1 is not one of the application's own.
  server = http.createServer((req, res) => {
    seen.push(req.url);
    res.setHeader('content-type', 'text/html');
    res.end(`<!doctype html><p>frame</p><script>top.postMessage('loaded ' + location.href, '*')</script>`);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  origin = `http://127.0.0.1:${server.address().port}`;
  display = await startDisplay();
  home = await makeHome();
  app = await startApp({ display: display.display, home });
  page = await inspectPage(app.port);
  await onStockPage();
  windowId = await mainWindowOf(display.display, app.child.pid);
});
after(async () => {
  server?.close();
  page?.close();
  await app?.kill();
  await Promise.all([home?.remove(), display?.stop()]);
});

async function onStockPage(search = '') {
  await waitFor(() => page.evaluate(
    `location.pathname === "/tamber-stock/index.html" && location.search === ${JSON.stringify(search)}` +
    ' && document.readyState === "complete"'), { what: `the stock page${search}` });
}

// The handler's new entries once `count` have arrived and a moment has passed for extras.
async function openedAfter(before, count) {
  if (count) {
    await waitFor(async () => (await home.opened()).length >= before + count, { what: `${count} opens` });
  }
  await sleep(700);
  return (await home.opened()).slice(before);
}

const frameCases = [
  ['an iframe made with its address', (u) => `(() => {
    const f = document.createElement('iframe');
    f.src = ${JSON.stringify(u)};
    document.body.appendChild(f);
  })()`],
  ['a blank iframe given an address later', (u) => `(() => {
    const f = document.createElement('iframe');
    document.body.appendChild(f);
    setTimeout(() => { f.src = ${JSON.stringify(u)}; }, 50);
  })()`],
  ['an iframe inside a blank one', (u) => `(() => {
    const outer = document.createElement('iframe');
    document.body.appendChild(outer);
    const f = outer.contentDocument.createElement('iframe');
    f.src = ${JSON.stringify(u)};
    outer.contentDocument.body.appendChild(f);
  })()`],
  ['an iframe in markup', (u) => `(() => {
    const d = document.createElement('div');
    d.innerHTML = '<iframe src="${u}"></iframe>';
    document.body.appendChild(d);
  })()`],
];

for (const [name, make] of frameCases) {
  test(`${name} loads an outside page in the frame; the browser is not asked`, async () => {
    const before = (await home.opened()).length;
    const u = `${origin}/frame-${seen.length}`;
    await page.evaluate(`(() => {
      window.__frameLoads = [];
      addEventListener('message', (e) => window.__frameLoads.push(String(e.data)));
      ${make(u)};
      return 1;
    })()`);
    await waitFor(() => page.evaluate(`window.__frameLoads.includes(${JSON.stringify('loaded ' + u)})`),
      { what: 'the frame loaded', timeout: 10000 });
    assert.ok(seen.includes(new URL(u).pathname));
    assert.deepEqual(await openedAfter(before, 0), []);
    assert.equal(await page.evaluate('location.pathname'), '/tamber-stock/index.html');
    await page.evaluate('(document.querySelectorAll("iframe").forEach((f) => f.remove()), 1)');
  });
}

test('a top-level navigation to the address a frame shows goes to the browser once', async () => {
  const u = `${origin}/shown`;
  await page.evaluate(`(() => {
    window.__frameLoads = [];
    addEventListener('message', (e) => window.__frameLoads.push(String(e.data)));
    const f = document.createElement('iframe');
    f.src = ${JSON.stringify(u)};
    document.body.appendChild(f);
    return 1;
  })()`);
  await waitFor(() => page.evaluate(`window.__frameLoads.includes(${JSON.stringify('loaded ' + u)})`),
    { what: 'the frame loaded', timeout: 10000 });
  const before = (await home.opened()).length;
  await page.evaluate(`(location.href = ${JSON.stringify(u)}, 1)`, { awaitPromise: false });
  assert.deepEqual(await openedAfter(before, 1), [u]);
  assert.deepEqual(seen.filter((p) => p === '/shown'), ['/shown']);
  await onStockPage();
  await page.evaluate('(document.querySelectorAll("iframe").forEach((f) => f.remove()), 1)');
});

test('a top-level outside navigation goes to the browser once and is not loaded', async () => {
  const before = (await home.opened()).length;
  const u = `${origin}/top`;
  await page.evaluate(`(location.href = ${JSON.stringify(u)}, 1)`, { awaitPromise: false });
  assert.deepEqual(await openedAfter(before, 1), [u]);
  assert.ok(!seen.includes('/top'), 'the window requested the outside page itself');
  await onStockPage();
});

// ---- context menu -----------------------------------------------------------------------

// A link on top of the page at a fixed place; returns its centre in window coordinates.
async function placeLink(href, target) {
  return page.evaluate(`(() => {
    document.querySelectorAll('.e2e-link').forEach((e) => e.remove());
    const a = document.createElement('a');
    a.className = 'e2e-link';
    a.href = ${JSON.stringify(href)};
    // As the result cards' author links have it.
    ${target ? `a.target = ${JSON.stringify(target)}; a.rel = 'noopener noreferrer';` : ''}
    a.textContent = 'context link';
    a.style.cssText = 'position:fixed;left:200px;top:200px;z-index:2147483647;font-size:32px;' +
      'padding:10px;background:#fff;color:#000';
    document.body.appendChild(a);
    const r = a.getBoundingClientRect();
    return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) };
  })()`);
}

const d = () => display.display;

// Right-clicks at a point of the page and picks the menu's item number `n` (1-based) with
// the keyboard.
async function chooseFromMenu(at, n) {
  await x(d(), 'xdotool', ['mousemove', '--window', windowId, String(at.x), String(at.y)]);
  await sleep(200);
  await x(d(), 'xdotool', ['click', '3']);
  await sleep(700);
  for (let i = 0; i < n; i++) {
    await x(d(), 'xdotool', ['key', 'Down']);
    await sleep(80);
  }
  await x(d(), 'xdotool', ['key', 'Return']);
}

const OPEN_LINK = 1;
const OPEN_IN_NEW_WINDOW = 2;
const COPY_LINK_ADDRESS = 4;

const outsideCases = [
  ['Open Link', OPEN_LINK, null],
  ['Open Link', OPEN_LINK, '_blank'],
  ['Open Link in New Window', OPEN_IN_NEW_WINDOW, null],
  ['Open Link in New Window', OPEN_IN_NEW_WINDOW, '_blank'],
];

for (const [item, n, target] of outsideCases) {
  test(`"${item}" on an outside link${target ? ' with target ' + target : ''} opens the browser once`,
    async () => {
      await onStockPage();
      const u = `https://example.com/ctx-${n}-${target ?? 'self'}`;
      const at = await placeLink(u, target);
      const before = (await home.opened()).length;
      await chooseFromMenu(at, n);
      assert.deepEqual(await openedAfter(before, 1), [u]);
      await onStockPage();
    });
}

for (const [item, n, target] of [['Open Link', OPEN_LINK, null],
  ['Open Link', OPEN_LINK, '_blank'], ['Open Link in New Window', OPEN_IN_NEW_WINDOW, null]]) {
  test(`"${item}" on an app page's link${target ? ' with target ' + target : ''} stays in the window`,
    async () => {
      await onStockPage();
      const search = `?ctx=${n}${target ?? ''}`;
      const at = await placeLink(`/tamber-stock/index.html${search}`, target);
      const before = (await home.opened()).length;
      await chooseFromMenu(at, n);
      await onStockPage(search);
      assert.deepEqual(await openedAfter(before, 0), []);
      await page.evaluate('(location.replace("/tamber-stock/index.html"), 1)', { awaitPromise: false });
      await onStockPage();
    });
}

test('"Copy Link Address" is the engine\'s own and copies the address', async () => {
  await onStockPage();
  const u = 'https://example.com/ctx-copy';
  const at = await placeLink(u);
  const before = (await home.opened()).length;
  await chooseFromMenu(at, COPY_LINK_ADDRESS);
  await sleep(300);
  await page.evaluate(`(() => {
    const i = document.createElement('input');
    i.id = 'e2e-paste';
    i.style.cssText = 'position:fixed;left:10px;top:10px;z-index:2147483647';
    document.body.appendChild(i);
    i.focus();
    return 1;
  })()`);
  await x(d(), 'xdotool', ['key', 'ctrl+v']);
  await waitFor(() => page.evaluate(`document.getElementById('e2e-paste').value === ${JSON.stringify(u)}`),
    { what: 'the pasted address', timeout: 5000 });
  assert.deepEqual(await openedAfter(before, 0), []);
});
