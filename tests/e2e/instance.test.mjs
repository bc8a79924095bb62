// One process per profile in the real window: a second start hands over to the first through
// the session bus and ends; where no bus connects them, the profile's lock turns it away.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readdir, stat } from 'node:fs/promises';
import path from 'node:path';
import {
  startDisplay, makeHome, startApp, startBus, inspectPage, mainWindowOf, windowsOf, waitFor, x, sleep,
} from './harness.mjs';

const IDENTIFIER = 'studio.bronvale.tamberstock';
const BUSY = /^failed to open the profile (.+): another Tamber Stock process is using it\n$/;

let display;
before(async () => { display = await startDisplay(); });
after(async () => { await display?.stop(); });

const mainWindow = (app) => mainWindowOf(display.display, app.child.pid);

async function closeWindow(id) {
  await x(display.display, 'wmctrl', ['-i', '-c', id]);
}

async function activeWindow() {
  const out = await x(display.display, 'xprop', ['-root', '_NET_ACTIVE_WINDOW']);
  const m = out.match(/# (0x[0-9a-f]+)/i);
  return m && Number(m[1]) !== 0 ? String(Number(m[1])) : null;
}

async function hidden(id) {
  return /_NET_WM_STATE_HIDDEN/.test(await x(display.display, 'xprop', ['-id', id, '_NET_WM_STATE']));
}

// The managed windows titled with the product name, whichever process they belong to.
async function productWindows() {
  const out = await x(display.display, 'wmctrl', ['-l']);
  return out.split('\n').filter((l) => / Tamber Stock$/.test(l));
}

// The start's exit, or a failure once `ms` have passed without one.
async function ended(app, ms = 15000) {
  const start = Date.now();
  const result = await Promise.race([app.exited, sleep(ms).then(() => null)]);
  if (!result) {
    await app.kill();
    assert.fail(`the start did not end within ${ms} ms (stderr: ${app.stderr})`);
  }
  return { ...result, ms: Date.now() - start };
}

async function stockPage(app) {
  const page = await inspectPage(app.port);
  await waitFor(() => page.evaluate(
    'location.pathname === "/tamber-stock/index.html" && typeof KS === "object"'),
  { what: 'the stock page' });
  return page;
}

// Every file below the folder with its size and modification time.
async function snapshot(dir) {
  const out = {};
  for (const entry of await readdir(dir, { recursive: true, withFileTypes: true })) {
    const file = path.join(entry.parentPath ?? entry.path, entry.name);
    const s = await stat(file);
    out[path.relative(dir, file)] = entry.isDirectory() ? 'dir' : `${s.size} ${s.mtimeMs}`;
  }
  return out;
}

test('a second start brings the first window to the front and ends with 0 within seconds', async (t) => {
  const home = await makeHome();
  const bus = await startBus(home.dir);
  const env = { DBUS_SESSION_BUS_ADDRESS: bus.address };
  const first = await startApp({ display: display.display, home, extraEnv: env });
  let second;
  try {
    const id = await mainWindow(first);
    await x(display.display, 'xdotool', ['windowminimize', id]);
    await waitFor(async () => await hidden(id) && (await activeWindow()) !== id,
      { what: 'the window minimized' });

    second = await startApp({ display: display.display, home, extraEnv: env,
      args: ['--new-window', 'index.html'] });
    const { code, signal, ms } = await ended(second);
    t.diagnostic(`the second start ended after ${ms} ms`);
    assert.equal(signal, null);
    assert.equal(code, 0, second.stderr);
    assert.equal(second.stderr, '');

    // The first window is shown again and in front; it is the only one.
    await waitFor(async () => !(await hidden(id)) && (await activeWindow()) === id,
      { what: 'the first window raised' });
    assert.deepEqual(await windowsOf(display.display, first.child.pid), [id]);
    assert.equal((await productWindows()).length, 1, (await productWindows()).join('\n'));
    assert.equal(first.child.exitCode, null);

    await closeWindow(id);
    assert.equal((await first.exited).code, 0);
  } finally {
    await first.kill();
    await second?.kill();
    await bus.stop();
    await home.remove();
  }
});

test('a key list stored before a second start is still whole after it', async () => {
  const home = await makeHome();
  const bus = await startBus(home.dir);
  const env = { DBUS_SESSION_BUS_ADDRESS: bus.address };
  const apps = [];
  const start = async () => {
    const app = await startApp({ display: display.display, home, extraEnv: env });
    apps.push(app);
    return app;
  };
  try {
    const first = await start();
    const pa = await stockPage(first);
    assert.ok(await pa.evaluate('KS.add("pexels", "pexels-key-0001", "") !== null'));

    // The user goes on in the window that is in front after the second start.
    const second = await start();
    const front = await waitFor(async () => {
      if (second.child.exitCode !== null) return first;
      const [w] = await windowsOf(display.display, second.child.pid);
      return w && (await activeWindow()) === w ? second : null;
    }, { what: 'the window in front after the second start' });
    const pf = front === first ? pa : await stockPage(second);
    assert.ok(await pf.evaluate('KS.add("pixabay", "pixabay-key-0002", "") !== null'));
    // Later, in the first window.
    assert.ok(await pa.evaluate('KS.add("fal", "fal-key-0003", "") !== null'));
    pa.close();
    if (pf !== pa) pf.close();

    // Give the storage thread a moment before the windows go.
    await sleep(1500);
    for (const app of apps) {
      if (app.child.exitCode !== null) continue;
      await closeWindow(await mainWindow(app));
      assert.equal((await app.exited).code, 0);
    }

    const third = await start();
    const pc = await stockPage(third);
    assert.deepEqual(await pc.evaluate('KS.all().map((e) => e.p + ":" + e.key)'),
      ['pexels:pexels-key-0001', 'pixabay:pixabay-key-0002', 'fal:fal-key-0003']);
    pc.close();
  } finally {
    for (const app of apps) await app.kill();
    await bus.stop();
    await home.remove();
  }
});

test('profiles of different data folders run side by side on one bus, each one process', async () => {
  // One home on the default data folder, one on a folder of its own.
  const homeDefault = await makeHome();
  const homeOther = await makeHome();
  const bus = await startBus(homeOther.dir);
  const env = { DBUS_SESSION_BUS_ADDRESS: bus.address };
  const onDefault = { ...env, XDG_DATA_HOME: undefined };
  const apps = [];
  const start = async (home, extraEnv) => {
    const app = await startApp({ display: display.display, home, extraEnv });
    apps.push(app);
    return app;
  };
  try {
    const a = await start(homeDefault, onDefault);
    const b = await start(homeOther, env);
    const wa = await mainWindow(a);
    const wb = await mainWindow(b);
    assert.notEqual(wa, wb);

    const names = (await bus.names()).filter((n) => n.startsWith(IDENTIFIER));
    assert.equal(names.length, 2, names.join(' '));
    assert.ok(names.includes(IDENTIFIER), names.join(' '));
    assert.match(names.find((n) => n !== IDENTIFIER), /^studio\.bronvale\.tamberstock\.[A-Za-z_][A-Za-z0-9_-]*$/);

    // A second start of either profile hands over to its own first process.
    for (const [home, extraEnv, owner, id] of [[homeDefault, onDefault, a, wa], [homeOther, env, b, wb]]) {
      const again = await start(home, extraEnv);
      const { code } = await ended(again);
      assert.equal(code, 0, again.stderr);
      await waitFor(async () => (await activeWindow()) === id, { what: `window ${id} in front` });
      assert.deepEqual(await windowsOf(display.display, owner.child.pid), [id]);
    }
    assert.equal((await productWindows()).length, 2);
  } finally {
    for (const app of apps) await app.kill();
    await bus.stop();
    await homeDefault.remove();
    await homeOther.remove();
  }
});

test('without a bus to reach the first process, a second start leaves its profile alone', async () => {
  const home = await makeHome();
  const noBus = { DBUS_SESSION_BUS_ADDRESS: `unix:path=${path.join(home.dir, 'no-bus')}` };
  const profile = path.join(home.env.XDG_DATA_HOME, IDENTIFIER);
  const apps = [];
  const start = async (extraEnv) => {
    const app = await startApp({ display: display.display, home, extraEnv });
    apps.push(app);
    return app;
  };
  let bus;
  try {
    const first = await start(noBus);
    const id = await mainWindow(first);
    const pa = await stockPage(first);
    assert.ok(await pa.evaluate('KS.add("pexels", "pexels-key-0001", "") !== null'));
    await sleep(1500);
    const before = await snapshot(profile);

    const second = await start(noBus);
    const { code, signal, ms } = await ended(second);
    assert.equal(signal, null);
    assert.equal(code, 1);
    const [, folder] = second.stderr.match(BUSY) ?? assert.fail(`stderr: ${JSON.stringify(second.stderr)}`);
    assert.equal(folder, profile);
    assert.ok(ms < 15000);

    // A start on a bus where the first process is not registered is turned away the same way.
    bus = await startBus(home.dir);
    const third = await start({ DBUS_SESSION_BUS_ADDRESS: bus.address });
    assert.equal((await ended(third)).code, 1);
    assert.match(third.stderr, BUSY);

    assert.equal((await productWindows()).length, 1, (await productWindows()).join('\n'));
    assert.deepEqual(await windowsOf(display.display, first.child.pid), [id]);
    assert.deepEqual(await snapshot(profile), before);
    assert.deepEqual(await pa.evaluate('KS.all().map((e) => e.key)'), ['pexels-key-0001']);
    pa.close();

    // A process that ends abnormally leaves no lock behind.
    await first.kill();
    const fourth = await start(noBus);
    const wd = await mainWindow(fourth);
    const pd = await stockPage(fourth);
    assert.deepEqual(await pd.evaluate('KS.all().map((e) => e.key)'), ['pexels-key-0001']);
    pd.close();
    await closeWindow(wd);
    assert.equal((await fourth.exited).code, 0);
  } finally {
    for (const app of apps) await app.kill();
    await bus?.stop();
    await home.remove();
  }
});
