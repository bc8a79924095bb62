// How the real window draws the page: the cost dialog's overlay blurs what lies behind it,
// judged from screenshots of the window, not from what the page's style sheet asks for.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';
import {
  startDisplay, makeHome, startApp, inspectPage, mainWindowOf, windowInfo, waitFor,
} from './harness.mjs';
import {
  refusingProxy, openAiTool, boxOf, same, settled, assertCostDialogBlurs, assertRedrawsOnlySparks,
  grabXWindow,
} from './screen.mjs';

const run = promisify(execFile);

let display, home, app, page, windowId, proxy;
before(async () => {
  display = await startDisplay();
  home = await makeHome();
  // The page asks outside services for prices at load; they meet a proxy that refuses all.
  proxy = await refusingProxy();
  app = await startApp({ display: display.display, home, extraEnv: proxy.env });
  page = await inspectPage(app.port);
  await openAiTool(page);
  windowId = await mainWindowOf(display.display, app.child.pid);
  await waitFor(async () => (await windowInfo(display.display, windowId)).maximized, { what: 'a maximized window' });
});
after(async () => {
  page?.close();
  await app?.kill();
  await home?.remove();
  await display?.stop();
  await proxy?.close();
});

const grab = () => grabXWindow(display.display, windowId);
const screenshot = (r, before) => settled(page, grab, r, before);

test('the open cost dialog blurs the page behind its overlay', async () => {
  const { vw, vh, scale } = await page.evaluate('({ vw: innerWidth, vh: innerHeight, scale: devicePixelRatio })');
  assert.equal(scale, 1);
  const whole = await grab();
  assert.deepEqual([whole.width, whole.height], [vw, vh], 'the web view fills the window');
  await assertCostDialogBlurs(page, grab, 1);
});

// At rest only the sparks move: what the window draws per frame is their canvas, not the view.
test('a page at rest redraws only the part of the window that changes', async () => {
  await assertRedrawsOnlySparks(page, display.display, windowId, 1);
});

// The engine hands over a new frame only once the last one was drawn: a window hidden and
// shown again must go on drawing, not keep the picture it had.
test('a window minimized and shown again goes on drawing the page', async () => {
  const env = { ...process.env, DISPLAY: display.display };
  const frames = () => page.evaluate(`new Promise((res) => {
    let n = 0;
    const tick = () => { n++; requestAnimationFrame(tick); };
    requestAnimationFrame(tick);
    setTimeout(() => res(n), 1000);
  })`);
  await run('xdotool', ['windowminimize', windowId], { env });
  await waitFor(async () => !/IsViewable/.test((await run('xwininfo', ['-id', windowId], { env })).stdout),
    { what: 'the window hidden' });
  await run('xdotool', ['windowmap', windowId], { env });
  await run('xdotool', ['windowactivate', '--sync', windowId], { env });
  await waitFor(async () => /IsViewable/.test((await run('xwininfo', ['-id', windowId], { env })).stdout),
    { what: 'the window shown' });
  assert.ok(await frames() >= 10, 'the page draws frames again');

  const r = await boxOf(page, '#q1');
  const shown = await screenshot(r);
  await page.evaluate(`(document.getElementById('q1').value = 'Leuchtturm bei Nacht', true)`);
  const changed = await screenshot(r, shown);
  assert.ok(!same(shown, changed, r), 'the new text reaches the screen');
});
