// Selects in the real window: drawn by the page's own rules, and their drop-down list, read
// from the screen (the list is a popup window of its own), driven with the real mouse and
// keyboard through xdotool.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';
import { startDisplay, makeHome, startApp, inspectPage, mainWindowOf, waitFor, x, sleep } from './harness.mjs';

const run = promisify(execFile);
let display, home, app, page, windowId;

before(async () => {
  display = await startDisplay();
  home = await makeHome();
  app = await startApp({ display: display.display, home });
  page = await inspectPage(app.port);
  // A fresh profile shows the key screen: the provider select beside a text and a password field.
  await waitFor(() => page.evaluate(`location.pathname === "/tamber-stock/index.html" &&
    document.readyState === "complete" && !!document.querySelector('select.kp')`),
  { what: 'the key screen' });
  windowId = await mainWindowOf(display.display, app.child.pid);
  // The window is maximized; the page is laid out once it has its final size.
  await waitFor(async () => (await page.evaluate('innerWidth')) > 1800, { what: 'the maximized page' });
  // Two animation frames: the frame of the new layout has been made and handed over to be shown.
  await page.evaluate('new Promise((res) => requestAnimationFrame(() => requestAnimationFrame(() => res(true))))');
  await sleep(500);
});
after(async () => {
  page?.close();
  await app?.kill();
  await home?.remove();
  await display?.stop();
});

const xdo = (...args) => x(display.display, 'xdotool', args.map(String));

async function geometry(id) {
  const out = await x(display.display, 'xwininfo', ['-id', String(id)]);
  const n = (re) => Number(out.match(re)[1]);
  return { x: n(/Absolute upper-left X:\s+(-?\d+)/), y: n(/Absolute upper-left Y:\s+(-?\d+)/),
    width: n(/Width:\s+(\d+)/), height: n(/Height:\s+(\d+)/) };
}

// The whole screen as RGB bytes.
async function screen() {
  const { stdout } = await run('import', ['-silent', '-window', 'root', '-depth', '8', 'rgb:-'],
    { env: { ...process.env, DISPLAY: display.display }, encoding: 'buffer', maxBuffer: 1 << 24 });
  const width = 1920;
  return {
    width, height: stdout.length / 3 / width,
    at(px, py) { const i = (Math.round(py) * width + Math.round(px)) * 3; return [stdout[i], stdout[i + 1], stdout[i + 2]]; },
  };
}
const hex = ([r, g, b]) => '#' + [r, g, b].map((v) => v.toString(16).padStart(2, '0')).join('');
const lum = ([r, g, b]) => 0.299 * r + 0.587 * g + 0.114 * b;

// An element's box in screen coordinates: the web view fills the window's client area.
async function box(selector) {
  const r = await page.evaluate(`(() => { const b = document.querySelector(${JSON.stringify(selector)}).getBoundingClientRect();
    return { x: b.x, y: b.y, width: b.width, height: b.height }; })()`);
  const g = await geometry(windowId);
  return { ...r, sx: g.x + r.x, sy: g.y + r.y };
}

// The open list: a visible override-redirect window of the app's process that draws (the
// toolkit's menus keep an input-only one of their own beside it while they are open).
async function popup() {
  let ids = [];
  try {
    ids = (await xdo('search', '--onlyvisible', '--pid', app.child.pid)).split('\n').filter(Boolean);
  } catch {
    return null;
  }
  for (const id of ids) {
    if (String(Number(id)) === String(Number(windowId))) continue;
    const info = await x(display.display, 'xwininfo', ['-id', id]).catch(() => '');
    if (/Override Redirect State: yes/.test(info) && /Map State: IsViewable/.test(info) &&
      /Class: InputOutput/.test(info)) {
      return { id, ...(await geometry(id)) };
    }
  }
  return null;
}
const openList = async (selector) => {
  assert.equal(await popup(), null, 'no list open before');
  const b = await box(selector);
  await xdo('mousemove', Math.round(b.sx + b.width / 2), Math.round(b.sy + b.height / 2));
  await xdo('click', 1);
  return waitFor(popup, { what: 'the open list', timeout: 10000 });
};
const closed = () => waitFor(async () => (await popup()) === null, { what: 'the list to close', timeout: 10000 });

// The list's rows as the screen shows them: bands of text separated by empty lines; a heading
// is drawn in the page's grey, an item in its text colour. Each band keeps its ink as a bitmap
// of the text (the chosen mark in front of it left out) to tell equal rows apart.
function rowsOf(shot, p) {
  const inkAt = (px, py) => lum(shot.at(px, py)) > 0x48;
  const bands = [];
  let cur = null;
  for (let yy = 2; yy < p.height - 2; yy++) {
    let any = false;
    for (let xx = 4; xx < p.width - 10; xx++) if (inkAt(p.x + xx, p.y + yy)) { any = true; break; }
    if (any) {
      if (cur && yy - cur.end <= 3) cur.end = yy;
      else bands.push(cur = { start: yy, end: yy });
    }
  }
  return bands.map((b) => {
    let max = 0, mark = false, bits = '';
    for (let yy = b.start; yy <= b.end; yy++) {
      for (let xx = 4; xx < p.width - 10; xx++) {
        const c = shot.at(p.x + xx, p.y + yy);
        const l = lum(c);
        if (xx < 24 && c[2] > c[0] + 40 && c[0] > c[1] + 20 && l > 0x48) mark = true;  // purple
        else if (l > max) max = l;
        if (xx >= 24) bits += l > 0x48 ? '1' : '0';
      }
    }
    return { heading: max < 0xb8, mark, bits, y: p.y + (b.start + b.end) / 2, max };
  });
}

// The select's rows as the page holds them: group headings and options in document order.
const pageRows = (selector) => page.evaluate(`[...document.querySelector(${JSON.stringify(selector)}).children]
  .flatMap((c) => c.tagName === 'OPTGROUP'
    ? [{ heading: true, text: c.label }, ...[...c.children].map((o) => ({ heading: false, text: o.text, value: o.value, disabled: o.disabled }))]
    : [{ heading: false, text: c.text, value: c.value, disabled: c.disabled }])`);
const valueOf = (selector) => page.evaluate(`document.querySelector(${JSON.stringify(selector)}).value`);

// A select of the test's own, fixed at a place of the window and styled by the page's rules.
const addSelect = (id, place, options, chosen = 0) => page.evaluate(`(() => {
  const s = document.createElement('select');
  s.id = ${JSON.stringify(id)};
  s.style.cssText = ${JSON.stringify(place)} + ';position:fixed;width:240px;z-index:9';
  s.innerHTML = ${JSON.stringify(options)};
  s.selectedIndex = ${chosen};
  document.body.appendChild(s);
  return 1;
})()`);

test('a select is drawn in the page\'s colours and as tall as the text fields beside it', async () => {
  const sel = await box('select.kp');
  const text = await box('input.kl');
  const pass = await box('input.kk');
  assert.ok(Math.abs(sel.height - text.height) < 0.5, `select ${sel.height} px, text field ${text.height} px`);
  assert.ok(Math.abs(sel.height - pass.height) < 0.5, `select ${sel.height} px, password field ${pass.height} px`);
  const shot = await screen();
  // Inside the border, in the left padding: the page's field colour, exactly.
  for (const [dx, dy] of [[4, sel.height / 2], [sel.width / 2, 3], [sel.width - 30, sel.height - 4]]) {
    assert.equal(hex(shot.at(sel.sx + dx, sel.sy + dy)), '#111113', `select at +${dx},+${dy}`);
  }
  // The border: the same pixels as the text field's below it.
  for (const dx of [0, 1]) {
    const s = shot.at(sel.sx + dx, sel.sy + sel.height / 2);
    const t = shot.at(text.sx + dx, text.sy + text.height / 2);
    assert.deepEqual(s, t, `left border column ${dx}: select ${hex(s)}, text field ${hex(t)}`);
  }
  const sTop = shot.at(sel.sx + sel.width / 2, sel.sy);
  const tTop = shot.at(text.sx + text.width / 2, text.sy);
  assert.ok(sTop.every((v, i) => Math.abs(v - tTop[i]) <= 3), `top border: select ${hex(sTop)}, text field ${hex(tTop)}`);
  // A drop-down arrow in the text colour near the right edge, on the field's colour.
  let arrow = 0;
  for (let dx = 4; dx < 22; dx++) {
    for (let dy = -5; dy <= 5; dy++) {
      if (lum(shot.at(sel.sx + sel.width - dx, sel.sy + sel.height / 2 + dy)) > 0xa0) arrow++;
    }
  }
  assert.ok(arrow >= 6, `arrow pixels: ${arrow}`);
});

test('the open provider list shows the group headings as text and each provider once, in the page\'s order', async () => {
  const want = await pageRows('select.kp');
  const before = await valueOf('select.kp');
  const p = await openList('select.kp');
  await sleep(300);
  const shot = await screen();
  await run('import', ['-silent', '-window', 'root', '/tmp/tamber-e2e-select-list.png'],
    { env: { ...process.env, DISPLAY: display.display } }).catch(() => {});
  const sel = await box('select.kp');
  // A dark list at the select, as wide as it at least, below or above it.
  assert.equal(hex(shot.at(p.x + 2, p.y + 2)), '#111113');
  assert.ok(Math.abs(p.x - sel.sx) <= 1 && p.width >= sel.width - 1, `list at ${p.x}, ${p.width} wide`);
  assert.ok(p.y >= sel.sy + sel.height - 1 || p.y + p.height <= sel.sy + 1, 'the list leaves the select visible');
  const rows = rowsOf(shot, p);
  assert.deepEqual(rows.map((r) => (r.heading ? 'heading' : 'item')), want.map((r) => (r.heading ? 'heading' : 'item')),
    `rows on screen (brightness ${rows.map((r) => Math.round(r.max)).join(' ')})`);
  const items = rows.filter((r) => !r.heading);
  assert.equal(new Set(items.map((r) => r.bits)).size, items.length, 'an item drawn twice');
  const headings = rows.filter((r) => r.heading);
  assert.equal(new Set(headings.map((r) => r.bits)).size, headings.length, 'a heading drawn twice');
  // The chosen one is marked, and only it.
  const chosen = want.filter((r) => !r.heading).findIndex((r) => r.value === before);
  assert.deepEqual(items.map((r, i) => [i, r.mark]).filter(([, m]) => m).map(([i]) => i), [chosen]);
  await xdo('key', 'Escape');
  await closed();
  assert.equal(await valueOf('select.kp'), before, 'Escape changes nothing');
  assert.doesNotMatch(app.stderr, /markup/i);
});

test('arrows, Home/End, type-ahead and Enter choose an item, skipping the headings; space opens the list', async () => {
  await page.evaluate(`(() => { const s = document.querySelector('select.kp'); s.selectedIndex = 0;
    window.__changes = []; s.addEventListener('change', () => window.__changes.push(s.value)); return 1; })()`);
  const options = (await pageRows('select.kp')).filter((r) => !r.heading);
  // Down past the end of the first group crosses a heading.
  await openList('select.kp');
  await xdo('key', 'Down', 'Down', 'Down', 'Return');
  await closed();
  assert.equal(await valueOf('select.kp'), options[3].value);
  await openList('select.kp');
  await xdo('key', 'End', 'Up', 'Return');
  await closed();
  assert.equal(await valueOf('select.kp'), options[options.length - 2].value);
  await openList('select.kp');
  await xdo('key', 'Home', 'Return');
  await closed();
  assert.equal(await valueOf('select.kp'), options[0].value);
  // Type-ahead: the first item after the chosen one that starts with the letter.
  const target = options.findIndex((o, i) => i > 0 && o.text[0].toLowerCase() !== options[0].text[0].toLowerCase());
  await openList('select.kp');
  await xdo('type', options[target].text[0].toLowerCase());
  await xdo('key', 'Return');
  await closed();
  assert.equal(await valueOf('select.kp'), options[target].value);
  // Opened from the keyboard too: space on the focused select.
  await page.evaluate(`(document.querySelector('select.kp').focus(), 1)`);
  await xdo('key', 'space');
  await waitFor(popup, { what: 'the list opened from the keyboard', timeout: 10000 });
  await xdo('key', 'Home', 'Down', 'Return');
  await closed();
  assert.equal(await valueOf('select.kp'), options[1].value);
  assert.deepEqual(await page.evaluate('window.__changes'), [options[3].value,
    options[options.length - 2].value, options[0].value, options[target].value, options[1].value]);
});

test('a click on an item chooses it; a click outside closes the list without a change', async () => {
  await page.evaluate(`(() => { const s = document.querySelector('select.kp'); s.selectedIndex = 0; return 1; })()`);
  const options = (await pageRows('select.kp')).filter((r) => !r.heading);
  let p = await openList('select.kp');
  await sleep(300);
  const items = rowsOf(await screen(), p).filter((r) => !r.heading);
  assert.equal(items.length, options.length);
  await xdo('mousemove', p.x + Math.round(p.width / 2), Math.round(items[5].y));
  await sleep(100);
  await xdo('click', 1);
  await closed();
  assert.equal(await valueOf('select.kp'), options[5].value);
  p = await openList('select.kp');
  await xdo('mousemove', p.x + p.width + 40, p.y + 10);
  await xdo('click', 1);
  await closed();
  assert.equal(await valueOf('select.kp'), options[5].value);
});

test('disabled items are drawn and skipped, and cannot be chosen', async () => {
  await addSelect('e2eSel', 'left:40px;top:40px',
    '<option>Alpha</option><option disabled>Beta</option><option>Gamma</option>');
  let p = await openList('#e2eSel');
  await sleep(300);
  const rows = rowsOf(await screen(), p);
  assert.equal(rows.length, 3, 'three rows drawn');
  // A click on the disabled row leaves the list open and the value as it was.
  await xdo('mousemove', p.x + Math.round(p.width / 2), Math.round(rows[1].y));
  await xdo('click', 1);
  await sleep(300);
  assert.notEqual(await popup(), null, 'the list stays open');
  assert.equal(await valueOf('#e2eSel'), 'Alpha');
  await xdo('key', 'Escape');
  await closed();
  p = await openList('#e2eSel');
  await xdo('key', 'Down', 'Return');
  await closed();
  assert.equal(await valueOf('#e2eSel'), 'Gamma');
  await page.evaluate('(document.getElementById("e2eSel").remove(), 1)');
  assert.doesNotMatch(app.stderr, /markup/i);
});

test('a long list near the bottom of the screen opens above its select and scrolls', async () => {
  await addSelect('e2eLong', 'left:40px;bottom:12px',
    Array.from({ length: 80 }, (_, i) => `<option value="v${i}">Eintrag ${i}</option>`).join(''), 40);
  const sel = await box('#e2eLong');
  const p = await openList('#e2eLong');
  assert.ok(p.y + p.height <= sel.sy + 1, `list ${p.y}..${p.y + p.height} above the select at ${sel.sy}`);
  assert.ok(p.y >= 0 && p.height < 80 * 16, `list ${p.height} px tall from ${p.y}`);
  await sleep(300);
  // The chosen row is scrolled into view and marked.
  const rows = rowsOf(await screen(), p);
  assert.equal(rows.filter((r) => r.mark).length, 1, 'the chosen row is in view');
  await xdo('key', 'End', 'Return');
  await closed();
  assert.equal(await valueOf('#e2eLong'), 'v79');
  await openList('#e2eLong');
  await xdo('key', 'Page_Up', 'Return');
  await closed();
  const v = Number((await valueOf('#e2eLong')).slice(1));
  assert.ok(v < 79 && v > 0, `a page up from the last: ${v}`);
  await page.evaluate('(document.getElementById("e2eLong").remove(), 1)');
});

test('the list closes when the page goes away while it is open', async () => {
  await addSelect('e2eGone', 'left:40px;top:40px', '<option>Alpha</option><option>Beta</option>');
  await openList('#e2eGone');
  await page.evaluate('(setTimeout(() => location.reload(), 50), 1)', { awaitPromise: false });
  await closed();
  await waitFor(() => page.evaluate(`document.readyState === "complete" && !!document.querySelector('select.kp')`),
    { what: 'the key screen again' });
  // The page takes the mouse and keyboard again: a click on the provider select opens its list.
  await openList('select.kp');
  await xdo('key', 'Escape');
  await closed();
});
