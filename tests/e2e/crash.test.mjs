// The window when its web process ends: the shell's own screen in place of the page, read
// through the accessibility tree and the window's pixels, and the way back to the page with
// the keys it had stored.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { readdir, stat } from 'node:fs/promises';
import path from 'node:path';
import { promisify } from 'node:util';
import {
  startDisplay, makeHome, startApp, inspectPage, mainWindowOf, windowInfo, waitFor, x, sleep,
  startSessionBus, a11yTree, clientArea, refusingProxy,
} from './harness.mjs';

const run = promisify(execFile);
const MESSAGE = 'Die Seite wurde unerwartet beendet.';
const BUTTON = 'Neu laden';
const KEYS = JSON.stringify([{ id: 'e2epex', p: 'pexels', key: 'E2E-pexels-0001', label: 'Mein Pexels' }]);

let display, bus, home, app, page, windowId, proxy;
before(async () => {
  display = await startDisplay();
  home = await makeHome();
  bus = await startSessionBus(home, display.display);
  // What the page asks outside services at load meets a proxy that refuses all.
  proxy = await refusingProxy();
  app = await startApp({ display: display.display, home, extraEnv: {
    DBUS_SESSION_BUS_ADDRESS: bus.address, NO_AT_BRIDGE: '0', ...proxy.env,
  } });
  page = await inspectPage(app.port);
  await waitFor(() => page.evaluate('location.pathname === "/tamber-stock/index.html" && document.readyState === "complete"'),
    { what: 'the stock page' });
  await page.evaluate(`(localStorage.setItem('qz-api-keys', ${JSON.stringify(KEYS)}), window.__stale = true,
    setTimeout(() => location.reload(), 50), true)`, { awaitPromise: false });
  await waitFor(stockPageWithKeys, { what: 'the tool screen with the stored key' });
  windowId = await mainWindowOf(display.display, app.child.pid);
  await waitFor(async () => (await windowInfo(display.display, windowId)).maximized, { what: 'a maximized window' });
});
after(async () => {
  page?.close();
  await app?.kill();
  bus?.stop();
  await home?.remove();
  await display?.stop();
  await proxy?.close();
});

// The stock page, loaded afresh, on its tool screen with the key list drawn from the store.
async function stockPageWithKeys() {
  return page.evaluate(`!window.__stale && location.pathname === '/tamber-stock/index.html' &&
    document.readyState === 'complete' && localStorage.getItem('qz-api-keys') === ${JSON.stringify(KEYS)} &&
    !document.getElementById('app').hidden && document.getElementById('setup').hidden &&
    [...document.querySelectorAll('#keys .krow .nm')].map((e) => e.textContent).join() === 'Mein Pexels'`);
}

// The page in its new web process. The inspector's connection to the ended one stays open but
// is never answered again: a new one is made.
async function stockPageBack() {
  page.close();
  page = await inspectPage(app.port);
  await waitFor(stockPageWithKeys, { what: 'the stock page with its keys' });
}

// The engine's live web processes: children of the app.
async function webProcesses() {
  const { stdout } = await run('ps', ['-o', 'pid=,stat=,comm=', '--ppid', String(app.child.pid)])
    .catch(() => ({ stdout: '' }));
  return stdout.split('\n').map((l) => l.trim().split(/\s+/))
    .filter(([, stat, comm]) => !stat?.startsWith('Z') && comm?.startsWith('WebKitWebProces'))
    .map(([pid]) => Number(pid));
}

async function killWebProcesses() {
  const pids = await waitFor(async () => {
    const p = await webProcesses();
    return p.length ? p : null;
  }, { interval: 5, what: 'a web process' });
  for (const pid of pids) process.kill(pid, 'SIGKILL');
  return pids;
}

const showing = (o) => o.states.includes('showing');

// The message and its button as the accessibility tree has them, once both are shown.
async function crashScreen() {
  const all = await a11yTree(display.display, bus.address, app.child.pid);
  const label = all.find((o) => o.role === 'label' && o.name === MESSAGE && showing(o));
  const button = all.find((o) => o.role === 'push button' && o.name === BUTTON && showing(o));
  return label && button ? { label, button } : null;
}

async function crashScreenFocused() {
  const s = await crashScreen();
  return s?.button.states.includes('focused') ? s : null;
}

// The pixels of a screen region as [r, g, b] triples.
async function pixels([px, py, pw, ph]) {
  const { stdout } = await run('import', ['-window', 'root', '-crop', `${pw}x${ph}+${px}+${py}`, '-depth', '8', 'rgb:-'],
    { env: { ...process.env, DISPLAY: display.display }, encoding: 'buffer', maxBuffer: 1 << 26 });
  const out = [];
  for (let i = 0; i + 2 < stdout.length; i += 3) out.push([stdout[i], stdout[i + 1], stdout[i + 2]]);
  return out;
}

const near = ([r, g, b], [R, G, B], d = 3) => Math.abs(r - R) <= d && Math.abs(g - G) <= d && Math.abs(b - B) <= d;
const WIN = [0x1c, 0x1c, 0x1e];

// The screen in the page's dark look: the window's content is #1C1C1E wherever the message
// and its button are not (the stock page's background is a darker gradient); the message is
// in light text, the button in the page's lilac.
async function assertLook({ label, button }) {
  const win = await clientArea(display.display, windowId);
  const inside = (o, [x0, y0]) => x0 >= o.box[0] - 40 && x0 < o.box[0] + o.box[2] + 40 &&
    y0 >= o.box[1] - 40 && y0 < o.box[1] + o.box[3] + 40;
  const all = await pixels([win.x, win.y, win.width, win.height]);
  let away = 0;
  let dark = 0;
  all.forEach((c, i) => {
    const at = [win.x + (i % win.width), win.y + Math.floor(i / win.width)];
    if (inside(label, at) || inside(button, at)) return;
    away++;
    if (near(c, WIN)) dark++;
  });
  assert.ok(dark / away > 0.999, `${away - dark} of ${away} pixels away from the message are not #1C1C1E`);
  const text = (await pixels(label.box)).filter(([r, g, b]) => r > 200 && g > 200 && b > 200).length;
  assert.ok(text > 100, `${text} light pixels of text in the message`);
  const lilac = (await pixels(button.box)).filter(([r, g, b]) => b > 200 && r > 120 && g < 170 && r < b).length;
  assert.ok(lilac > button.box[2] * button.box[3] / 3, `${lilac} lilac pixels in the button`);
  // Centred in the window.
  const mid = (o) => o.box[0] + o.box[2] / 2;
  assert.ok(Math.abs(mid(label) - (win.x + win.width / 2)) < 4, `message at ${mid(label)}`);
  assert.ok(Math.abs(mid(button) - (win.x + win.width / 2)) < 4, `button at ${mid(button)}`);
  assert.ok(button.box[1] > label.box[1] + label.box[3], 'the button below the message');
}

const PRESSES = [
  ['Enter', () => x(display.display, 'xdotool', ['key', 'Return'])],
  ['Space', () => x(display.display, 'xdotool', ['key', 'space'])],
  ['a click', async ({ button }) => {
    const [bx, by, bw, bh] = button.box;
    await x(display.display, 'xdotool', ['mousemove', String(bx + Math.round(bw / 2)),
      String(by + Math.round(bh / 2)), 'click', '1']);
  }],
];

for (const [name, press] of PRESSES) {
  test(`after the web process is killed the message and its focused button appear; ${name} on it brings the stock page back with its keys`, async () => {
    await page.evaluate('(window.__stale = true)');
    const killed = await killWebProcesses();
    const screen = await waitFor(crashScreenFocused, { what: 'the message with its focused button' });
    await sleep(300);
    await assertLook(await crashScreen());
    // Tab does not take the keyboard into the ended page.
    await x(display.display, 'xdotool', ['key', 'Tab']);
    await sleep(300);
    assert.ok(await crashScreenFocused(), 'the button keeps the focus');
    await press(screen);
    await stockPageBack();
    assert.ok(!(await webProcesses()).some((pid) => killed.includes(pid)), 'a new web process');
    await waitFor(async () => !(await crashScreen()), { what: 'the message to go' });
    // The page has the keyboard again.
    await x(display.display, 'xdotool', ['key', 'Tab']);
    await waitFor(() => page.evaluate('document.activeElement !== document.body'),
      { timeout: 5000, what: 'Tab to reach the page' });
    assert.doesNotMatch(app.stderr, /Gtk-|GLib-|ERROR/);
  });
}

test('a page that ends again at once brings the message back and nothing reloads by itself', async () => {
  await page.evaluate('(window.__stale = true)');
  const first = await killWebProcesses();
  await waitFor(crashScreenFocused, { what: 'the message' });
  await x(display.display, 'xdotool', ['key', 'Return']);
  // The new page's process, killed as soon as its page answers. Not earlier: the engine ends
  // the whole application when a web process dies before it has told the engine its id.
  page.close();
  page = await inspectPage(app.port);
  await waitFor(() => page.evaluate('1', { awaitPromise: false }), { what: 'the new page' });
  const second = (await webProcesses()).filter((pid) => !first.includes(pid));
  assert.ok(second.length, 'a new web process');
  for (const pid of second) process.kill(pid, 'SIGKILL');
  await waitFor(crashScreenFocused, { what: 'the message again' }).catch((e) => {
    throw new Error(`${e.message}; app exit ${app.child.exitCode} ${app.child.signalCode}; stderr ${app.stderr}`);
  });
  const left = await webProcesses();
  // No new process and no load while nobody presses the button.
  for (let i = 0; i < 10; i++) {
    await sleep(300);
    assert.deepEqual(await webProcesses(), left);
    assert.ok(await crashScreen(), 'the message stays');
  }
  await x(display.display, 'xdotool', ['key', 'Return']);
  await stockPageBack();
  assert.doesNotMatch(app.stderr, /Gtk-|GLib-|ERROR/);
});

test('a download running when the page ends goes on to its end; its panel closes', async () => {
  const downloads = home.env.XDG_DOWNLOAD_DIR;
  await page.evaluate(`(() => {
    const a = document.createElement('a');
    a.href = URL.createObjectURL(new Blob([new Uint8Array(300e6).fill(7)]));
    a.download = 'running.mp4';
    document.body.appendChild(a);
    a.click();
    a.remove();
    return 1;
  })()`);
  await waitFor(async () => (await readdir(downloads)).includes('running.mp4.part'), { interval: 5,
    what: 'the partial file' });
  const panelShown = async () => (await a11yTree(display.display, bus.address, app.child.pid))
    .some((o) => o.role === 'label' && o.name === 'running.mp4' && showing(o));
  await waitFor(panelShown, { what: 'the download panel' });
  await killWebProcesses();
  const running = await readdir(downloads);
  assert.ok(running.includes('running.mp4.part') && !running.includes('running.mp4'),
    `still running when the page ended: ${running}`);
  await waitFor(crashScreenFocused, { what: 'the message' });
  assert.ok(!(await panelShown()), 'the panel closed');
  await waitFor(async () => (await readdir(downloads)).join() === 'running.mp4',
    { timeout: 60000, what: 'the complete file' });
  assert.equal((await stat(path.join(downloads, 'running.mp4'))).size, 300e6);
  await x(display.display, 'xdotool', ['key', 'Return']);
  await stockPageBack();
});

// The shell's open list of a select: a visible override-redirect window of the app.
async function openListWindow() {
  const ids = (await x(display.display, 'xdotool', ['search', '--onlyvisible', '--pid',
    String(app.child.pid)]).catch(() => '')).split('\n').filter(Boolean);
  for (const id of ids) {
    const info = await x(display.display, 'xwininfo', ['-id', id]).catch(() => '');
    if (/Override Redirect State: yes/.test(info) && /Map State: IsViewable/.test(info)) return id;
  }
  return null;
}

test('an open select list closes when the page ends, and the button has the keyboard', async () => {
  await page.evaluate(`(() => {
    const s = document.createElement('select');
    s.id = 'e2eCrash';
    s.style.cssText = 'position:fixed;left:40px;top:40px;width:200px;height:32px;z-index:99';
    s.innerHTML = '<option>Alpha</option><option>Beta</option>';
    document.body.appendChild(s);
    return 1;
  })()`);
  const win = await clientArea(display.display, windowId);
  await x(display.display, 'xdotool', ['mousemove', String(win.x + 140), String(win.y + 56), 'click', '1']);
  await waitFor(openListWindow, { timeout: 10000, what: 'the open list' });
  await killWebProcesses();
  await waitFor(crashScreenFocused, { what: 'the message' });
  await waitFor(async () => !(await openListWindow()), { timeout: 5000, what: 'the list to close' });
  await x(display.display, 'xdotool', ['key', 'space']);
  await stockPageBack();
});
