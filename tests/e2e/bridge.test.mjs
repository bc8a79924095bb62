// The IPC bridge in the real window: the main window's grant, the opener's URL scope, the
// invoke key, and refusals for pages that are not of the application's own origin.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import { writeFile } from 'node:fs/promises';
import path from 'node:path';
import { startDisplay, makeHome, startApp, inspectPage, waitFor, sleep } from './harness.mjs';

let display, home, app, page;
before(async () => {
  display = await startDisplay();
  home = await makeHome();
  app = await startApp({ display: display.display, home });
  page = await inspectPage(app.port);
  await waitFor(() => page.evaluate('location.pathname === "/tamber-stock/index.html"'),
    { what: 'the stock page' });
});
after(async () => {
  page?.close();
  await app?.kill();
  await home?.remove();
  await display?.stop();
});

const call = (cmd, args) => page.evaluate(
  `window.__TAMBER_INTERNALS__.invoke(${JSON.stringify(cmd)}, ${JSON.stringify(args ?? {})})
     .then(v => ({ ok: v }), e => ({ err: e }))`);

test('granted window and app queries answer', async () => {
  const size = await call('plugin:window|inner_size');
  assert.ok(size.ok.width > 0 && size.ok.height > 0, JSON.stringify(size));
  assert.deepEqual(await call('plugin:window|title'), { ok: 'Tamber Stock' });
  assert.deepEqual(await call('plugin:window|is_maximized'), { ok: true });
  assert.equal(typeof (await call('plugin:window|scale_factor')).ok, 'number');
  assert.deepEqual(await call('plugin:app|name'), { ok: 'Tamber Stock' });
  assert.deepEqual(await call('plugin:app|version'), { ok: '1.0.0' });
  assert.deepEqual(await call('plugin:app|identifier'), { ok: 'studio.bronvale.tamberstock' });
});

test('commands outside the grant are refused by the ACL', async () => {
  for (const cmd of ['plugin:window|close', 'plugin:window|set_title', 'plugin:opener|open_path',
    'plugin:app|exit', 'plugin:webview|create_webview_window']) {
    assert.deepEqual(await call(cmd, { path: '/tmp', title: 'x' }),
      { err: `Command ${cmd} not allowed by ACL` });
  }
  assert.deepEqual(await call('plugin:tray|new'), { err: 'plugin tray not found' });
  // The window kept its title.
  assert.deepEqual(await call('plugin:window|title'), { ok: 'Tamber Stock' });
});

test('open_url hands http and https to the default handler; other addresses are refused', async () => {
  assert.deepEqual(await call('plugin:opener|open_url', { url: 'https://example.com/a?b=1' }),
    { ok: null });
  await waitFor(async () => (await home.opened()).includes('https://example.com/a?b=1'),
    { what: 'the recorded open' });
  for (const url of ['ftp://example.com/f', 'file:///etc/passwd', 'HTTPS://example.com/']) {
    assert.deepEqual(await call('plugin:opener|open_url', { url }),
      { err: `Not allowed to open url ${url}` });
  }
  assert.deepEqual(await call('plugin:opener|open_url', { url: 'https://example.com/', with: 'firefox' }),
    { err: 'Not allowed to open url https://example.com/ with firefox' });
  await sleep(300);
  assert.deepEqual(await home.opened(), ['https://example.com/a?b=1']);
});

test('reveal_item_in_dir is granted', async () => {
  const file = path.join(home.dir, 'clip.mp4');
  await writeFile(file, 'x');
  assert.deepEqual(await call('plugin:opener|reveal_item_in_dir', { path: file }), { ok: null });
});

test('kv_fetch reaches the command handler; unknown application commands are not found', async () => {
  const r = await call('kv_fetch', {});
  assert.match(r.err, /^invalid args `url` for command `kv_fetch`/);
  assert.deepEqual(await call('KV_FETCH', {}), { err: 'command KV_FETCH not found' });
});

test('a call without the invoke key is refused', async () => {
  const r = await page.evaluate(`fetch('ipc://localhost/plugin%3Aapp%7Cname', { method: 'POST',
      headers: { 'Content-Type': 'application/json' }, body: '{}' })
    .then(async (res) => ({ status: res.status, body: await res.text() }))`);
  assert.equal(r.status, 400);
  assert.equal(JSON.parse(r.body), 'invalid invoke key');
});

test('a page on localhost that is not the content origin is refused every command', async () => {
  const server = http.createServer((req, res) => {
    res.writeHead(200, { 'Content-Type': 'text/html' });
    res.end('<!doctype html><title>remote</title><p>remote page</p>');
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const url = `http://localhost:${server.address().port}/page`;
  try {
    await page.evaluate(`(location.href = ${JSON.stringify(url)}, 1)`, { awaitPromise: false });
    await waitFor(async () => (await page.evaluate('location.href')) === url,
      { what: 'the localhost page' });
    for (const cmd of ['kv_fetch', 'plugin:window|inner_size', 'plugin:opener|open_url']) {
      assert.deepEqual(await call(cmd, { url: 'https://example.com/' }),
        { err: `Command ${cmd} not allowed by ACL` });
    }
  } finally {
    await page.evaluate('(location.href = "tamber://localhost/index.html", 1)',
      { awaitPromise: false }).catch(() => {});
    server.close();
  }
});
