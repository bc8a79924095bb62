// The page on a display of scale 2, without a GPU: X11 with GDK_SCALE=2 and a Wayland output at
// scale 2. Judged from what reaches the screen, in device pixels.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import { createInterface } from 'node:readline';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';
import {
  startDisplay, startWayland, makeHome, startApp, inspectPage, mainWindowOf, windowInfo, waitFor,
  sleep,
} from './harness.mjs';
import {
  refusingProxy, openAiTool, boxOf, scaled, same, settled, assertCostDialogBlurs,
  assertRedrawsOnlySparks, grabXWindow,
} from './screen.mjs';

const run = promisify(execFile);
const HERE = path.dirname(fileURLToPath(import.meta.url));
const SCALE = 2;
const TYPED = 'Leuchtturm';

// Each display gives the app's process, a grab of the view (its size in CSS pixels given),
// real typing where the display has a keyboard, and a count of what the window redraws where
// the display reports it.
const DISPLAYS = [
  {
    name: 'X11 at GDK_SCALE=2',
    async start(home, env) {
      const x = await startDisplay({ size: '3840x2160' });
      const app = await startApp({ display: x.display, home, extraEnv: { ...env, GDK_SCALE: String(SCALE) } });
      const id = await mainWindowOf(x.display, app.child.pid);
      await waitFor(async () => (await windowInfo(x.display, id)).maximized, { what: 'a maximized window' });
      const xenv = { ...process.env, DISPLAY: x.display };
      return {
        app, stop: () => x.stop(),
        grab: () => grabXWindow(x.display, id),
        async type(text) {
          await run('xdotool', ['windowactivate', '--sync', id], { env: xenv });
          await run('xdotool', ['type', '--delay', '40', text], { env: xenv });
        },
        redraws: (page) => assertRedrawsOnlySparks(page, x.display, id, SCALE),
      };
    },
  },
  {
    name: 'Wayland output at scale 2',
    async start(home, env) {
      const wl = await startWayland({ scale: SCALE, width: 1920, height: 1080 });
      const app = await startApp({ display: wl, home, extraEnv: env });
      const W = wl.width * SCALE;
      const H = wl.height * SCALE;
      let n = 0;
      return {
        app, stop: () => wl.stop(),
        // The maximized view reaches the output's right and bottom edges.
        async grab({ vw, vh }) {
          const file = path.join(home.dir, `output-${n++}.png`);
          await wl.screenshot(file);
          const [w, h] = [vw * SCALE, vh * SCALE];
          const { stdout } = await run('convert', [file, '-crop', `${w}x${h}+${W - w}+${H - h}`, '+repage',
            '-depth', '8', 'gray:-'], { encoding: 'buffer', maxBuffer: 1 << 27 });
          assert.equal(stdout.length, w * h, 'one grey byte per device pixel of the view');
          return { width: w, height: h, px: stdout };
        },
        type: null,  // weston's headless back end has no seat
        redraws: null,
      };
    },
  },
];

// The view's size in CSS pixels and its scale, once `ok` holds and they stay the same for a
// second (a window manager may resize a new window more than once).
async function settledView(page, ok) {
  let last = '';
  return waitFor(async () => {
    const v = await page.evaluate('({ vw: innerWidth, vh: innerHeight, scale: devicePixelRatio })');
    const still = JSON.stringify(v) === last;
    last = JSON.stringify(v);
    return still && ok(v) && v;
  }, { interval: 1000, what: 'the view at its size' });
}

// A quarter-sized frame, or one drawn in logical pixels and stretched, fails here: stripes one
// device pixel wide in each corner of the view, where the page lays them.
async function assertSharpCorners(page, grab, view) {
  const s = view.scale;
  const corners = await page.evaluate(`(() => {
    const at = [['left', 'top'], ['right', 'top'], ['left', 'bottom'], ['right', 'bottom']];
    return at.map(([h, v]) => {
      const c = document.createElement('canvas');
      c.className = 'e2eStripes';
      c.width = c.height = 24 * devicePixelRatio;
      c.style.cssText = 'position:fixed;z-index:2147483647;width:24px;height:24px;' + h + ':0;' + v + ':0';
      const g = c.getContext('2d');
      g.fillStyle = '#000';
      g.fillRect(0, 0, c.width, c.height);
      g.fillStyle = '#fff';
      for (let x = 0; x < c.width; x += 2) g.fillRect(x, 0, 1, c.height);
      document.body.appendChild(c);
      const b = c.getBoundingClientRect();
      return { x: b.left, y: b.top, w: b.width, h: b.height };
    });
  })()`);
  const shot = await settled(page, grab, { x: 0, y: 0, w: view.vw * s, h: view.vh * s - s + 1 });
  await page.evaluate(`(document.querySelectorAll('.e2eStripes').forEach((c) => c.remove()), true)`);
  // A window manager may give the window an odd height in device pixels: the view's last
  // logical row is then cut.
  assert.ok(Math.abs(shot.width - view.vw * s) < s && Math.abs(shot.height - view.vh * s) < s,
    `the view (${view.vw}x${view.vh}) fills the window (${shot.width}x${shot.height})`);
  const found = corners.map((css) => {
    const r = scaled(css, s);
    let steps = 0;
    let pairs = 0;
    for (let y = r.y + 2; y < r.y + r.h - 2; y++) {
      for (let x = r.x + 2; x < r.x + r.w - 3; x++) {
        pairs++;
        if (Math.abs(shot.px[y * shot.width + x] - shot.px[y * shot.width + x + 1]) > 200) steps++;
      }
    }
    return steps / pairs;
  });
  assert.ok(found.every((f) => f > 0.95), `stripes one device pixel wide in every corner at scale ${s}: ${found}`);
}

for (const kind of DISPLAYS) {
  describe(kind.name, () => {
    let home, proxy, shell, page, view;
    const grab = () => shell.grab(view);
    before(async () => {
      home = await makeHome();
      proxy = await refusingProxy();
      shell = await kind.start(home, proxy.env);
      page = await inspectPage(shell.app.port);
      await openAiTool(page);
      view = await settledView(page, (v) => v.vw >= 1900);  // maximized, 1920 logical pixels wide
    });
    after(async () => {
      page?.close();
      await shell?.app.kill();
      await shell?.stop();
      await home?.remove();
      await proxy?.close();
    });

    test('the window shows the whole page, sharp in device pixels', async () => {
      assert.equal(view.scale, SCALE);
      await assertSharpCorners(page, grab, view);
    });

    test('what the page changes reaches the screen: typed text and the sparks at rest', async () => {
      const field = scaled(await boxOf(page, '#q1'), SCALE);
      await page.evaluate(`(document.getElementById('q1').value = '', document.getElementById('q1').focus(), true)`);
      const empty = await settled(page, grab, field);
      if (shell.type) {
        await shell.type(TYPED);
      } else {
        await page.evaluate(`(document.getElementById('q1').value = ${JSON.stringify(TYPED)}, true)`);
      }
      await waitFor(() => page.evaluate(`document.getElementById('q1').value === ${JSON.stringify(TYPED)}`),
        { what: 'the text in the field' });
      const typed = await settled(page, grab, field, empty);
      assert.ok(!same(empty, typed, field), 'the text reaches the screen');

      await page.evaluate('(document.activeElement?.blur(), true)');
      const sparks = scaled(await boxOf(page, '.magic canvas'), SCALE);
      const first = await grab();
      await sleep(400);
      assert.ok(!same(first, await grab(), sparks), 'the sparks move on the screen');
      if (shell.redraws) await shell.redraws(page);
    });

    test('the open cost dialog blurs the page behind its overlay', async () => {
      await assertCostDialogBlurs(page, grab, SCALE);
    });
  });
}

// A desktop's settings daemon changes the scale of a window that is open: GTK follows the
// X settings' Gdk/WindowScalingFactor where GDK_SCALE is not set.
describe('X11 whose scale changes while the window is open', () => {
  let x, home, proxy, app, page, settings, id;
  const answers = [];
  const setScale = async (s) => {
    const answered = new Promise((r) => answers.push(r));
    settings.stdin.write(`Gdk/WindowScalingFactor=${s}\n`);
    await answered;
  };
  before(async () => {
    x = await startDisplay({ size: '3840x2160' });
    home = await makeHome();
    proxy = await refusingProxy();
    settings = spawn('/usr/bin/python3', [path.join(HERE, 'xsettings.py'), 'Gdk/WindowScalingFactor=1'],
      { env: { ...process.env, DISPLAY: x.display }, stdio: ['pipe', 'pipe', 'inherit'] });
    const lines = createInterface({ input: settings.stdout });
    const ready = new Promise((r) => answers.push(r));
    lines.on('line', () => answers.shift()?.());
    await ready;
    app = await startApp({ display: x.display, home, extraEnv: proxy.env });
    page = await inspectPage(app.port);
    await openAiTool(page);
    id = await mainWindowOf(x.display, app.child.pid);
    // Restored: a maximized window keeps its device size, which GTK does not learn when the
    // window manager refuses the size GTK asks for at the new scale.
    await waitFor(async () => (await windowInfo(x.display, id)).maximized, { what: 'a maximized window' });
    await run('wmctrl', ['-i', '-r', id, '-b', 'remove,maximized_vert,maximized_horz'],
      { env: { ...process.env, DISPLAY: x.display } });
  });
  after(async () => {
    page?.close();
    await app?.kill();
    settings?.kill();
    await x?.stop();
    await home?.remove();
    await proxy?.close();
  });

  test('the page is redrawn whole and sharp at each new scale', async () => {
    const grab = () => grabXWindow(x.display, id);
    // The window keeps its size in logical pixels: 1440 x 900.
    let view = await settledView(page, (v) => v.scale === 1 && v.vw === 1440);
    await assertSharpCorners(page, grab, view);
    for (const s of [2, 1]) {
      await setScale(s);
      view = await settledView(page, (v) => v.scale === s && v.vw === 1440);
      await assertSharpCorners(page, grab, view);
      const field = scaled(await boxOf(page, '#q1'), s);
      const before = await settled(page, grab, field);
      await page.evaluate(`(document.getElementById('q1').value = 'Maßstab ${s}', true)`);
      assert.ok(!same(before, await settled(page, grab, field, before), field),
        `a change of the page reaches the screen at scale ${s}`);
    }
  });
});
