// The AI video job on a controlled clock: submission with its body and headers, the prompt,
// polling texts, the 15-minute limit, the result card and every failure text.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, openContext, startupRoutes, json, entry, store, STOCK } from './harness.mjs';

let browser;
before(async () => { browser = await launch(); });
after(async () => { await browser.close(); });

const FAL = entry('fal', 'fal-key-000000001', 'fal.ai', 'fal1');
const FAL2 = entry('fal', 'fal-key-000000002', 'Firma', 'fal2');
const PX = entry('pexels', 'PEXELS-key-0001', 'Pexels', 'px1');
const KEP = 'fal-ai/kling-video/v2.5-turbo/pro/text-to-video';
const JOB = 'https://queue.fal.run/' + KEP;
const STATUS = 'https://queue.fal.run/fal-ai/kling-video/requests/r1/status';
const RESULT = 'https://queue.fal.run/fal-ai/kling-video/requests/r1';
const VIDEO = 'https://v3.fal.media/files/zebra/out.mp4';
const T0 = new Date('2026-12-16T10:00:00Z').getTime();
const TAIL = ', high quality stock footage, no text, no watermark';

// The page with the clock installed and paused; the queue answers from `q`:
// q.submit (status and body), q.statuses (one answer per poll; the last one repeats), q.result.
// An answer may be 'hold': the test releases it through q.release().
async function openAi({ keys = [FAL], routes = [] } = {}) {
  const q = {
    submit: { request_id: 'r1', status_url: STATUS, response_url: RESULT },
    statuses: [{ status: 'COMPLETED' }], result: { video: { url: VIDEO } }, seen: [], release: null,
  };
  const answer = (route, a) => {
    if (a === 'hold') return new Promise((ok) => { q.release = (b) => { q.release = null; ok(json(route, 200, b)); }; });
    if (a === 'abort') return route.abort('connectionrefused');
    if (a && a.raw) return route.fulfill({ status: 200, body: a.raw, headers: { 'access-control-allow-origin': '*' } });
    if (a && a.http) return json(route, a.http, a.body);
    return json(route, 200, a);
  };
  const c = await openContext(browser, {
    storage: store(keys),
    routes: [
      ...routes,
      ['https://queue.fal.run/', (route, r) => {
        q.seen.push({ url: r.url(), method: r.method(), headers: r.headers(), body: r.postData() });
        if (r.url() === JOB) return answer(route, q.submit);
        if (r.url() === STATUS) return answer(route, q.statuses.length > 1 ? q.statuses.shift() : q.statuses[0]);
        if (r.url() === RESULT) return answer(route, q.result);
        return route.fulfill({ status: 404 });
      }],
      ['https://v3.fal.media/', (route) => route.fulfill({ status: 200, body: 'clip', contentType: 'video/mp4', headers: { 'access-control-allow-origin': '*' } })],
      ['https://api.frankfurter.app/', (route) => route.abort('connectionrefused')],
      ...startupRoutes(),
    ],
  });
  c.errors = [];
  c.page.on('pageerror', (e) => c.errors.push(String(e)));
  await c.page.clock.install({ time: T0 });
  await c.page.goto(STOCK);
  await c.page.clock.pauseAt(T0 + 60000);
  await c.page.evaluate(() => {
    // counts the job's 4-second waits, so the test knows when the next poll is due
    window.__waits = 0;
    const st = window.setTimeout;
    window.setTimeout = function (f, ms, ...a) { if (ms === 4000) window.__waits++; return st.call(this, f, ms, ...a); };
    window.__msgN = 0;
    new MutationObserver(() => { window.__msgN++; }).observe(document.getElementById('msg'), { childList: true, subtree: true, characterData: true, attributes: true });
  });
  c.q = q;
  return c;
}
const until = async (f, what = 'condition') => {
  for (let i = 0; i < 300; i++) { if (await f()) return; await new Promise((ok) => setTimeout(ok, 10)); }
  throw new Error('timed out waiting for ' + what);
};
const msg = async (page) => [await page.getAttribute('#msg', 'class'), await page.textContent('#msg'), await page.locator('#msg > .spin').count()];
const polls = (c) => c.q.seen.filter((s) => s.url === STATUS).length;
const idle = (page) => page.evaluate(() => !document.getElementById('go').disabled);

// Types the query, presses the main button and confirms the cost; resolves once the job was submitted.
async function startJob(c, query) {
  await c.page.fill('#q1', query);
  await c.page.click('#go');
  const w = await waits(c);
  await c.page.click('.cmodal .cyes');
  await until(async () => c.q.seen.some((s) => s.url === JOB), 'submission');
  await until(async () => (await waits(c)) > w || (await idle(c.page)), 'first wait');
}
const waits = (c) => c.page.evaluate(() => window.__waits);
// Lets the clock run `ms`, then waits for that many new polls and the status line they write.
async function tick(c, ms, newPolls = 1) {
  const n = polls(c);
  const w = await waits(c);
  await c.page.clock.runFor(ms);
  if (newPolls) {
    await until(() => polls(c) >= n + newPolls, 'poll');
    if (!c.q.release) await settle(c, w);
  }
}
// Waits until the job has scheduled its next poll or ended.
const settle = (c, w) => until(async () => (await waits(c)) > w || (await idle(c.page)), 'next wait or end');
async function done(c) {
  assert.deepEqual(c.unexpected, [], 'no request outside the fixtures');
  assert.deepEqual(c.errors, [], 'no page errors');
  await c.context.close();
}

test('submission: host, path, headers, body members in order with their types', async () => {
  const c = await openAi({ keys: [FAL, FAL2] });
  await c.page.selectOption('#keyAi', FAL2.id);
  await c.page.click('#dur [data-v="10"]');
  await c.page.click('#ar [data-v="9:16"]');
  c.q.submit = { http: 500, body: {} };
  await startJob(c, '  Zebra im Nebel  ');
  await until(() => idle(c.page), 'job end');
  const [s] = c.q.seen;
  assert.equal(s.method, 'POST');
  assert.equal(s.url, JOB);
  assert.equal(s.headers.authorization, 'Key ' + FAL2.key);
  assert.equal(s.headers['content-type'], 'application/json');
  assert.equal(s.body, JSON.stringify({
    prompt: 'Zebra im Nebel, cinematic, shallow depth of field' + TAIL, duration: '10', aspect_ratio: '9:16',
    negative_prompt: 'blur, distort, low quality, text, watermark', cfg_scale: 0.5,
  }));
  assert.deepEqual(await msg(c.page), ['msg err', 'fal.ai meldet Fehler 500.', 0]);
  await done(c);
});

test('prompt: chips in page order, or the query directly followed by the fixed ending', async () => {
  const c = await openAi();
  c.q.submit = { http: 500, body: {} };
  const ALL = ['Filmisch', 'Drohne', 'Zeitlupe', 'Makro', 'Handkamera', 'Zeitraffer', 'Goldene Stunde', 'Nacht'];
  const cases = [
    // [chips clicked, in this order, after turning all off; prompt]
    [[], 'Ziege' + TAIL],
    [['Nacht', 'Drohne'], 'Ziege, aerial drone shot, night, neon lights' + TAIL],
    [[...ALL].reverse(), 'Ziege, cinematic, shallow depth of field, aerial drone shot, slow motion, macro close-up, handheld camera, timelapse, golden hour light, night, neon lights' + TAIL],
  ];
  for (const [chips, prompt] of cases) {
    while (await c.page.locator('#style button.on').count()) await c.page.locator('#style button.on').first().click();
    for (const t of chips) await c.page.click(`#style button:text-is("${t}")`);
    c.q.seen.length = 0;
    await startJob(c, 'Ziege');
    await until(() => idle(c.page), 'job end');
    assert.equal(JSON.parse(c.q.seen[0].body).prompt, prompt);
  }
  await done(c);
});

test('submission failures: key refused, other status, no connection, no JSON; no polling, grid kept', async () => {
  const c = await openAi();
  await c.page.evaluate(() => document.getElementById('res').prepend(card('https://v3.fal.media/files/old.mp4', '', 'alt', 'x', 'y.mp4')));
  const why = await c.page.evaluate(() => { try { JSON.parse('kein json'); } catch (e) { return e.message; } });
  const cases = [
    [{ http: 401, body: { detail: 'no' } }, 'Der fal.ai-Key wurde abgelehnt.'],
    [{ http: 403, body: {} }, 'Der fal.ai-Key wurde abgelehnt.'],
    [{ http: 422, body: {} }, 'fal.ai meldet Fehler 422.'],
    ['abort', 'Keine Verbindung zum Dienst (Internet oder Browser blockiert die Anfrage).'],
    [{ raw: 'kein json' }, why],
  ];
  for (const [submit, text] of cases) {
    c.q.submit = submit;
    c.q.seen.length = 0;
    await startJob(c, 'Zebra');
    await until(() => idle(c.page), 'job end');
    assert.deepEqual(await msg(c.page), ['msg err', text, 0], JSON.stringify(submit));
    await c.page.clock.runFor(10000);
    await c.page.waitForTimeout(50);
    assert.equal(c.q.seen.length, 1, 'nothing after the failed submission');
  }
  assert.equal(await c.page.locator('#res .vid').count(), 1);
  await done(c);
});

test('polling: first poll after 4 s, queue and progress texts, rounded seconds, then the result card', async () => {
  const c = await openAi({ keys: [PX, FAL] });
  await c.page.click('#eng [data-v="ai"]');
  c.q.statuses = [
    { status: 'IN_QUEUE', queue_position: 0 }, { status: 'IN_QUEUE' }, { status: 'IN_QUEUE', queue_position: null },
    { status: 'IN_QUEUE', queue_position: 4 }, { status: 'IN_PROGRESS' }, { http: 500, body: { detail: 'busy' } }, 'hold', 'hold', { status: 'COMPLETED' },
  ];
  const query = 'Ein Zebra läuft durch den Nebel über eine weite Ebene bei Sonnenaufgang!';
  await startJob(c, query);
  assert.deepEqual(await msg(c.page), ['msg', 'Auftrag wird gesendet …', 1]);
  await c.page.clock.runFor(3999);
  await c.page.waitForTimeout(80);
  assert.equal(polls(c), 0, 'no poll before 4 s');
  const texts = [
    [1, 'In der Warteschlange (Platz 1) …'], [4000, 'In der Warteschlange …'], [4000, 'In der Warteschlange …'],
    [4000, 'In der Warteschlange (Platz 5) …'], [4000, 'Video wird erzeugt … 20 s'], [4000, 'Video wird erzeugt … 24 s'],
  ];
  for (const [ms, text] of texts) {
    await tick(c, ms);
    assert.deepEqual(await msg(c.page), ['msg', text, 1]);
  }
  // a slow status answer: the seconds count when it has been read
  await tick(c, 4000); // poll sent at 28 s, answer held
  await c.page.clock.runFor(9600);
  let w = await waits(c);
  c.q.release({ status: 'IN_PROGRESS' });
  await settle(c, w);
  assert.deepEqual(await msg(c.page), ['msg', 'Video wird erzeugt … 38 s', 1], '37.6 s');
  await tick(c, 4000); // sent at 41.6 s
  await c.page.clock.runFor(900);
  w = await waits(c);
  c.q.release({ status: 'IN_PROGRESS' });
  await settle(c, w);
  assert.deepEqual(await msg(c.page), ['msg', 'Video wird erzeugt … 43 s', 1], '42.5 s');
  await c.page.click('#dur [data-v="10"]'); // the card takes the switches as they stand when it is made
  await c.page.click('#ar [data-v="1:1"]');
  await tick(c, 4000);
  await until(() => idle(c.page), 'job end');
  assert.deepEqual(await msg(c.page), ['msg ok', '✓ Fertig. Dein KI-Video ist da.', 0]);
  for (const s of c.q.seen) {
    assert.equal(s.headers.authorization, 'Key ' + FAL.key, s.url);
    assert.equal(s.headers['content-type'], 'application/json', s.url);
  }
  assert.deepEqual(c.q.seen.map((s) => s.method + ' ' + s.url.replace('https://queue.fal.run/', '')),
    ['POST ' + KEP, ...Array(9).fill('GET fal-ai/kling-video/requests/r1/status'), 'GET fal-ai/kling-video/requests/r1']);
  assert.equal(JSON.parse(c.q.seen[0].body).duration, '5', 'the body took the length when submitted');
  const cardInfo = await c.page.$eval('#res .vid', (e) => ({
    src: e.querySelector('video').getAttribute('src'), poster: e.querySelector('video').hasAttribute('poster'),
    meta: e.querySelector('.meta span').innerHTML,
  }));
  assert.deepEqual(cardInfo, { src: VIDEO, poster: false, meta: 'KI · Kling 2.5 · 10 s · 1:1' });
  assert.equal(await c.page.isVisible('#empty'), false);
  const [d] = await Promise.all([c.page.waitForEvent('download'), c.page.click('#res .vid .linkbtn')]);
  assert.equal(d.suggestedFilename(), 'Tamber_Stock_KI_Ein_Zebra_l_uft_durch_den_Nebel_ber_eine.mp4');
  assert.equal('Ein_Zebra_l_uft_durch_den_Nebel_ber_eine'.length, 40);
  await done(c);
});

test('the 15-minute limit: polling goes on at exactly 900 s, times out at the next poll', async () => {
  const c = await openAi();
  c.q.statuses = [{ status: 'IN_PROGRESS' }];
  await startJob(c, 'Zebra');
  await tick(c, 4000);
  assert.deepEqual(await msg(c.page), ['msg', 'Video wird erzeugt … 4 s', 1]);
  const w = await waits(c);
  await c.page.clock.fastForward(896000 - 4000); // to 896 s; the poll due at 8 s fires
  await until(() => polls(c) === 2, 'poll 2');
  await settle(c, w);
  assert.deepEqual(await msg(c.page), ['msg', 'Video wird erzeugt … 896 s', 1]);
  await tick(c, 4000); // at 900 s: not yet over the limit
  assert.deepEqual(await msg(c.page), ['msg', 'Video wird erzeugt … 900 s', 1]);
  assert.equal(await idle(c.page), false);
  await tick(c, 4000);
  await until(() => idle(c.page), 'job end');
  assert.deepEqual(await msg(c.page), ['msg err', 'Das dauert ungewöhnlich lange. Schau später in deinem fal.ai-Konto nach.', 0]);
  const n = polls(c);
  await c.page.clock.runFor(20000);
  await c.page.waitForTimeout(50);
  assert.equal(polls(c), n, 'no polls after the time-out');
  assert.equal(c.q.seen.filter((s) => s.url === RESULT).length, 0);
  assert.equal(await c.page.locator('#res .vid').count(), 0);
  await done(c);
});

test('completion after the limit still succeeds: completion is tested first', async () => {
  const c = await openAi();
  c.q.statuses = [{ status: 'IN_PROGRESS' }, { status: 'COMPLETED' }];
  await startJob(c, 'Zebra');
  await tick(c, 4000);
  await c.page.clock.fastForward(910000); // the poll due at 8 s runs at 914 s and reports completion
  await until(() => polls(c) === 2, 'poll 2');
  await until(() => idle(c.page), 'job end');
  assert.equal(c.q.seen.filter((s) => s.url === RESULT).length, 1);
  assert.deepEqual(await msg(c.page), ['msg ok', '✓ Fertig. Dein KI-Video ist da.', 0]);
  await done(c);
});

test('result without a video address; the grid keeps its cards', async () => {
  const c = await openAi();
  await c.page.evaluate(() => document.getElementById('res').prepend(card('https://v3.fal.media/files/old.mp4', '', 'alt', 'x', 'y.mp4')));
  for (const result of [{}, { video: {} }, { video: { url: '' } }, null]) {
    c.q.result = result;
    c.q.seen.length = 0;
    await startJob(c, 'Zebra');
    await tick(c, 4000);
    await until(() => idle(c.page), 'job end');
    assert.deepEqual(await msg(c.page), ['msg err', 'fal.ai hat kein Video zurückgegeben.', 0], JSON.stringify(result));
  }
  assert.equal(await c.page.locator('#res .vid').count(), 1);
  await done(c);
});

test('two AI videos in a row sit above each other, newest first, above the free results', async () => {
  const c = await openAi({
    keys: [PX, FAL],
    routes: [
      ['https://api.pexels.com/', (r) => json(r, 200, { videos: [1, 2].map((id) => ({ id, duration: 5, url: 'https://www.pexels.com/v/', image: '', user: { name: 'A' },
        video_files: [{ file_type: 'video/mp4', width: 1920, height: 1080, link: `https://videos.pexels.com/${id}.mp4` }] })) })],
      ['https://videos.pexels.com/', (r) => r.fulfill({ status: 404 })],
    ],
  });
  await c.page.fill('#q1', 'Zebra');
  await c.page.click('#go');
  await until(async () => (await msg(c.page))[0] === 'msg ok', 'free search');
  await c.page.click('#eng [data-v="ai"]');
  for (const url of ['https://v3.fal.media/files/a.mp4', 'https://v3.fal.media/files/b.mp4']) {
    c.q.result = { video: { url } };
    await startJob(c, 'Zebra');
    await tick(c, 4000);
    await until(() => idle(c.page), 'job end');
  }
  assert.deepEqual(await c.page.$$eval('#res video', (v) => v.map((e) => e.getAttribute('src'))),
    ['https://v3.fal.media/files/b.mp4', 'https://v3.fal.media/files/a.mp4', 'https://videos.pexels.com/1.mp4', 'https://videos.pexels.com/2.mp4']);
  await done(c);
});

test('a poll or the result without connection or JSON ends the job with that failure\'s text; no more polls, grid kept', async () => {
  const c = await openAi();
  await c.page.evaluate(() => document.getElementById('res').prepend(card('https://v3.fal.media/files/old.mp4', '', 'alt', 'x', 'y.mp4')));
  const why = await c.page.evaluate(() => { try { JSON.parse('kein json'); } catch (e) { return e.message; } });
  const OFF = 'Keine Verbindung zum Dienst (Internet oder Browser blockiert die Anfrage).';
  const cases = [
    // [status answers, result, text, result fetched]
    [['abort'], { video: { url: VIDEO } }, OFF, 0],
    [[{ raw: 'kein json' }], { video: { url: VIDEO } }, why, 0],
    [[{ status: 'COMPLETED' }], 'abort', OFF, 1],
    [[{ status: 'COMPLETED' }], { raw: 'kein json' }, why, 1],
  ];
  for (const [statuses, result, text, fetched] of cases) {
    c.q.statuses = statuses;
    c.q.result = result;
    c.q.seen.length = 0;
    await startJob(c, 'Zebra');
    await tick(c, 4000);
    await until(() => idle(c.page), 'job end');
    assert.deepEqual(await msg(c.page), ['msg err', text, 0], JSON.stringify([statuses, result]));
    await c.page.clock.runFor(12000);
    await c.page.waitForTimeout(50);
    assert.equal(polls(c), 1, 'no poll after the failure');
    assert.equal(c.q.seen.filter((s) => s.url === RESULT).length, fetched);
  }
  assert.deepEqual(await c.page.$$eval('#res video', (v) => v.map((e) => e.getAttribute('src'))), ['https://v3.fal.media/files/old.mp4']);
  await done(c);
});
