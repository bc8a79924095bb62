// The cost confirmation before an AI job: markup, texts and amounts, focus, the three ways to
// decline (nothing sent, status line unchanged), consent by keyboard, and its look.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdir } from 'node:fs/promises';
import path from 'node:path';
import { launch, openContext, startupRoutes, json, entry, store, STOCK, OUT } from './harness.mjs';

let browser;
before(async () => { browser = await launch(); });
after(async () => { await browser.close(); });

const FAL = entry('fal', 'fal-key-000000001', 'fal.ai', 'fal1');
const KEP = 'fal-ai/kling-video/v2.5-turbo/pro/text-to-video';

// AI mode at the estimated rate 0.86, with the clock installed; queue requests recorded and refused.
async function openAi({ pricing = { prices: [] }, viewport } = {}) {
  const queue = [];
  const c = await openContext(browser, {
    storage: store([FAL]), viewport,
    routes: [
      ['https://queue.fal.run/', (r, q) => { queue.push(q.url()); return json(r, 500, {}); }],
      ['https://api.frankfurter.app/', (r) => r.abort('connectionrefused')],
      ['https://api.fal.ai/', (r) => json(r, 200, pricing)],
      ...startupRoutes(),
    ],
  });
  c.errors = [];
  c.page.on('pageerror', (e) => c.errors.push(String(e)));
  await c.page.clock.install({ time: new Date('2026-12-16T10:00:00Z') });
  await c.page.goto(STOCK);
  await c.page.waitForFunction(() => !document.getElementById('app').hidden && PRICE.list !== null);
  c.queue = queue;
  return c;
}
async function done(c) {
  assert.deepEqual(c.unexpected, [], 'no request outside the fixtures');
  assert.deepEqual(c.errors, [], 'no page errors');
  await c.context.close();
}
const dialog = (page) => page.evaluate(() => {
  const m = document.querySelector('.cmodal');
  if (!m) return null;
  const b = m.firstElementChild;
  return {
    modal: [m.parentElement.tagName, m.getAttribute('role'), m.getAttribute('aria-modal'), m.children.length],
    box: b.className,
    parts: [...b.children].map((e) => [e.tagName, e.className, e.tagName === 'DIV' && e.className === 'row'
      ? [...e.children].map((x) => [x.tagName, x.className, x.type, x.textContent]) : e.textContent]),
  };
});

test('texts and amounts of the dialog, by length, format and live price', async () => {
  const c = await openAi();
  await c.page.fill('#q1', 'Zebra');
  await c.page.click('#go');
  assert.deepEqual(await dialog(c.page), {
    modal: ['BODY', 'dialog', 'true', 1], box: 'cbox',
    parts: [
      ['H3', '', 'Sind Sie sicher?'],
      ['P', 'cwhat', 'KI-Video · Kling 2.5 · 5 s · 16:9'],
      ['DIV', 'camt', 'ca. 0,30 €'],
      ['P', 'hint', '0,35 $ · wird von deinem fal.ai-Konto abgebucht'],
      ['DIV', 'row', [['BUTTON', 'btn cno', 'button', 'Abbrechen'], ['BUTTON', 'btn cyes', 'button', 'Ja, generieren']]],
    ],
  });
  await c.page.click('.cno');
  await c.page.click('#dur [data-v="10"]');
  await c.page.click('#ar [data-v="9:16"]');
  await c.page.click('#go');
  const d = await dialog(c.page);
  assert.deepEqual(d.parts.slice(1, 4).map((p) => p[2]), ['KI-Video · Kling 2.5 · 10 s · 9:16', 'ca. 0,60 €', '0,70 $ · wird von deinem fal.ai-Konto abgebucht']);
  await c.page.click('.cno');
  // the dialog shows what it is given: a live amount, and the name of the provider
  const p = c.page.evaluate(() => confirmCost({ what: '<b>x</b>', usd: 0.0999, live: true, prov: 'fal' }));
  await c.page.waitForSelector('.cmodal');
  const e = await dialog(c.page);
  assert.deepEqual(e.parts.slice(1, 4).map((x) => x[2]), ['<b>x</b>', 'ca. 0,086 €', '0,100 $ · wird von deinem fal.ai-Konto abgebucht · Livepreis vom Dienst']);
  await c.page.click('.cyes');
  assert.equal(await p, true);
  await done(c);
});

test('the live price reaches the dialog', async () => {
  const c = await openAi({ pricing: { prices: [{ endpoint_id: KEP, unit_price: 0.5, unit: 'video' }] } });
  await c.page.waitForFunction(() => PRICE.fal[KEP] && PRICE.fal[KEP].live, KEP);
  await c.page.fill('#q1', 'Zebra');
  await c.page.click('#go');
  const d = await dialog(c.page);
  assert.deepEqual(d.parts.slice(2, 4).map((x) => x[2]), ['ca. 0,43 €', '0,50 $ · wird von deinem fal.ai-Konto abgebucht · Livepreis vom Dienst']);
  await c.page.keyboard.press('Escape');
  await done(c);
});

test('Escape, "Abbrechen" and a click beside the box decline: nothing sent, status line unchanged', async () => {
  const c = await openAi();
  await c.page.click('#go'); // empty query: a message to keep
  const before = [await c.page.getAttribute('#msg', 'class'), await c.page.textContent('#msg')];
  assert.deepEqual(before, ['msg err', 'Bitte beschreib kurz, was du brauchst.']);
  await c.page.fill('#q1', 'Zebra');
  const ways = {
    Escape: () => c.page.keyboard.press('Escape'),
    Abbrechen: () => c.page.click('.cno'),
    beside: () => c.page.mouse.click(15, 15),
  };
  for (const [name, decline] of Object.entries(ways)) {
    await c.page.click('#go');
    await c.page.click('.cbox h3'); // a click inside the box declines nothing
    await c.page.click('.cbox .camt');
    assert.ok(await dialog(c.page), 'still open: ' + name);
    await decline();
    assert.equal(await dialog(c.page), null, name);
    await c.page.clock.runFor(1000);
    assert.deepEqual(c.queue, [], name);
    assert.deepEqual([await c.page.getAttribute('#msg', 'class'), await c.page.textContent('#msg')], before, name);
    assert.equal(await c.page.isDisabled('#go'), false);
  }
  // the declined dialogs left no key listener behind: Escape in a new dialog settles only that one
  const settled = await c.page.evaluate(async () => {
    const seen = [];
    const a = confirmCost({ what: 'a', usd: 1, live: false, prov: 'fal' }).then((v) => seen.push(['a', v]));
    document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));
    await a;
    const b = confirmCost({ what: 'b', usd: 1, live: false, prov: 'fal' }).then((v) => seen.push(['b', v]));
    document.querySelector('.cyes').click();
    await b;
    return [seen, document.querySelectorAll('.cmodal').length];
  });
  assert.deepEqual(settled, [[['a', false], ['b', true]], 0]);
  await done(c);
});

test('"Ja, generieren" takes the focus after 30 ms, so Enter confirms and the job is sent', async () => {
  const c = await openAi();
  await c.page.clock.pauseAt(new Date('2026-12-16T10:05:00Z'));
  await c.page.fill('#q1', 'Zebra');
  await c.page.press('#q1', 'Enter');
  await c.page.waitForSelector('.cmodal');
  const focused = () => c.page.evaluate(() => document.activeElement && document.activeElement.className);
  await c.page.clock.runFor(29);
  assert.notEqual(await focused(), 'btn cyes');
  await c.page.clock.runFor(1);
  assert.equal(await focused(), 'btn cyes');
  await c.page.keyboard.press('Enter');
  for (let i = 0; i < 200 && !c.queue.length; i++) await new Promise((ok) => setTimeout(ok, 10));
  assert.deepEqual(c.queue, ['https://queue.fal.run/' + KEP]);
  await c.page.waitForFunction(() => !document.getElementById('go').disabled);
  assert.equal(await c.page.textContent('#msg'), 'fal.ai meldet Fehler 500.');
  assert.equal(await dialog(c.page), null);
  await done(c);
});

test('look of the dialog (screenshot in tests/web/out/)', async () => {
  const c = await openAi({ viewport: { width: 1280, height: 800 } });
  await c.page.fill('#q1', 'Zebra im Nebel');
  await c.page.click('#go');
  await c.page.clock.runFor(100);
  const look = await c.page.evaluate(() => {
    const cs = (sel) => getComputedStyle(document.querySelector(sel));
    const m = cs('.cmodal'), b = cs('.cbox'), a = cs('.camt'), y = cs('.cyes'), w = cs('.cwhat'), h = cs('.cbox h3'), hint = cs('.cbox .hint');
    const box = document.querySelector('.cbox').getBoundingClientRect();
    const row = document.querySelector('.cbox .row').getBoundingClientRect();
    const yes = document.querySelector('.cyes').getBoundingClientRect(), no = document.querySelector('.cno').getBoundingClientRect();
    return {
      modal: [m.position, m.top, m.left, m.right, m.bottom, m.zIndex, m.backgroundColor, m.backdropFilter, m.display, m.paddingTop],
      box: [Math.round(box.width), b.backgroundColor, b.borderRadius, b.paddingTop, b.display, b.rowGap, b.textAlign, b.boxShadow],
      centred: [Math.round(box.left + box.width / 2), Math.round(box.top + box.height / 2)],
      h3: [h.fontSize, h.marginTop, h.marginBottom],
      what: [w.fontSize, w.color, w.marginTop],
      amt: [a.fontSize, a.fontWeight, a.color, a.letterSpacing],
      hint: [hint.marginTop, hint.textAlign],
      yes: [y.backgroundImage, y.color, y.fontWeight, y.boxShadow],
      buttons: [Math.round(no.right) < Math.round(yes.left), Math.abs(Math.round((no.left + yes.right) / 2 - (row.left + row.width / 2)))],
    };
  });
  assert.deepEqual(look.modal, ['fixed', '0px', '0px', '0px', '0px', '99990', 'rgba(0, 0, 0, 0.6)', 'blur(6px)', 'grid', '16px']);
  assert.deepEqual(look.box, [400, 'rgb(28, 28, 30)', '14px', '22px', 'grid', '10px', 'center',
    'rgba(255, 255, 255, 0.1) 0px 0px 0px 1px, rgba(0, 0, 0, 0.6) 0px 30px 80px 0px']);
  assert.deepEqual(look.centred, [640, 400]);
  assert.deepEqual(look.h3, ['16px', '0px', '0px']);
  assert.deepEqual(look.what, ['13px', 'rgb(161, 161, 166)', '0px']);
  assert.deepEqual(look.amt, ['30px', '700', 'rgb(255, 255, 255)', '-0.3px']);
  assert.deepEqual(look.hint, ['0px', 'center']);
  assert.deepEqual(look.yes, ['linear-gradient(rgb(180, 138, 247), rgb(143, 91, 234))', 'rgb(255, 255, 255)', '600', 'rgba(143, 91, 234, 0.5) 0px 2px 14px 0px']);
  assert.deepEqual(look.buttons, [true, 0]);
  // the button row 6px below the hint; "Abbrechen" an ordinary button
  const more = await c.page.evaluate(() => {
    const r = getComputedStyle(document.querySelector('.cbox .row')), n = getComputedStyle(document.querySelector('.cno'));
    const gap = document.querySelector('.cbox .row').getBoundingClientRect().top - document.querySelector('.cbox .hint').getBoundingClientRect().bottom;
    return { row: [r.display, r.justifyContent, r.marginTop], gap: Math.round(gap), no: [n.backgroundColor, n.color, n.fontWeight, n.boxShadow] };
  });
  assert.deepEqual(more.row, ['flex', 'center', '6px']);
  assert.equal(more.gap, 16, '10px grid gap and 6px margin');
  assert.deepEqual(more.no, ['rgb(44, 44, 46)', 'rgb(245, 245, 247)', '500', 'rgba(255, 255, 255, 0.12) 0px 0px 0px 1px inset']);
  await mkdir(OUT, { recursive: true });
  await c.page.screenshot({ path: path.join(OUT, 'ai-confirm-dialog.png') });
  await done(c);
});
