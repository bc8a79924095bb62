// Downloads in the real window: no file is replaced, and the shell's own download panel
// shows each one. The panel is found through the window's accessibility tree (AT-SPI on a
// session bus of the test's own), and its look and place through the window's pixels.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { createServer } from 'node:http';
import { lstat, mkdir, readFile, readdir, readlink, rename, rm, stat, symlink, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import { promisify } from 'node:util';
import {
  startDisplay, makeHome, startApp, inspectPage, mainWindowOf, waitFor, x, sleep,
  startSessionBus, a11yTree, clientArea,
} from './harness.mjs';

const run = promisify(execFile);
let display, bus, home, app, page, windowId, downloads, server;
// Answers that are held back until the test lets them finish, by name.
const holds = new Map();

// Downloads from the network, as a frame of the page meets an attachment: "/file/<name>"
// answers at once, "/big/<name>" with a megabyte, "/hold/<name>" sends a part and the rest
// once the test lets it.
async function startServer() {
  const srv = createServer((req, res) => {
    const [, kind, name] = decodeURIComponent(req.url).split('/');
    const body = kind === 'file' ? Buffer.from(fromNetwork(name)) : Buffer.alloc(kind === 'big' ? 1_000_000 : 200_000, 9);
    res.writeHead(200, { 'Content-Type': 'video/mp4', 'Content-Length': body.length,
      'Content-Disposition': `attachment; filename="${name}"` });
    if (kind !== 'hold') return res.end(body);
    // Enough for the engine to look at before it starts the download.
    res.write(body.subarray(0, 100_000));
    holds.get(name)?.resolve(() => res.end(body.subarray(100_000)));
  });
  await new Promise((r) => srv.listen(0, '127.0.0.1', r));
  return srv;
}

before(async () => {
  server = await startServer();
  display = await startDisplay();
  home = await makeHome();
  bus = await startSessionBus(home, display.display);
  downloads = home.env.XDG_DOWNLOAD_DIR;
  app = await startApp({ display: display.display, home,
    extraEnv: { DBUS_SESSION_BUS_ADDRESS: bus.address, NO_AT_BRIDGE: '0' } });
  page = await inspectPage(app.port);
  await waitFor(() => page.evaluate('location.pathname === "/tamber-stock/index.html" && document.readyState === "complete"'),
    { what: 'the stock page' });
  windowId = await mainWindowOf(display.display, app.child.pid);
});
after(async () => {
  page?.close();
  await app?.kill();
  bus?.stop();
  await home?.remove();
  await display?.stop();
  server?.close();
});

// Blob downloads from the page as its download button makes them, 150 ms apart: the engine
// itself keeps only the last of anchor downloads started within a few milliseconds.
function download(...files) {
  return page.evaluate(`(async () => {
    for (const [name, bytes] of ${JSON.stringify(files)}) {
      const a = document.createElement('a');
      a.href = URL.createObjectURL(new Blob([typeof bytes === 'number' ? new Uint8Array(bytes).fill(7)
        : new Uint8Array(bytes)], { type: 'video/mp4' }));
      a.download = name;
      document.body.appendChild(a);
      a.click();
      a.remove();
      await new Promise((r) => setTimeout(r, 150));
    }
    return 1;
  })()`);
}

// A download from the network: a hidden frame of the page loads the attachment.
function networkDownload(kind, name) {
  const url = `http://127.0.0.1:${server.address().port}/${kind}/${encodeURIComponent(name)}`;
  return page.evaluate(`(() => {
    const f = document.createElement('iframe');
    f.style.display = 'none';
    f.src = ${JSON.stringify(url)};
    document.body.appendChild(f);
    return 1;
  })()`);
}
// Starts a held download; resolves to the function that lets it finish.
function heldDownload(name) {
  let resolve;
  const started = new Promise((r) => { resolve = r; });
  holds.set(name, { resolve });
  return networkDownload('hold', name).then(() => started);
}
const fromNetwork = (name) => `${name} from the network`;

const bytes = (n, start = 0) => Array.from({ length: n }, (_, i) => (start + i) % 256);

async function folder() {
  const out = {};
  for (const name of await readdir(downloads)) out[name] = await readFile(path.join(downloads, name));
  return out;
}

// The accessible objects of the app's windows, the page left out.
const a11y = () => a11yTree(display.display, bus.address, app.child.pid);
const showing = (o) => o.states.includes('showing');
async function shown(role, name) {
  return (await a11y()).find((o) => o.role === role && o.name === name && showing(o));
}
// The panel's line for a file: its name label and, while it is shown, the rest of the panel.
async function panelWith(name, { done = true } = {}) {
  const all = await a11y();
  const label = all.find((o) => o.role === 'label' && o.name === name && showing(o));
  if (!label) return null;
  const has = (role, n) => all.find((o) => o.role === role && o.name === n && showing(o));
  if (done && !has('label', 'Fertig')) return null;
  return { label, all, panel: all.find((o) => o.name === 'Downloads' && o.role !== 'label' && showing(o)),
    open: has('push button', 'Öffnen'), reveal: has('push button', 'Im Ordner zeigen') };
}

// The failure text on the panel's line for a file.
async function failureOf(name) {
  const all = await a11y();
  const i = all.findIndex((o) => o.role === 'label' && o.name === name && showing(o));
  if (i < 0) return null;
  // The line's own objects: those below the name's parent, up to the next line.
  const end = all.findIndex((o, j) => j > i && o.depth < all[i].depth);
  return all.slice(i + 1, end < 0 ? undefined : end).find((o) => o.role === 'label' && showing(o) &&
    o.name.startsWith('Fehlgeschlagen: '));
}

const windowBox = () => clientArea(display.display, windowId);

// The commonest colour of a region of the screen.
async function commonColour([px, py, pw, ph]) {
  const { stdout } = await run('import', ['-window', 'root', '-crop', `${pw}x${ph}+${px}+${py}`, 'rgb:-'],
    { env: { ...process.env, DISPLAY: display.display }, encoding: 'buffer', maxBuffer: 1 << 24 });
  const count = new Map();
  for (let i = 0; i + 2 < stdout.length; i += 3) {
    const k = stdout.readUIntBE(i, 3);
    count.set(k, (count.get(k) ?? 0) + 1);
  }
  const [k] = [...count].sort((a, b) => b[1] - a[1])[0];
  return [k >> 16, (k >> 8) & 255, k & 255];
}

test('two downloads of one name at the same moment leave two files with both contents', async () => {
  // Large ones too, so that the second may start while the first is still being written.
  await download(['twice.mp4', bytes(11)], ['twice.mp4', bytes(22, 100)],
    ['big.mp4', 24_000_000], ['big.mp4', 24_000_001]);
  await waitFor(async () => {
    const f = await folder();
    return f['twice.mp4']?.length > 0 && f['twice (1).mp4']?.length > 0 && !f['twice.mp4.part'] &&
      !f['twice (1).mp4.part'];
  }, { what: 'two files', timeout: 10000 }).catch(async (e) => {
    throw new Error(`${e.message}; the folder holds ${JSON.stringify(await readdir(downloads))}`);
  });
  await waitFor(async () => {
    const sizes = await Promise.all(['big.mp4', 'big (1).mp4'].map((n) => stat(path.join(downloads, n))
      .then((s) => s.size, () => 0)));
    return sizes.sort().join() === '24000000,24000001';
  }, { what: 'two large files' });
  const f = await folder();
  const got = [f['twice.mp4'], f['twice (1).mp4']].map((b) => [...b]).sort((a, b) => a.length - b.length);
  assert.deepEqual(got, [bytes(11), bytes(22, 100)]);
  assert.deepEqual(Object.keys(f).sort(), ['big (1).mp4', 'big.mp4', 'twice (1).mp4', 'twice.mp4']);
});

test('a file already in the folder stays as it was; the download takes the next number', async () => {
  await writeFile(path.join(downloads, 'mine.mp4'), 'the user\'s own');
  await writeFile(path.join(downloads, 'mine (1).mp4'), 'also the user\'s');
  await download(['mine.mp4', bytes(5)]);
  await waitFor(async () => (await folder())['mine (2).mp4']?.length === 5, { what: 'mine (2).mp4' });
  assert.equal(await readFile(path.join(downloads, 'mine.mp4'), 'utf8'), 'the user\'s own');
  assert.equal(await readFile(path.join(downloads, 'mine (1).mp4'), 'utf8'), 'also the user\'s');
  assert.deepEqual((await readdir(downloads)).filter((n) => n.endsWith('.part')), []);
});

test('a download opens the panel in the top-right corner with its file, done, in the page\'s dark look', async () => {
  await download(['panel-clip.mp4', bytes(1500)]);
  const p = await waitFor(() => panelWith('panel-clip.mp4'), { what: 'the panel with the file' });
  assert.ok(p.open, 'an "Öffnen" button');
  assert.ok(p.reveal, 'an "Im Ordner zeigen" button');
  assert.ok(p.all.find((o) => o.role === 'label' && o.name === '1,5 kB' && showing(o)), 'the size');
  assert.ok(p.panel, 'the panel itself');
  const win = await windowBox();
  const [px, py, pw, ph] = p.panel.box;
  // Top-right corner of the window's content, inside it.
  assert.ok(px + pw <= win.x + win.width && win.x + win.width - (px + pw) <= 40, `right edge ${px + pw} of ${win.x + win.width}`);
  assert.ok(py >= win.y && py - win.y <= 40, `top ${py} of ${win.y}`);
  assert.ok(pw >= 300 && pw <= 420 && ph < win.height / 2, `size ${pw}x${ph}`);
  if (process.env.TAMBER_SHOTS) {
    await run('import', ['-window', 'root', path.join(process.env.TAMBER_SHOTS, 'download-panel.png')],
      { env: { ...process.env, DISPLAY: display.display } });
  }
  // Drawn in the page's window colour #1C1C1E, not the toolkit's light theme.
  const [r, g, b] = await commonColour([px + 24, py + 24, pw - 48, ph - 48]);
  assert.ok(Math.abs(r - 0x1c) <= 3 && Math.abs(g - 0x1c) <= 3 && Math.abs(b - 0x1e) <= 3, `colour ${[r, g, b]}`);
  // It closes by itself a few seconds after the last download ended.
  await waitFor(async () => !(await shown('label', 'panel-clip.mp4')), { timeout: 15000, what: 'the panel to close' });
});

// Downloads a file, clicks the named button of its line (the newest line is the topmost) with
// the pointer and returns what the default handler was given.
async function downloadAndClick(name, button) {
  const before = (await home.opened()).length;
  await download([name, bytes(3)]);
  const p = await waitFor(() => panelWith(name), { what: 'the panel' });
  const [bx, by, bw, bh] = p.all.filter((o) => o.role === 'push button' && o.name === button && showing(o))
    .sort((a, b) => a.box[1] - b.box[1])[0].box;
  await x(display.display, 'xdotool', ['mousemove', String(bx + Math.round(bw / 2)), String(by + Math.round(bh / 2)),
    'click', '1']);
  await waitFor(async () => (await home.opened()).length > before, { what: 'the handler' });
  await sleep(300);
  const opened = (await home.opened()).slice(before);
  assert.equal(opened.length, 1);
  return opened[0];
}

// GIO hands a local file to the handler's %u as a path or as a file URI.
const either = (file) => [file, pathToFileURL(file).href];

test('"Öffnen" hands the file to the default handler', async () => {
  const opened = await downloadAndClick('open-clip.mp4', 'Öffnen');
  assert.ok(either(path.join(downloads, 'open-clip.mp4')).includes(opened), opened);
  await x(display.display, 'xdotool', ['key', 'Escape']);
});

test('"Im Ordner zeigen" hands the download folder to the default handler', async () => {
  const opened = await downloadAndClick('reveal-clip.mp4', 'Im Ordner zeigen');
  assert.ok(either(downloads).includes(opened), opened);
  // The pointer on the panel keeps it open past its time.
  await sleep(6500);
  assert.ok(await shown('label', 'reveal-clip.mp4'), 'open while the pointer is on it');
});

test('the page keeps the keyboard while the panel opens; Escape and a click on the page close it', async () => {
  const win = await windowBox();
  // Into the page, away from the panel.
  await x(display.display, 'xdotool', ['mousemove', String(win.x + 200), String(win.y + win.height - 100)]);
  // The first-run screen's name field: the one text field a fresh profile shows.
  const field = 'document.querySelector("#setup input.kl")';
  await page.evaluate(`(${field}.value = "", ${field}.focus(), 1)`);
  await x(display.display, 'xdotool', ['type', '--delay', '30', 'Ziege']);
  await download(['typing.mp4', bytes(4)]);
  await waitFor(() => panelWith('typing.mp4'), { what: 'the panel' });
  await x(display.display, 'xdotool', ['type', '--delay', '30', ' Wiese']);
  await waitFor(async () => (await page.evaluate(`${field}.value`)) === 'Ziege Wiese',
    { timeout: 5000, what: 'the typed text in the page' });
  assert.equal(await page.evaluate(`document.activeElement === ${field}`), true);

  await x(display.display, 'xdotool', ['key', 'Escape']);
  await waitFor(async () => !(await shown('label', 'typing.mp4')), { timeout: 3000, what: 'Escape to close it' });
  assert.equal(await page.evaluate(`document.activeElement === ${field}`), true);

  await download(['click-away.mp4', bytes(4)]);
  await waitFor(() => panelWith('click-away.mp4'), { what: 'the panel again' });
  await x(display.display, 'xdotool', ['mousemove', String(win.x + 200), String(win.y + win.height - 100), 'click', '1']);
  await waitFor(async () => !(await shown('label', 'click-away.mp4')), { timeout: 3000, what: 'a click outside to close it' });
});

test('Escape goes to the page first: its cost dialog closes; the panel stays on an Escape the page prevents', async () => {
  const win = await windowBox();
  await x(display.display, 'xdotool', ['mousemove', String(win.x + 200), String(win.y + win.height - 100)]);
  const release = await heldDownload('running.mp4');
  await waitFor(() => panelWith('running.mp4', { done: false }), { what: 'the panel with the running download' });
  // The paid clip's confirmation, as the main button opens it.
  await page.evaluate(`(window.__answer = 'open', confirmCost({ what: 'KI-Video · Kling 2.5 · 5 s · 16:9',
    usd: 0.35, live: false, prov: 'fal' }).then((v) => { window.__answer = v; }), 1)`, { awaitPromise: false });
  await waitFor(() => page.evaluate('document.activeElement?.classList.contains("cyes") === true'),
    { what: 'the confirm button to take the focus' });
  // A listener of the test's that takes the next Escape for the page.
  await page.evaluate(`(document.addEventListener('keydown', function take(e) {
    if (e.key === 'Escape') { e.preventDefault(); document.removeEventListener('keydown', take); }
  }), 1)`);

  await x(display.display, 'xdotool', ['key', 'Escape']);
  await waitFor(() => page.evaluate('window.__answer === false && !document.querySelector(".cmodal")'),
    { timeout: 3000, what: 'the first Escape to decline the dialog' });
  await sleep(500);
  assert.ok(await shown('label', 'running.mp4'), 'the panel stays open: the page prevented that Escape');

  // The dialog's own listener leaves its Escape unprevented: the panel closes on it as well.
  await page.evaluate(`(window.__answer = 'open', confirmCost({ what: 'KI-Video · Kling 2.5 · 5 s · 16:9',
    usd: 0.35, live: false, prov: 'fal' }).then((v) => { window.__answer = v; }), 1)`, { awaitPromise: false });
  await waitFor(() => page.evaluate('document.activeElement?.classList.contains("cyes") === true'),
    { what: 'the confirm button to take the focus again' });
  await x(display.display, 'xdotool', ['key', 'Escape']);
  await waitFor(() => page.evaluate('window.__answer === false && !document.querySelector(".cmodal")'),
    { timeout: 3000, what: 'the second Escape to decline the dialog' });
  await waitFor(async () => !(await shown('label', 'running.mp4')), { timeout: 3000,
    what: 'the Escape the page left unprevented to close the panel' });
  release();
  await waitFor(async () => (await folder())['running.mp4']?.length === 200_000,
    { what: 'the held download to finish' });
});

test('a leftover partial file frees its name; one a running download holds does not', async () => {
  await writeFile(path.join(downloads, 'stale.mp4.part'), 'left by a crash');
  await download(['stale.mp4', bytes(6)]);
  await waitFor(async () => (await folder())['stale.mp4']?.length === 6, { what: 'stale.mp4' });
  const release = await heldDownload('busy.mp4');
  await waitFor(async () => (await readdir(downloads)).includes('busy.mp4.part'), { what: 'the running one' });
  await download(['busy.mp4', bytes(7)]);
  await waitFor(async () => (await folder())['busy (1).mp4']?.length === 7, { what: 'busy (1).mp4' });
  release();
  await waitFor(async () => (await folder())['busy.mp4']?.length === 200_000, { what: 'busy.mp4' });
  const names = (await readdir(downloads)).filter((n) => /^(stale|busy)/.test(n)).sort();
  assert.deepEqual(names, ['busy (1).mp4', 'busy.mp4', 'stale.mp4']);
  assert.deepEqual([...(await readFile(path.join(downloads, 'stale.mp4')))], bytes(6));
});

test('the engine\'s own file beside the partial one never writes through a link or moves a user\'s file', async () => {
  const outside = path.join(home.dir, 'outside.txt');
  await writeFile(outside, 'outside the folder');
  await symlink(outside, path.join(downloads, 'linked.mp4.part.wkdownload'));
  await writeFile(path.join(downloads, 'owned.mp4.part.wkdownload'), 'the user\'s own');
  await writeFile(path.join(downloads, 'tilde.mp4.part.wkdownload~'), 'the user\'s backup');
  const before = await readdir(downloads);
  for (const name of ['linked.mp4', 'owned.mp4', 'tilde.mp4']) {
    await networkDownload('file', name);
    const numbered = name.replace('.mp4', ' (1).mp4');
    await waitFor(async () => (await folder())[numbered]?.toString() === fromNetwork(name),
      { what: numbered }).catch(async (e) => {
      throw new Error(`${e.message}; the folder holds ${JSON.stringify(await readdir(downloads))}`);
    });
  }
  assert.equal(await readFile(outside, 'utf8'), 'outside the folder');
  assert.equal(await readlink(path.join(downloads, 'linked.mp4.part.wkdownload')), outside);
  assert.equal(await readFile(path.join(downloads, 'owned.mp4.part.wkdownload'), 'utf8'), 'the user\'s own');
  assert.equal(await readFile(path.join(downloads, 'tilde.mp4.part.wkdownload~'), 'utf8'), 'the user\'s backup');
  const added = (await readdir(downloads)).filter((n) => !before.includes(n)).sort();
  assert.deepEqual(added, ['linked (1).mp4', 'owned (1).mp4', 'tilde (1).mp4']);
  for (const n of added) assert.ok((await lstat(path.join(downloads, n))).isFile(), `${n} is a file of its own`);
});

test('a full download folder says that the file could not be written, and why', async (t) => {
  // A small file system of the test's own over the download folder.
  try {
    await run('mount', ['-t', 'tmpfs', '-o', 'size=256k', 'tamber-full', downloads]);
  } catch (e) {
    t.skip(`mounting a small file system is not allowed here: ${String(e.stderr || e.message).trim()}`);
    return;
  }
  try {
    const want = 'Fehlgeschlagen: Die Datei ließ sich nicht schreiben: No space left on device.';
    for (const [name, start] of [['full.mp4', () => download(['full.mp4', 1_000_000])],
      ['full-net.mp4', () => networkDownload('big', 'full-net.mp4')]]) {
      await start();
      const failed = await waitFor(() => failureOf(name), { what: `the failure of ${name} in the panel` });
      assert.equal(failed.name, want, name);
    }
    assert.deepEqual(await readdir(downloads), []);
  } finally {
    await run('umount', [downloads]);
  }
});

test('a download that cannot be saved says why in the panel and leaves nothing behind', async () => {
  // The download folder is a file for a moment.
  await rename(downloads, `${downloads}.away`);
  await writeFile(downloads, 'not a folder');
  try {
    await download(['blocked.mp4', bytes(9)]);
    const failed = await waitFor(() => failureOf('blocked.mp4'), { what: 'the failure in the panel' });
    assert.equal(failed.name, 'Fehlgeschlagen: Im Download-Ordner ließ sich keine Datei anlegen.');
  } finally {
    await rm(downloads);
    await rename(`${downloads}.away`, downloads);
  }
  assert.deepEqual((await readdir(downloads)).filter((n) => n.startsWith('blocked')), []);
});

// Last: it ends the application.
test('closing the window while a download runs leaves no partial file', async () => {
  await page.evaluate('(window.__big = new Blob([new Uint8Array(300e6)]), 1)');
  page.evaluate(`(() => {
    const a = document.createElement('a');
    a.href = URL.createObjectURL(window.__big);
    a.download = 'closing.mp4';
    document.body.appendChild(a);
    a.click();
    a.remove();
    return 1;
  })()`).catch(() => {});
  await waitFor(async () => (await readdir(downloads)).includes('closing.mp4.part'), { interval: 5,
    what: 'the partial file' });
  await x(display.display, 'wmctrl', ['-i', '-c', windowId]);
  assert.deepEqual(await app.exited, { code: 0, signal: null });
  await sleep(500);
  const left = (await readdir(downloads)).filter((n) => n.startsWith('closing'));
  // Either it was cancelled and is gone, or it had just finished and is whole.
  if (left.length) {
    assert.deepEqual(left, ['closing.mp4']);
    assert.equal((await stat(path.join(downloads, 'closing.mp4'))).size, 300e6);
  }
});
