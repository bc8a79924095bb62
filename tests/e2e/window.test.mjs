// The real executable in a real window: identity, size rules, one process per profile,
// exit code, the persistent profile and a failed start.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import {
  startDisplay, makeHome, startApp, inspectPage, windowsOf, windowInfo, waitFor, x, sleep,
} from './harness.mjs';

let display;
before(async () => { display = await startDisplay(); });
after(async () => { await display?.stop(); });

async function mainWindow(app) {
  const ids = await waitFor(async () => {
    const w = await windowsOf(display.display, app.child.pid);
    return w.length ? w : null;
  }, { what: 'the window' });
  return ids;
}

async function closeWindow(id) {
  await x(display.display, 'wmctrl', ['-i', '-c', id]);
}

test('one window titled Tamber Stock, maximized, min 960x600, 1440x900 when restored', async () => {
  const home = await makeHome();
  const app = await startApp({ display: display.display, home });
  try {
    const ids = await mainWindow(app);
    assert.equal(ids.length, 1);
    const id = ids[0];
    const info = await waitFor(async () => {
      const i = await windowInfo(display.display, id);
      return i.maximized ? i : null;
    }, { what: 'a maximized window' });
    assert.equal(info.title, 'Tamber Stock');
    assert.deepEqual(info.minSize, [960, 600]);
    assert.ok(info.width > 1440 && info.height > 900, `maximized ${info.width}x${info.height}`);

    // The title stays the product name whatever the page's title is.
    const page = await inspectPage(app.port);
    // The start page carries the product name as its title; the stock page it redirects to does not.
    await waitFor(() => page.evaluate(
      'location.pathname === "/tamber-stock/index.html" && document.readyState === "complete"'),
    { what: 'the stock page loaded' });
    assert.notEqual(await page.evaluate('document.title'), 'Tamber Stock');
    assert.equal((await windowInfo(display.display, id)).title, 'Tamber Stock');
    page.close();

    await x(display.display, 'wmctrl', ['-i', '-r', id, '-b', 'remove,maximized_vert,maximized_horz']);
    const restored = await waitFor(async () => {
      const i = await windowInfo(display.display, id);
      return !i.maximized && i.width === 1440 ? i : null;
    }, { what: 'the restored size' });
    assert.equal(restored.width, 1440);
    assert.equal(restored.height, 900);

    // Smaller than the minimum is refused by the size hints.
    await x(display.display, 'xdotool', ['windowsize', id, '500', '300']);
    await sleep(500);
    const small = await windowInfo(display.display, id);
    assert.ok(small.width >= 960 && small.height >= 600, `${small.width}x${small.height}`);

    await closeWindow(id);
    const { code, signal } = await app.exited;
    assert.equal(signal, null);
    assert.equal(code, 0);
  } finally {
    await app.kill();
    await home.remove();
  }
});

test('a second start hands over to the first process and ends with 0; arguments change nothing', async () => {
  const home = await makeHome();
  const first = await startApp({ display: display.display, home });
  let second;
  try {
    const [a] = await mainWindow(first);
    second = await startApp({ display: display.display, home,
      args: ['--help', '--url=https://example.com/', 'index.html'] });
    const ended = await Promise.race([second.exited, sleep(15000).then(() => null)]);
    assert.ok(ended, 'the second start ended within 15 s');
    assert.equal(ended.signal, null);
    assert.equal(ended.code, 0, second.stderr);
    assert.deepEqual(await windowsOf(display.display, second.child.pid), []);
    assert.deepEqual(await windowsOf(display.display, first.child.pid), [a]);
    // The first one is unaffected.
    const pa = await inspectPage(first.port);
    const href = await waitFor(async () => {
      const h = await pa.evaluate('location.href');
      return h.endsWith('/tamber-stock/index.html') ? h : null;
    }, { what: 'the stock page' });
    assert.equal(href, 'tamber://localhost/tamber-stock/index.html');
    pa.close();
    assert.equal(first.child.exitCode, null);
    await closeWindow(a);
    assert.equal((await first.exited).code, 0);
  } finally {
    await first.kill();
    await second?.kill();
    await home.remove();
  }
});

test('local storage written by the page survives a restart', async () => {
  const home = await makeHome();
  try {
    for (const round of [1, 2]) {
      const app = await startApp({ display: display.display, home });
      try {
        const page = await inspectPage(app.port);
        await waitFor(() => page.evaluate('location.pathname === "/tamber-stock/index.html"'),
          { what: 'the stock page' });
        if (round === 1) {
          await page.evaluate('localStorage.setItem("e2e-persist", "kept")');
        } else {
          assert.equal(await page.evaluate('localStorage.getItem("e2e-persist")'), 'kept');
        }
        page.close();
        const [id] = await mainWindow(app);
        // Give the storage thread a moment before the window goes.
        await sleep(round === 1 ? 1500 : 0);
        await closeWindow(id);
        assert.equal((await app.exited).code, 0);
      } finally {
        await app.kill();
      }
    }
  } finally {
    await home.remove();
  }
});

test('the start page redirects to the stock page without a history entry', async () => {
  const home = await makeHome();
  const app = await startApp({ display: display.display, home });
  try {
    const page = await inspectPage(app.port);
    await waitFor(() => page.evaluate('location.pathname === "/tamber-stock/index.html"'),
      { what: 'the redirect' });
    assert.equal(await page.evaluate('location.origin'), 'tamber://localhost');
    assert.equal(await page.evaluate('history.length'), 1);
    page.close();
  } finally {
    await app.kill();
    await home.remove();
  }
});

test('without a display the start fails with the message and an abnormal end', async () => {
  const home = await makeHome();
  const app = await startApp({ display: '', home, inspect: false, extraEnv: { DISPLAY: '' } });
  const { code, signal } = await app.exited;
  assert.equal(code, null);
  assert.equal(signal, 'SIGABRT');
  assert.match(app.stderr, /^Tamber App konnte nicht gestartet werden: .+\n$/);
  assert.equal(app.stderr.split('\n').length, 2, app.stderr);
  await home.remove();
});
