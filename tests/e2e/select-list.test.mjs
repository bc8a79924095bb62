// The open select list as the desktop has it, on X11 and on a headless Wayland compositor:
// it sits under its select (above it near the bottom of the screen), a click where the
// toolkit says a row is chooses that row, and screen readers find every row through the
// accessibility tree (AT-SPI on a session bus of the test's own). Wayland is mutter's headless
// compositor: it has a seat, and its remote-desktop input stands in for the user's.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import path from 'node:path';
import { promisify } from 'node:util';
import {
  ROOT, startDisplay, startMutter, startBus, makeHome, startApp, inspectPage, waitFor, x, sleep,
} from './harness.mjs';

const run = promisify(execFile);

const KEYSYMS = { space: 0x20, Escape: 0xff1b };

const desktops = {
  async x11() {
    const display = await startDisplay();
    const xdo = (...args) => x(display.display, 'xdotool', args.map(String));
    return {
      display: display.display,
      env: { DISPLAY: display.display },
      key: (name) => xdo('key', name),
      click: async (px, py) => { await xdo('mousemove', px, py); await sleep(100); await xdo('click', 1); },
      stop: () => display.stop(),
    };
  },
  // mutter on the test's bus, where the app's accessibility bus is found too.
  async wayland(home, bus) {
    const mutter = await startMutter({ bus });
    return {
      display: mutter,
      env: {},
      // The pointer exists from its first motion on: one before the test's own.
      async ready() {
        await mutter.input.move(1, 1);
        await sleep(500);
      },
      key: (name) => mutter.input.key(KEYSYMS[name]),
      async click(px, py) {
        await mutter.input.move(Math.round(px), Math.round(py));
        await sleep(100);
        await mutter.input.click();
      },
      stop: () => mutter.stop(),
    };
  },
};

// The selects: the key screen's provider select, and a long one of the test's own at the
// bottom of the window.
const CASES = [
  { name: 'the provider select', selector: 'select.kp', above: false },
  {
    name: 'a long select at the bottom of the window', selector: '#e2eLong', above: true,
    make: `(() => {
      const s = document.createElement('select');
      s.id = 'e2eLong';
      s.style.cssText = 'position:fixed;left:40px;bottom:12px;width:240px;z-index:9';
      s.innerHTML = Array.from({ length: 80 }, (_, i) => '<option value="v' + i + '">Eintrag ' + i + '</option>').join('');
      s.selectedIndex = 40;
      document.body.appendChild(s);
      return 1;
    })()`,
  },
];

for (const kind of Object.keys(desktops)) {
  describe(`the select list on ${kind === 'x11' ? 'X11' : 'Wayland (mutter, headless)'}`, () => {
    let desk, bus, home, app, page;

    before(async () => {
      home = await makeHome();
      bus = await startBus(home.dir);
      desk = await desktops[kind](home, bus);
      app = await startApp({ display: desk.display, home,
        extraEnv: { DBUS_SESSION_BUS_ADDRESS: bus.address, NO_AT_BRIDGE: '0' } });
      page = await inspectPage(app.port);
      await waitFor(() => page.evaluate(`location.pathname === "/tamber-stock/index.html" &&
        document.readyState === "complete" && !!document.querySelector('select.kp')`),
      { what: 'the key screen' });
      await waitFor(async () => (await page.evaluate('innerWidth')) > 1800, { what: 'the maximized page' });
      await desk.ready?.();
      await sleep(500);
    });
    after(async () => {
      page?.close();
      await app?.kill();
      await desk?.stop();
      await bus?.stop();
      await home?.remove();
    });

    // The app's accessible objects, the page left out.
    async function tree() {
      const { stdout } = await run('/usr/bin/python3', [path.join(ROOT, 'tests/e2e/a11y-tree.py'),
        String(app.child.pid)], { env: { ...process.env, ...desk.env, DBUS_SESSION_BUS_ADDRESS: bus.address },
        maxBuffer: 1 << 24 });
      return JSON.parse(stdout);
    }
    const box = (o) => ({ x: o.box[0], y: o.box[1], width: o.box[2], height: o.box[3] });
    // The shown menu and its rows, or null.
    async function openList() {
      const all = await tree();
      const at = all.findIndex((o) => o.role === 'menu' && o.states.includes('showing'));
      if (at < 0) return null;
      const rows = [];
      for (let i = at + 1; i < all.length && all[i].depth > all[at].depth; i++) {
        if (all[i].depth === all[at].depth + 1) rows.push(all[i]);
      }
      return { box: box(all[at]), rows, view: box(all.find((o) => o.role === 'document web')) };
    }

    // The select's rows as the page holds them, and its box.
    const pageRows = (selector) => page.evaluate(`[...document.querySelector(${JSON.stringify(selector)}).children]
      .flatMap((c) => c.tagName === 'OPTGROUP'
        ? [{ heading: true, text: c.label }, ...[...c.children].map((o) => ({ heading: false, text: o.text, value: o.value }))]
        : [{ heading: false, text: c.text, value: c.value }])`);
    const valueOf = (selector) => page.evaluate(`document.querySelector(${JSON.stringify(selector)}).value`);
    const rectOf = (selector) => page.evaluate(`(() => { const b = document.querySelector(${JSON.stringify(selector)}).getBoundingClientRect();
      return { x: b.x, y: b.y, width: b.width, height: b.height }; })()`);

    for (const c of CASES) {
      test(`${c.name}: its list opens ${c.above ? 'above' : 'under'} it, its rows are in the accessibility tree, a click chooses one`, async () => {
        if (c.make) await page.evaluate(c.make);
        const want = await pageRows(c.selector);
        const before = await valueOf(c.selector);
        assert.equal(await openList(), null, 'no list open before');
        await page.evaluate(`(document.querySelector(${JSON.stringify(c.selector)}).focus(), 1)`);
        await desk.key('space');
        const list = await waitFor(openList, { what: 'the open list in the accessibility tree', timeout: 10000 });

        // Each row once, in the page's order: headings as headings, options by their label,
        // the chosen one checked.
        assert.deepEqual(list.rows.map((r) => [r.role, r.name]),
          want.map((r) => [r.heading ? 'heading' : 'check menu item', r.text]));
        const items = want.filter((r) => !r.heading);
        assert.deepEqual(list.rows.filter((r) => r.role !== 'heading').flatMap((r, i) => (r.states.includes('checked') ? [i] : [])),
          [items.findIndex((r) => r.value === before)], 'the chosen one is checked');

        // At its select, in the window's coordinates as the toolkit has them.
        const r = await rectOf(c.selector);
        const sel = { x: list.view.x + r.x, y: list.view.y + r.y, width: r.width, height: r.height };
        const l = list.box;
        assert.ok(Math.abs(l.x - sel.x) <= 1 && l.width >= sel.width - 1, `list at x ${l.x}, ${l.width} wide; select at ${sel.x}, ${sel.width} wide`);
        const gap = c.above ? sel.y - (l.y + l.height) : l.y - (sel.y + sel.height);
        assert.ok(gap >= -1 && gap <= 8, `list ${l.y}..${l.y + l.height}, select ${sel.y}..${sel.y + sel.height}`);
        assert.ok(l.y >= 0, `list from ${l.y}`);

        // Where the toolkit says a row is, the compositor has it: a click there chooses it.
        const inside = list.rows.filter((o) => o.role !== 'heading' && !o.states.includes('checked') &&
          o.box[1] >= l.y + 4 && o.box[1] + o.box[3] <= l.y + l.height - 4);
        const target = inside[Math.floor(inside.length / 2)];
        await desk.click(target.box[0] + target.box[2] / 2, target.box[1] + target.box[3] / 2);
        await waitFor(async () => (await openList()) === null, { what: 'the list to close', timeout: 10000 });
        assert.equal(await valueOf(c.selector), items.find((o) => o.text === target.name).value);
        if (c.make) await page.evaluate(`(document.querySelector(${JSON.stringify(c.selector)}).remove(), 1)`);
      });
    }

    test('Escape closes the list, and it leaves the accessibility tree', async () => {
      const before = await valueOf('select.kp');
      await page.evaluate(`(document.querySelector('select.kp').focus(), 1)`);
      await desk.key('space');
      await waitFor(openList, { what: 'the open list', timeout: 10000 });
      await desk.key('Escape');
      await waitFor(async () => (await openList()) === null, { what: 'the list to close', timeout: 10000 });
      assert.equal(await valueOf('select.kp'), before);
      assert.doesNotMatch(app.stderr, /markup|CRITICAL.*menu/i);
    });
  });
}
