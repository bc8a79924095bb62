// End-to-end harness: the real executable under Xvfb with openbox or a headless Wayland
// compositor (startWayland: weston, screenshots at any scale; startMutter: real input), a
// private XDG environment (profile, downloads, default handlers) and the engine's inspector
// server to drive the page. Nothing here is a hook of the application's own.
import { spawn, execFile } from 'node:child_process';
import { createServer } from 'node:http';
import { mkdtemp, mkdir, writeFile, readFile, readdir, rename, rm } from 'node:fs/promises';
import { existsSync } from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';
import WebSocket from 'ws';

const run = promisify(execFile);
export const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
export const EXE = process.env.TAMBER_EXE || path.join(ROOT, 'build', 'tamber-stock');
export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export async function freePort() {
  return new Promise((resolve, reject) => {
    const s = net.createServer();
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
    s.on('error', reject);
  });
}

export async function waitFor(fn, { timeout = 20000, interval = 100, what = 'condition' } = {}) {
  const end = Date.now() + timeout;
  let last;
  while (Date.now() < end) {
    try {
      last = await fn();
      if (last) return last;
    } catch (e) {
      last = e;
    }
    await sleep(interval);
  }
  throw new Error(`timed out waiting for ${what}${last instanceof Error ? ': ' + last.message : ''}`);
}

// One X display with a window manager, shared by the tests of a file; `size` is the screen's
// in pixels.
export async function startDisplay({ wm = true, size = '1920x1080' } = {}) {
  let display;
  let xvfb;
  for (let n = 90 + Math.floor(Math.random() * 300); ; n++) {
    if (existsSync(`/tmp/.X11-unix/X${n}`) || existsSync(`/tmp/.X${n}-lock`)) continue;
    display = `:${n}`;
    xvfb = spawn('Xvfb', [display, '-screen', '0', `${size}x24`, '-nolisten', 'tcp'],
      { stdio: 'ignore' });
    try {
      await waitFor(() => existsSync(`/tmp/.X11-unix/X${n}`), { timeout: 10000, what: 'Xvfb' });
      break;
    } catch (e) {
      xvfb.kill();
      if (n > 1000) throw e;
    }
  }
  let openbox = null;
  if (wm) {
    openbox = spawn('openbox', ['--sm-disable'], { env: { ...process.env, DISPLAY: display },
      stdio: 'ignore' });
    await sleep(500);
  }
  return {
    display,
    // The X server's process: benchmarks count the drawing it does for a client.
    xvfbPid: xvfb.pid,
    async stop() {
      if (openbox) openbox.kill();
      xvfb.kill();
      await sleep(100);
    },
  };
}

// A headless Wayland compositor, as CI runs one as root: weston's headless back end with its
// CPU renderer and desktop shell, on a socket in a runtime folder of its own (mode 0700). Its
// one output is width x height logical pixels at `scale`, so width*scale x height*scale device
// pixels; the desktop around a window is 0x204060. It has no seat (no pointer, no keyboard):
// tests drive the page through the inspector, or use startMutter for real input.
//   const wl = await startWayland({ scale: 2 });
//   const app = await startApp({ display: wl, home });   // instead of an X display's name
//   await wl.screenshot('/tmp/out.png');   // the whole output as it is shown, device pixels
//   await wl.stop();                       // also as wl.close()
// wl.env holds what a client needs (WAYLAND_DISPLAY, XDG_RUNTIME_DIR, GDK_BACKEND=wayland).
export async function startWayland({ scale = 1, width = 1920, height = 1080 } = {}) {
  const dir = await mkdtemp(path.join(os.tmpdir(), 'tamber-wl-'));
  const socket = 'wayland-e2e';
  const log = path.join(dir, 'weston.log');
  // No panel: a window maximized before the shell's panel shows would keep the full height and
  // reach below the output once the panel pushes it down.
  const config = path.join(dir, 'weston.ini');
  await writeFile(config, '[core]\nidle-time=0\n[shell]\npanel-position=none\nbackground-color=0xff204060\n');
  // --debug offers the screenshooter protocol, which weston keeps from clients otherwise.
  const weston = spawn('weston', ['--backend=headless-backend.so', '--use-pixman',
    `--width=${width}`, `--height=${height}`, `--scale=${scale}`, `--socket=${socket}`,
    `--config=${config}`, '--debug', `--log=${log}`],
  { env: { PATH: process.env.PATH, HOME: dir, XDG_RUNTIME_DIR: dir }, stdio: 'ignore' });
  const exited = new Promise((resolve) => weston.on('exit', resolve));
  const env = { WAYLAND_DISPLAY: socket, XDG_RUNTIME_DIR: dir, GDK_BACKEND: 'wayland' };
  const clientEnv = { PATH: process.env.PATH, ...env };
  const stop = async () => {
    if (weston.exitCode === null && weston.signalCode === null) weston.kill();
    await exited;
    await rm(dir, { recursive: true, force: true });
  };
  try {
    await waitFor(async () => {
      if (weston.exitCode !== null) throw new Error(`weston ended: ${await readFile(log, 'utf8')}`);
      // Ready once the shell's globals are offered.
      const { stdout } = await run('weston-info', [], { env: clientEnv });
      return /weston_screenshooter/.test(stdout) && /xdg_wm_base/.test(stdout);
    }, { timeout: 15000, what: 'weston' });
  } catch (e) {
    await stop();
    throw e;
  }
  return {
    env, scale, width, height, pid: weston.pid, log,
    async screenshot(file) {
      // The shooter names its file by the time, in its working folder: one folder per shot.
      const shots = await mkdtemp(path.join(dir, 'shot-'));
      await run('weston-screenshooter', [], { env: clientEnv, cwd: shots });
      const [name] = await readdir(shots);
      if (!name) throw new Error('weston-screenshooter wrote no file');
      await rename(path.join(shots, name), file);
      await rm(shots, { recursive: true, force: true });
      return file;
    },
    stop,
    close: stop,
  };
}

// GNOME's compositor, headless, for what weston's headless back end lacks: real input. Its one
// virtual monitor is width x height logical pixels at scale 1; it takes no screenshots (its
// screen cast needs PipeWire). Input goes through mutter's remote-desktop interface, on a
// session bus of its own (the app is not given that bus), or on the caller's startBus bus
// (`bus`, left running by stop) where the app and the accessibility tree need to meet mutter:
//   const wl = await startMutter();
//   const app = await startApp({ display: wl, home });
//   await wl.input.move(x, y);  await wl.input.click();   // screen coordinates, logical pixels
//   await wl.input.type('Text');  await wl.input.key(0xff0d);   // characters; a keysym
//   await wl.stop();
export async function startMutter({ width = 1920, height = 1080, bus: given = null } = {}) {
  const dir = await mkdtemp(path.join(os.tmpdir(), 'tamber-wl-'));
  const socket = 'wayland-e2e';
  const bus = given ?? await startBus(dir);
  const env = { WAYLAND_DISPLAY: socket, XDG_RUNTIME_DIR: dir, GDK_BACKEND: 'wayland' };
  const ownEnv = { PATH: process.env.PATH, HOME: dir, XDG_RUNTIME_DIR: dir,
    DBUS_SESSION_BUS_ADDRESS: bus.address };
  const mutter = spawn('mutter', ['--wayland', '--headless', '--no-x11',
    '--virtual-monitor', `${width}x${height}`, `--wayland-display=${socket}`],
  { env: ownEnv, stdio: 'ignore' });
  const exited = new Promise((resolve) => mutter.on('exit', resolve));
  let input = null;
  const stop = async () => {
    input?.kill();
    if (mutter.exitCode === null && mutter.signalCode === null) mutter.kill();
    await exited;
    if (!given) await bus.stop();
    await rm(dir, { recursive: true, force: true });
  };
  const answers = [];
  try {
    await waitFor(async () => {
      if (mutter.exitCode !== null) throw new Error('mutter ended');
      return existsSync(path.join(dir, socket)) &&
        (await bus.names()).includes('org.gnome.Mutter.RemoteDesktop');
    }, { timeout: 20000, what: 'mutter' });
    input = spawn('/usr/bin/python3', [path.join(ROOT, 'tests/e2e/mutter-input.py')],
      { env: ownEnv, stdio: ['pipe', 'pipe', 'inherit'] });
    let out = '';
    input.stdout.on('data', (d) => {
      out += d;
      for (let i; (i = out.indexOf('\n')) >= 0; out = out.slice(i + 1)) answers.shift()?.(out.slice(0, i));
    });
    input.on('exit', () => { for (const a of answers.splice(0)) a('ended'); });
    const ready = await new Promise((resolve) => answers.push(resolve));
    if (ready !== 'ready') throw new Error(`mutter-input: ${ready}`);
  } catch (e) {
    await stop();
    throw e;
  }
  const send = async (line) => {
    if (input.exitCode !== null) throw new Error(`mutter-input ended before ${line}`);
    const answer = new Promise((resolve) => answers.push(resolve));
    input.stdin.write(`${line}\n`);
    const a = await answer;
    if (a !== 'ok') throw new Error(`mutter-input ${line}: ${a}`);
  };
  return {
    env, width, height, scale: 1, pid: mutter.pid,
    input: {
      type: (text) => send(`type ${text}`),
      key: (keysym) => send(`key ${keysym}`),
      move: (x, y) => send(`move ${x} ${y}`),
      click: (button = 1) => send(`click ${button}`),
    },
    stop,
    close: stop,
  };
}

// A session bus of the caller's own: what the application registers there meets only the
// starts that are given its address (DBUS_SESSION_BUS_ADDRESS).
// `env` adds to what the daemon, and the services it starts, are given.
export async function startBus(dir, env = {}) {
  const child = spawn('dbus-daemon', ['--session', '--nofork', '--print-address=1',
    `--address=unix:path=${path.join(dir, 'bus')}`],
  { stdio: ['ignore', 'pipe', 'ignore'], env: { ...process.env, ...env } });
  const exited = new Promise((resolve) => child.on('exit', resolve));
  let out = '';
  const address = await new Promise((resolve, reject) => {
    child.stdout.on('data', (d) => {
      out += d;
      if (out.includes('\n')) resolve(out.split('\n')[0]);
    });
    child.on('exit', () => reject(new Error('dbus-daemon ended before it printed its address')));
  });
  return {
    address,
    // The names on the bus, as its own ListNames answers.
    async names() {
      const { stdout } = await run('gdbus', ['call', '--session', '--dest', 'org.freedesktop.DBus',
        '--object-path', '/org/freedesktop/DBus', '--method', 'org.freedesktop.DBus.ListNames'],
      { env: { PATH: process.env.PATH, DBUS_SESSION_BUS_ADDRESS: address } });
      return [...stdout.matchAll(/'([^']*)'/g)].map((m) => m[1]);
    },
    async stop() {
      if (child.exitCode === null && child.signalCode === null) child.kill();
      await exited;
    },
  };
}

// A private home: XDG folders, a download folder and a recording default handler for
// http, https and mailto addresses, folders and mp4 files.
export async function makeHome() {
  const dir = await mkdtemp(path.join(os.tmpdir(), 'tamber-e2e-'));
  const env = {
    HOME: dir,
    XDG_CONFIG_HOME: path.join(dir, 'config'),
    XDG_DATA_HOME: path.join(dir, 'data'),
    XDG_CACHE_HOME: path.join(dir, 'cache'),
    XDG_DOWNLOAD_DIR: path.join(dir, 'Downloads'),
  };
  const opened = path.join(dir, 'opened.txt');
  const handler = path.join(dir, 'record-open.sh');
  await mkdir(env.XDG_CONFIG_HOME, { recursive: true });
  await mkdir(path.join(env.XDG_DATA_HOME, 'applications'), { recursive: true });
  await mkdir(env.XDG_DOWNLOAD_DIR, { recursive: true });
  // It also records the engine variables it was started with: the shell sets those for the
  // engine's processes only, and a program opened for the user must not inherit them.
  const openedEnv = path.join(dir, 'opened-env.txt');
  await writeFile(handler, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${opened}'\n` +
    `env | grep -E '^(MALLOC_ARENA_MAX|MALLOC_MMAP_THRESHOLD_|LP_NUM_THREADS|WEBKIT_DISABLE_[A-Z_]*|WEBKIT_SKIA_[A-Z_]*)=' >> '${openedEnv}'\n` +
    `printf 'end\\n' >> '${openedEnv}'\n`, { mode: 0o755 });
  await writeFile(path.join(env.XDG_DATA_HOME, 'applications', 'tamber-recorder.desktop'),
    `[Desktop Entry]\nType=Application\nName=Recorder\nExec=${handler} %u\n` +
    'MimeType=x-scheme-handler/http;x-scheme-handler/https;x-scheme-handler/mailto;' +
    'inode/directory;video/mp4;\nNoDisplay=true\n');
  const assoc = 'x-scheme-handler/http=tamber-recorder.desktop\n' +
    'x-scheme-handler/https=tamber-recorder.desktop\n' +
    'x-scheme-handler/mailto=tamber-recorder.desktop\n' +
    'inode/directory=tamber-recorder.desktop\n' +
    'video/mp4=tamber-recorder.desktop\n';
  await writeFile(path.join(env.XDG_CONFIG_HOME, 'mimeapps.list'),
    `[Default Applications]\n${assoc}[Added Associations]\n${assoc}`);
  await writeFile(path.join(env.XDG_CONFIG_HOME, 'user-dirs.dirs'),
    `XDG_DOWNLOAD_DIR="${env.XDG_DOWNLOAD_DIR}"\n`);
  return {
    dir, env,
    async opened() {
      try {
        return (await readFile(opened, 'utf8')).split('\n').filter(Boolean);
      } catch {
        return [];
      }
    },
    // The engine variables each open saw, one list per open.
    async openedEnv() {
      try {
        const text = await readFile(openedEnv, 'utf8');
        return text.split('end\n').slice(0, -1).map((block) => block.split('\n').filter(Boolean));
      } catch {
        return [];
      }
    },
    // The engine's helper processes outlive a killed app by a moment and may still be
    // writing the profile; removal retries until they are gone.
    async remove() { await rm(dir, { recursive: true, force: true, maxRetries: 8, retryDelay: 100 }); },
  };
}

// Starts the application on an X display (its name) or a Wayland compositor (startWayland's
// value). Returns the process with its output, exit promise and an inspector client for the
// page when `inspect` is set.
export async function startApp({ display, home, args = [], inspect = true, extraEnv = {} }) {
  const port = inspect ? await freePort() : 0;
  const env = {
    PATH: process.env.PATH, ...home.env,
    ...(typeof display === 'string' ? { DISPLAY: display, GDK_BACKEND: 'x11' } : display.env),
    NO_AT_BRIDGE: '1', LANG: 'C.UTF-8',
    ...(inspect ? { WEBKIT_INSPECTOR_HTTP_SERVER: `127.0.0.1:${port}` } : {}),
    ...extraEnv,
  };
  const child = spawn(EXE, args, { env, stdio: ['ignore', 'pipe', 'pipe'] });
  let stderr = '';
  let stdout = '';
  child.stderr.on('data', (d) => { stderr += d; });
  child.stdout.on('data', (d) => { stdout += d; });
  const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
  const app = {
    child, exited, port,
    get stderr() { return stderr; },
    get stdout() { return stdout; },
    async kill() {
      if (child.exitCode === null && child.signalCode === null) child.kill('SIGKILL');
      await exited;
    },
  };
  return app;
}

// ---- X11 queries ----------------------------------------------------------------------

export async function x(display, cmd, args) {
  const { stdout } = await run(cmd, args, { env: { ...process.env, DISPLAY: display } });
  return stdout;
}

// Top-level client windows of a process.
export async function windowsOf(display, pid) {
  try {
    const out = await x(display, 'xdotool', ['search', '--all', '--pid', String(pid), '--onlyvisible', '--name', '.*']);
    return out.split('\n').filter(Boolean);
  } catch {
    return [];
  }
}

// The one window of a process, once it is shown.
export async function mainWindowOf(display, pid) {
  const [id] = await waitFor(async () => {
    const w = await windowsOf(display, pid);
    return w.length ? w : null;
  }, { what: 'the window' });
  return id;
}

export async function windowInfo(display, id) {
  const title = (await x(display, 'xdotool', ['getwindowname', id])).trim();
  const geo = await x(display, 'xdotool', ['getwindowgeometry', '--shell', id]);
  const g = Object.fromEntries(geo.split('\n').filter(Boolean).map((l) => l.split('=')));
  const props = await x(display, 'xprop', ['-id', id, '_NET_WM_STATE', 'WM_NORMAL_HINTS']);
  return {
    title, width: Number(g.WIDTH), height: Number(g.HEIGHT),
    maximized: /_NET_WM_STATE_MAXIMIZED_VERT/.test(props) && /_NET_WM_STATE_MAXIMIZED_HORZ/.test(props),
    minSize: (() => {
      const m = props.match(/minimum size: (\d+) by (\d+)/);
      return m ? [Number(m[1]), Number(m[2])] : null;
    })(),
    props,
  };
}

// A window's client area on the screen (xdotool counts the frame twice).
export async function clientArea(display, id) {
  const info = await x(display, 'xwininfo', ['-id', id]);
  const n = (label) => Number(info.match(new RegExp(`${label}:\\s+(-?\\d+)`))[1]);
  return { x: n('Absolute upper-left X'), y: n('Absolute upper-left Y'), width: n('Width'),
    height: n('Height') };
}

// ---- outside services ------------------------------------------------------------------

// A proxy on 127.0.0.1 that refuses every request, and the environment that sends the app's
// outside requests to it.
export async function refusingProxy() {
  const server = createServer((req, res) => res.writeHead(403).end());
  server.on('connect', (req, sock) => sock.end('HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n'));
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const p = `http://127.0.0.1:${server.address().port}`;
  return {
    env: { http_proxy: p, https_proxy: p, HTTP_PROXY: p, HTTPS_PROXY: p,
      no_proxy: '127.0.0.1,localhost', NO_PROXY: '127.0.0.1,localhost' },
    close: () => new Promise((r) => server.close(r)),
  };
}

// ---- inspector --------------------------------------------------------------------------

// Connects to the engine's inspector server and returns an evaluator for the main page.
export async function inspectPage(port, { timeout = 30000 } = {}) {
  // The index page lists each inspectable page with its socket path.
  const socketPath = await waitFor(async () => {
    const res = await fetch(`http://127.0.0.1:${port}/`);
    const html = await res.text();
    const m = html.match(/window\.location\.host \+ '(\/socket\/[^']+)'/);
    return m ? m[1] : null;
  }, { timeout, what: 'an inspectable page' });
  const wsUrl = `ws://127.0.0.1:${port}${socketPath}`;
  const ws = new WebSocket(wsUrl);
  await new Promise((resolve, reject) => { ws.once('open', resolve); ws.once('error', reject); });
  let nextId = 1;
  let targetId = null;
  const pending = new Map();
  const events = [];
  ws.on('message', (raw) => {
    const msg = JSON.parse(String(raw));
    if (msg.method === 'Target.targetCreated') {
      targetId = msg.params.targetInfo.targetId;
    } else if (msg.method === 'Target.dispatchMessageFromTarget') {
      const inner = JSON.parse(msg.params.message);
      if (inner.id && pending.has(inner.id)) {
        pending.get(inner.id)(inner);
        pending.delete(inner.id);
      } else {
        events.push(inner);
      }
    } else if (msg.method === 'Target.targetDestroyed') {
      if (msg.params.targetId === targetId) targetId = null;
    }
  });
  async function send(method, params = {}) {
    const id = nextId++;
    await waitFor(() => targetId, { timeout: 10000, what: 'inspector target id' });
    // A navigation can swap the page's target; a message to the old one is never answered.
    const p = new Promise((resolve, reject) => {
      const timer = setTimeout(() => {
        pending.delete(id);
        reject(new Error(`inspector: no answer to ${method}`));
      }, 15000);
      pending.set(id, (v) => { clearTimeout(timer); resolve(v); });
    });
    ws.send(JSON.stringify({ id: nextId++, method: 'Target.sendMessageToTarget',
      params: { targetId, message: JSON.stringify({ id, method, params }) } }));
    return p;
  }
  // Evaluates an expression in the page; promises are awaited; the value comes back as JSON.
  async function evaluate(expression, { awaitPromise = true } = {}) {
    const wrapped = awaitPromise
      ? `(async () => { const v = await (${expression}); return JSON.stringify(v === undefined ? null : v); })()`
      : `JSON.stringify((${expression}) ?? null)`;
    let r = await send('Runtime.evaluate', { expression: wrapped, returnByValue: !awaitPromise });
    if (r.error) throw new Error(r.error.message);
    // The engine's evaluate does not wait for promises; awaitPromise does.
    if (awaitPromise && r.result.result.objectId) {
      r = await send('Runtime.awaitPromise', { promiseObjectId: r.result.result.objectId,
        returnByValue: true });
      if (r.error) throw new Error(r.error.message);
    }
    if (r.result.wasThrown) {
      throw new Error(`page threw: ${r.result.result.description ?? JSON.stringify(r.result.result)}`);
    }
    const v = r.result.result.value;
    return v === undefined ? undefined : JSON.parse(v);
  }
  return { evaluate, send, events, close: () => ws.close(), get targetId() { return targetId; } };
}

// ---- accessibility ----------------------------------------------------------------------

// A session bus of the test's own: the accessibility bus is started through it, with its
// socket in a runtime folder inside `home`. The app is started with its address and
// NO_AT_BRIDGE=0.
export async function startSessionBus(home, display) {
  const runtime = path.join(home.dir, 'run');
  await mkdir(runtime, { mode: 0o700 });
  return startBus(home.dir, { DISPLAY: display, HOME: home.dir, XDG_RUNTIME_DIR: runtime });
}

// The accessible objects of a process's windows, the page left out (a11y-tree.py).
export async function a11yTree(display, busAddress, pid) {
  const { stdout } = await run('/usr/bin/python3', [path.join(ROOT, 'tests/e2e/a11y-tree.py'),
    String(pid)], { env: { ...process.env, DISPLAY: display, DBUS_SESSION_BUS_ADDRESS: busAddress },
    maxBuffer: 1 << 24 });
  return JSON.parse(stdout);
}
