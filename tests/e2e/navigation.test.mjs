// Navigations in the real window: frames navigate as the web view decides, top-level outside
// pages go to the default browser, and the context menu's items that would open a new window do
// what a click on a link does.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import {
  startDisplay, makeHome, startApp, inspectPage, mainWindowOf, waitFor, x, sleep,
} from './harness.mjs';

let display, home, app, page, windowId, server, origin;
const seen = [];

// A 1×1 image and a second of silence: media that the engine loads, so its menu has the
// items of loaded media.
const PNG = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==', 'base64');
const WAV = (() => {
  const n = 8000;
  const b = Buffer.alloc(44 + n, 128);
  b.write('RIFF', 0);
  b.writeUInt32LE(36 + n, 4);
  b.write('WAVEfmt ', 8);
  b.writeUInt32LE(16, 16);
  b.writeUInt16LE(1, 20); // PCM
  b.writeUInt16LE(1, 22); // mono
  b.writeUInt32LE(8000, 24);
  b.writeUInt32LE(8000, 28);
  b.writeUInt16LE(1, 32);
  b.writeUInt16LE(8, 34);
  b.write('data', 36);
  b.writeUInt32LE(n, 40);
  return b;
})();

before(async () => {
  // Stands in for an outside host: 127.0.0.1 is not one of the application's own.
  server = http.createServer((req, res) => {
    seen.push(req.url);
    const url = new URL(req.url, 'http://x');
    const to = url.searchParams.get('to');
    if (url.pathname === '/redirect') {
      res.writeHead(302, { location: to });
      res.end();
      return;
    }
    if (url.pathname.endsWith('.png')) {
      res.setHeader('content-type', 'image/png');
      res.end(PNG);
      return;
    }
    if (url.pathname.endsWith('.wav')) {
      res.setHeader('content-type', 'audio/wav');
      res.end(WAV);
      return;
    }
    res.setHeader('content-type', 'text/html');
    // "/link?to=..." follows a link of its own once it has loaded.
    const link = url.pathname === '/link'
      ? `<a id="l" href="${to}">next</a><script>document.getElementById('l').click()</script>` : '';
    res.end(`<!doctype html><p>frame</p><script>top.postMessage('loaded ' + location.href, '*')</script>${link}`);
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

const removeFrames = () => page.evaluate('(document.querySelectorAll("iframe").forEach((f) => f.remove()), 1)');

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
    await removeFrames();
  });
}

// A frame can load any address by itself at any moment, so however the page arranges its
// frames, a top-level navigation to an outside address must still leave the window.
const topWithFrameCases = [
  ['to the address a frame shows', (u) => `new Promise((resolve) => {
    addEventListener('message', (e) => {
      if (e.data === ${JSON.stringify('loaded ' + u)}) resolve(location.href = ${JSON.stringify(u)});
    });
    const f = document.createElement('iframe');
    f.src = ${JSON.stringify(u)};
    document.body.appendChild(f);
  })`],
  ['to the address an iframe made at once waits for', (u) => `(() => {
    const f = document.createElement('iframe');
    f.src = ${JSON.stringify(u)};
    document.body.appendChild(f);
    location.href = ${JSON.stringify(u)};
    return 1;
  })()`],
];

for (const [name, make] of topWithFrameCases) {
  test(`a top-level navigation ${name} goes to the browser once; the window keeps its page`, async () => {
    const u = `${origin}/top-framed-${seen.length}`;
    const before = (await home.opened()).length;
    await page.evaluate('(window.__keptPage = 1)');
    try {
      await page.evaluate(make(u), { awaitPromise: false });
      assert.deepEqual(await openedAfter(before, 1), [u]);
      await onStockPage();
      assert.equal(await page.evaluate('window.__keptPage'), 1, 'the window left its page');
    } finally {
      await removeFrames();
    }
  });
}

// A frame that has loaded a page of its own and then moves on by its own means.
const namedFrame = () => `(() => {
    const f = document.createElement('iframe');
    f.name = 'e2e-target';
    f.src = ${JSON.stringify(`${origin}/first`)};
    document.body.appendChild(f);
  })();`;

const frameMoveCases = [
  ['a redirect inside a frame', (next) => `(() => {
    const f = document.createElement('iframe');
    f.src = ${JSON.stringify(`${origin}/redirect?to=`)} + encodeURIComponent(${JSON.stringify(next)});
    document.body.appendChild(f);
  })()`],
  ['a link followed inside a frame', (next) => `(() => {
    const f = document.createElement('iframe');
    f.src = ${JSON.stringify(`${origin}/link?to=`)} + encodeURIComponent(${JSON.stringify(next)});
    document.body.appendChild(f);
  })()`],
  ['a new src for a frame that shows a page', (next) => `(() => {
    const f = document.createElement('iframe');
    f.src = ${JSON.stringify(`${origin}/first`)};
    document.body.appendChild(f);
    window.__afterFirst = () => { f.src = ${JSON.stringify(next)}; };
  })()`],
  ['a link with target set to the frame\'s name', (next) => `(() => {
    ${namedFrame()}
    // The link sits in a blank frame of the page, where no script of the window's runs.
    window.__afterFirst = () => {
      const menu = document.createElement('iframe');
      document.body.appendChild(menu);
      const a = menu.contentDocument.createElement('a');
      a.href = ${JSON.stringify(next)};
      a.target = 'e2e-target';
      a.textContent = 'next';
      menu.contentDocument.body.appendChild(a);
      a.click();
    };
  })()`],
  ['a form with target set to the frame\'s name', (next) => `(() => {
    ${namedFrame()}
    window.__afterFirst = () => {
      const form = document.createElement('form');
      form.method = 'post';
      form.action = ${JSON.stringify(next)};
      form.target = 'e2e-target';
      document.body.appendChild(form);
      form.submit();
      form.remove();
    };
  })()`],
];

for (const [name, make] of frameMoveCases) {
  test(`${name} loads the next page in the frame; the browser is not asked`, async () => {
    const before = (await home.opened()).length;
    const next = `${origin}/moved-${seen.length}`;
    try {
      await page.evaluate(`(() => {
        window.__frameLoads = [];
        window.__afterFirst = null;
        addEventListener('message', (e) => {
          window.__frameLoads.push(String(e.data));
          if (e.data === ${JSON.stringify(`loaded ${origin}/first`)} && window.__afterFirst) window.__afterFirst();
        });
        ${make(next)};
        return 1;
      })()`);
      await waitFor(() => page.evaluate(`window.__frameLoads.includes(${JSON.stringify('loaded ' + next)})`),
        { what: 'the frame loaded the next page', timeout: 10000 });
      assert.deepEqual(await openedAfter(before, 0), []);
      assert.equal(await page.evaluate('location.pathname'), '/tamber-stock/index.html');
    } finally {
      await removeFrames();
    }
  });
}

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

test('a left click on an app page\'s link with target _blank shows the page in the window', async () => {
  await onStockPage();
  const search = '?blank-click=1';
  const at = await placeLink(`/tamber-stock/index.html${search}`, '_blank');
  const before = (await home.opened()).length;
  await x(d(), 'xdotool', ['mousemove', '--window', windowId, String(at.x), String(at.y)]);
  await sleep(200);
  await x(d(), 'xdotool', ['click', '1']);
  await onStockPage(search);
  assert.deepEqual(await openedAfter(before, 0), []);
  await page.evaluate('(location.replace("/tamber-stock/index.html"), 1)', { awaitPromise: false });
  await onStockPage();
});

// Media on top of the page at a fixed place, once the engine has loaded it; returns its
// centre in window coordinates.
async function placeMedia(tag, src) {
  return page.evaluate(`new Promise((resolve) => {
    document.querySelectorAll('.e2e-media').forEach((e) => e.remove());
    const m = document.createElement(${JSON.stringify(tag)});
    m.className = 'e2e-media';
    m.style.cssText = 'position:fixed;left:200px;top:200px;width:240px;height:160px;z-index:2147483647';
    const done = () => {
      const r = m.getBoundingClientRect();
      resolve({ x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) });
    };
    m.addEventListener(${JSON.stringify(tag === 'img' ? 'load' : 'canplaythrough')}, done, { once: true });
    if (${JSON.stringify(tag)} === 'video') m.poster = ${JSON.stringify(`${origin}/poster.png`)};
    m.src = ${JSON.stringify(src)};
    document.body.appendChild(m);
  })`);
}

// Counted without the separators, which the keyboard skips.
const OPEN_IMAGE_IN_NEW_WINDOW = 1;
const OPEN_VIDEO_IN_NEW_WINDOW = 7;

for (const [item, tag, n, file] of [
  ['Open Image in New Window', 'img', OPEN_IMAGE_IN_NEW_WINDOW, 'preview.png'],
  ['Open Video in New Window', 'video', OPEN_VIDEO_IN_NEW_WINDOW, 'preview.wav'],
]) {
  test(`"${item}" on an outside ${tag} opens the browser once`, async () => {
    await onStockPage();
    const u = `${origin}/${seen.length}-${file}`;
    const at = await placeMedia(tag, u);
    const before = (await home.opened()).length;
    await chooseFromMenu(at, n);
    assert.deepEqual(await openedAfter(before, 1), [u]);
    await onStockPage();
    await page.evaluate('(document.querySelectorAll(".e2e-media").forEach((e) => e.remove()), 1)');
  });
}

test('"Open Image in New Window" on an image of the app shows it in the window', async () => {
  await onStockPage();
  const u = 'tamber://localhost/assets/logo-mark-white.png';
  const at = await placeMedia('img', u);
  const before = (await home.opened()).length;
  await chooseFromMenu(at, OPEN_IMAGE_IN_NEW_WINDOW);
  await waitFor(() => page.evaluate(`location.href === ${JSON.stringify(u)} && document.readyState === "complete"`),
    { what: 'the image in the window' });
  assert.deepEqual(await openedAfter(before, 0), []);
  await page.evaluate('(location.replace("/tamber-stock/index.html"), 1)', { awaitPromise: false });
  await onStockPage();
});
