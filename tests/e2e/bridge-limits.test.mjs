// The bridge in the real window under bodies it must not take: a page of another origin that
// posts a big body is refused before the body is read, so the window's process stays small and
// answers; a body above the limit is refused having read no more than the limit; a page whose
// JSON.stringify makes Blobs cannot make the bridge post one (the engine cannot hand a Blob
// body over, and used to crash the window's process on it); and no page script can see the
// invoke key: a page that sets traps on everything the bridge or the engine might consult
// while a call is posted (getters on Object.prototype, replaced globals, prototypes and
// constructors) catches no trace of it, and a Blob posted with what it caught is refused while
// the window lives on.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import { readFile, writeFile } from 'node:fs/promises';
import { startDisplay, makeHome, startApp, inspectPage, waitFor } from './harness.mjs';

const LIMIT = 68157440; // the bridge's limit on one call's arguments, in bytes
const TOO_LONG = `command arguments longer than ${LIMIT} bytes`;
const BIG = 70_000_000; // body characters: above the limit once framed as JSON
const MiB = 1024 * 1024;

let display, home, app, page, server, localUrl, key;
before(async () => {
  display = await startDisplay();
  home = await makeHome();
  app = await startApp({ display: display.display, home });
  page = await inspectPage(app.port);
  await waitFor(() => page.evaluate('location.pathname === "/tamber-stock/index.html"'),
    { what: 'the stock page' });
  // The key as the engine's inspector sees the bridge's request go out; no page can see this.
  await page.send('Network.enable');
  await page.evaluate('window.__TAMBER_INTERNALS__.invoke("plugin:app|name")');
  key = await waitFor(() => page.events.find((e) => e.method === 'Network.requestWillBeSent'
    && e.params.request.url.startsWith('ipc://'))?.params.request.headers['Tamber-Invoke-Key'],
  { what: 'the bridge request in the inspector' });
  // Off again: it would copy every body the tests post to the inspector.
  await page.send('Network.disable');
  server = http.createServer((req, res) => {
    res.writeHead(200, { 'Content-Type': 'text/html' });
    res.end('<!doctype html><title>other</title><p>a page of another origin</p>');
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  localUrl = `http://localhost:${server.address().port}/page`;
});
after(async () => {
  page?.close();
  await app?.kill();
  server?.close();
  await home?.remove();
  await display?.stop();
});

async function goTo(url) {
  await page.evaluate(`(location.href = ${JSON.stringify(url)}, 1)`, { awaitPromise: false });
  await waitFor(async () => (await page.evaluate('location.href')) === url
    && (await page.evaluate('document.readyState')) === 'complete', { what: url });
}

// Back to the app's own page: its start page redirects to the stock page.
async function backHome() {
  await page.evaluate('(location.href = "tamber://localhost/index.html", 1)', { awaitPromise: false })
    .catch(() => {});
  await waitFor(async () => (await page.evaluate('location.href'))
    === 'tamber://localhost/tamber-stock/index.html'
    && (await page.evaluate('document.readyState')) === 'complete',
  { what: 'the stock page', timeout: 45000 });
}

// The app process's peak resident memory (it is the process that takes the bridge's calls),
// counted from now on: the kernel starts the peak again at the current size.
async function resetPeak() {
  await writeFile(`/proc/${app.child.pid}/clear_refs`, '5');
  return peakRss();
}
async function peakRss() {
  const status = await readFile(`/proc/${app.child.pid}/status`, 'utf8');
  return Number(status.match(/^VmHWM:\s+(\d+) kB/m)[1]) * 1024;
}

function alive() {
  return app.child.exitCode === null && app.child.signalCode === null;
}

// Starts a call with a body of `chars` characters in the page and keeps its promise; the
// settlement is read with settled().
function startBigCall(cmd, chars) {
  return page.evaluate(`(window.__big = window.__TAMBER_INTERNALS__.invoke(${JSON.stringify(cmd)},
      { body: 'x'.repeat(${chars}) }).then(v => ({ ok: v }), e => ({ err: e })), 1)`,
  { awaitPromise: false });
}

// While the big call is under way the window answers the inspector at once, every time.
async function settledWhileResponsive() {
  let slowest = 0;
  for (;;) {
    const t = Date.now();
    const r = await page.evaluate('window.__done ?? (window.__big.then(v => { window.__done = v; }), null)',
      { awaitPromise: false });
    slowest = Math.max(slowest, Date.now() - t);
    if (r) return { result: r, slowest };
    await new Promise((res) => setTimeout(res, 100));
  }
}

const call = (cmd, args) => page.evaluate(
  `window.__TAMBER_INTERNALS__.invoke(${JSON.stringify(cmd)}, ${JSON.stringify(args ?? {})})
     .then(v => ({ ok: v }), e => ({ err: e }))`);

test('a page of another origin posting a big body is refused unread; the window stays small and answers', async (t) => {
  await goTo(localUrl);
  try {
    for (const cmd of ['kv_fetch', 'plugin:window|inner_size']) {
      await page.evaluate('(delete window.__done, 1)', { awaitPromise: false });
      const before = await resetPeak();
      await startBigCall(cmd, BIG);
      const { result, slowest } = await settledWhileResponsive();
      // The access text, not the limit's: the decision came before any byte was read.
      assert.deepEqual(result, { err: `Command ${cmd} not allowed by ACL` });
      assert.ok(slowest < 2000, `the inspector waited ${slowest} ms for an answer`);
      const grown = (await peakRss()) - before;
      t.diagnostic(`${cmd}: peak memory +${Math.round(grown / MiB)} MiB, slowest answer ${slowest} ms`);
      // The engine hands the request, body and all, to this process, which costs it about
      // twice the body; reading and parsing it as well cost more than as much again.
      assert.ok(grown < 3 * BIG, `the app's peak memory grew by ${Math.round(grown / MiB)} MiB`);
      assert.ok(alive());
    }
  } finally {
    await backHome();
  }
});

test('the channel fetch, open to every origin, reads no more than the limit', async (t) => {
  await goTo(localUrl);
  try {
    await page.evaluate('(delete window.__done, 1)', { awaitPromise: false });
    const before = await resetPeak();
    await startBigCall('plugin:channel|fetch', BIG);
    const { result, slowest } = await settledWhileResponsive();
    assert.deepEqual(result, { err: TOO_LONG });
    assert.ok(slowest < 2000, `the inspector waited ${slowest} ms for an answer`);
    const grown = (await peakRss()) - before;
    t.diagnostic(`peak memory +${Math.round(grown / MiB)} MiB, slowest answer ${slowest} ms`);
    assert.ok(grown < 3 * BIG + LIMIT, `the app's peak memory grew by ${Math.round(grown / MiB)} MiB`);
    // A small body is read and the call answered.
    const small = await call('plugin:channel|fetch', { id: 1 });
    assert.equal(typeof small.err, 'string');
    assert.notEqual(small.err, TOO_LONG);
  } finally {
    await backHome();
  }
});

test("the app's own page: arguments above the limit are refused, below it they are read", async (t) => {
  await page.evaluate('(delete window.__done, 1)', { awaitPromise: false });
  await startBigCall('kv_fetch', BIG);
  const { result } = await settledWhileResponsive();
  assert.deepEqual(result, { err: TOO_LONG });
  // Just below the limit the arguments reach the command, which reads them.
  await page.evaluate('(delete window.__done, 1)', { awaitPromise: false });
  await startBigCall('kv_fetch', LIMIT - 100);
  const below = await settledWhileResponsive();
  t.diagnostic(`below the limit: slowest answer ${below.slowest} ms`);
  assert.match(below.result.err, /^invalid args `url` for command `kv_fetch`/);
  // Read in pieces and parsed off the main loop: the window answered all along.
  assert.ok(below.slowest < 2000, `the inspector waited ${below.slowest} ms for an answer`);
  assert.ok(alive());
});

// Calls a command while the page's JSON.stringify makes Blobs; the page's own is back before
// the answer is read (the harness needs it).
const callWithBlobStringify = (cmd, args) => page.evaluate(`(() => {
  const own = JSON.stringify;
  JSON.stringify = (v) => new Blob([own(v)], { type: 'application/json' });
  let replaced, p;
  try {
    replaced = JSON.stringify({}) instanceof Blob;
    p = window.__TAMBER_INTERNALS__.invoke(${JSON.stringify(cmd)}, ${JSON.stringify(args)});
  } finally {
    JSON.stringify = own;
  }
  return p.then(v => ({ replaced, ok: v }), e => ({ replaced, err: e }));
})()`);

test('a page whose JSON.stringify makes Blobs: the bridge still posts a text and the window lives', async () => {
  assert.deepEqual(await callWithBlobStringify('plugin:app|name', {}),
    { replaced: true, ok: 'Tamber Stock' });
  assert.deepEqual(await callWithBlobStringify('kv_fetch', { url: 'https://example.com/', method: 'GET' }),
    { replaced: true, err: 'nicht erlaubt' });
  assert.ok(alive());

  await goTo(localUrl);
  try {
    for (const cmd of ['plugin:channel|fetch', 'kv_fetch']) {
      const r = await callWithBlobStringify(cmd, { id: 1 });
      assert.equal(r.replaced, true);
      assert.equal(typeof r.err, 'string', JSON.stringify(r));
    }
    assert.ok(alive());
    assert.equal(await page.evaluate('document.title'), 'other');
  } finally {
    await backHome();
  }
  assert.deepEqual(await call('plugin:app|name'), { ok: 'Tamber Stock' });
});

// Starts `n` calls at once, each with arguments of about the limit, and watches the window
// while they run: the slowest answer of a small bridge call, and the app process's peak memory
// growth. keyed false posts the same bodies with a wrong key: the bridge refuses them before it
// reads a byte, so what remains is the engine's own cost of handing them over.
async function manyBigCalls(n, { keyed }) {
  await page.evaluate(`(() => {
    const x = 'x'.repeat(${LIMIT - 100});
    const body = JSON.stringify({ body: x });
    const post = ${keyed}
      ? () => window.__TAMBER_INTERNALS__.invoke('kv_fetch', { body: x })
      : () => fetch('ipc://localhost/kv_fetch', { method: 'POST', body,
          headers: { 'Content-Type': 'application/json', 'Tamber-Invoke-Key': 'not-the-key' } })
          .then((r) => r.text()).then((t) => Promise.reject(JSON.parse(t)));
    window.__many = null;
    // Each call starts in a task of its own, so the inspector gets its answer at once.
    const calls = Array.from({ length: ${n} }, () => new Promise((res) => setTimeout(res, 0))
      .then(post).then((v) => ({ ok: v }), (e) => ({ err: String(e) })));
    Promise.all(calls).then((v) => { window.__many = v; });
    return 1;
  })()`, { awaitPromise: false });
  const before = await resetPeak();
  // The main loop's answer time: the engine's inspector server runs on it, in this process.
  let slowest = 0;
  let results = null;
  const probe = (async () => {
    while (!results) {
      const t = Date.now();
      await (await fetch(`http://127.0.0.1:${app.port}/`)).text();
      slowest = Math.max(slowest, Date.now() - t);
      await new Promise((res) => setTimeout(res, 100));
    }
  })();
  while (!results) {
    // The page itself may be too busy to answer for a while.
    results = await page.evaluate('window.__many', { awaitPromise: false }).catch(() => null);
    if (!results) await new Promise((res) => setTimeout(res, 200));
  }
  await probe;
  return { results, slowest, grown: (await peakRss()) - before };
}

test('many calls at the limit at once hold no more than a fixed amount beyond the engine, and the window answers', async (t) => {
  const N = 16;
  const engine = await manyBigCalls(N, { keyed: false });
  assert.deepEqual(new Set(engine.results.map((r) => r.err)), new Set(['invalid invoke key']));
  const calls = await manyBigCalls(N, { keyed: true });
  // One such call alone, for what reading and parsing one costs.
  const engineOne = await manyBigCalls(1, { keyed: false });
  const one = await manyBigCalls(1, { keyed: true });
  const extra = calls.grown - engine.grown;
  const extraOne = one.grown - engineOne.grown;
  t.diagnostic(`engine alone: +${Math.round(engine.grown / MiB)} MiB, main loop answered within ${engine.slowest} ms; ` +
    `read by the bridge: +${Math.round(calls.grown / MiB)} MiB, main loop answered within ${calls.slowest} ms; ` +
    `one call: +${Math.round(extraOne / MiB)} MiB beyond the engine`);
  // Each call is read to its end, or refused with the limit's text while others hold the room.
  const read = calls.results.filter((r) => /^invalid args `url` for command `kv_fetch`/.test(r.err));
  assert.ok(read.length >= 1);
  assert.equal(calls.results.filter((r) => r.err === TOO_LONG).length, N - read.length,
    JSON.stringify(calls.results.map((r) => r.err.slice(0, 60))));
  t.diagnostic(`${read.length} of ${N} calls read, the others refused`);
  // What the calls in flight hold beyond the engine's own cost does not grow with their
  // number: sixteen at once cost no more than two read one after the other, and a limit's
  // worth to spare.
  assert.ok(extra <= 2 * Math.max(extraOne, 0) + LIMIT,
    `sixteen calls added ${Math.round(extra / MiB)} MiB to the engine's own cost, one call ${Math.round(extraOne / MiB)} MiB`);
  // The main loop keeps answering while the big ones are read and parsed.
  assert.ok(calls.slowest <= engine.slowest + 2000,
    `the main loop took ${calls.slowest} ms to answer, against ${engine.slowest} ms with the engine alone`);
  assert.ok(alive());
});

// Sets the traps, runs `during` (page script, awaited) and takes the traps down again; the
// value is every text the traps caught, found in the values themselves or in the own data
// members of the objects they were handed (a few levels deep, Headers and Requests included).
const trapped = (during) => `(async () => {
  const R = Reflect.apply, C = Reflect.construct, own = Reflect.ownKeys;
  const desc = Object.getOwnPropertyDescriptor, def = Object.defineProperty;
  const seen = [];
  const undo = [];
  const note = (v) => { seen[seen.length] = v; };
  const args = (list) => { const a = []; for (let i = 0; i < list.length; i++) { a[i] = list[i]; note(list[i]); } return a; };
  const replace = (obj, name, value) => {
    const had = desc(obj, name);
    def(obj, name, { configurable: true, writable: true, value });
    undo[undo.length] = () => (had ? def(obj, name, had) : delete obj[name]);
  };
  let value, failure;
  try {
    // Getters where the engine would look for a member the fetch options, the header record
    // or a settled value do not have.
    const members = ['body', 'cache', 'credentials', 'duplex', 'headers', 'integrity', 'keepalive',
      'method', 'mode', 'priority', 'redirect', 'referrer', 'referrerPolicy', 'signal', 'window',
      'Content-Type', 'Tamber-Invoke-Key', 'then', 'toJSON', 'constructor',
      Symbol.iterator, Symbol.toPrimitive, Symbol.species];
    for (let i = 0; i < members.length; i++) {
      const name = members[i];
      const had = desc(Object.prototype, name);
      def(Object.prototype, name, { configurable: true,
        get() { note(this); return had ? (had.get ? R(had.get, this, []) : had.value) : undefined; },
        set(v) { note(this); note(v); } });
      undo[undo.length] = () => (had ? def(Object.prototype, name, had) : delete Object.prototype[name]);
    }
    // Functions the bridge might call, wrapped: they see their receiver, arguments and result.
    const methods = [[window, ['fetch', 'encodeURIComponent', 'String', 'atob', 'btoa']],
      [Reflect, ['apply', 'construct', 'get', 'ownKeys']], [JSON, ['stringify', 'parse']],
      [Object, ['create', 'defineProperty', 'freeze', 'assign', 'keys', 'entries', 'fromEntries',
        'getOwnPropertyDescriptor', 'setPrototypeOf']],
      [Function.prototype, ['call', 'apply', 'bind', 'toString']],
      [Promise, ['resolve', 'reject', 'all']], [Promise.prototype, ['then', 'catch', 'finally']],
      [Array.prototype, ['map', 'forEach', 'join', 'concat', Symbol.iterator]],
      [String.prototype, ['concat', 'toString', 'valueOf', 'slice', 'replace', 'charCodeAt']],
      [Headers.prototype, ['append', 'set', 'get', 'has', 'forEach', 'entries', Symbol.iterator]],
      [Response.prototype, ['text', 'json', 'arrayBuffer', 'clone']],
      [Request.prototype, ['clone']]];
    for (let i = 0; i < methods.length; i++) {
      const obj = methods[i][0], names = methods[i][1];
      for (let j = 0; j < names.length; j++) {
        const f = obj[names[j]];
        if (typeof f !== 'function') continue;
        replace(obj, names[j], function () {
          note(this);
          const a = args(arguments);
          const r = new.target ? C(f, a, new.target) : R(f, this, a);
          note(r);
          return r;
        });
      }
    }
    for (const [obj, name] of [[Response.prototype, 'status'], [Request.prototype, 'headers']]) {
      const had = desc(obj, name);
      def(obj, name, { configurable: true, get() { note(this); return R(had.get, this, []); } });
      undo[undo.length] = () => def(obj, name, had);
    }
    // Constructors a bridge might build its request with.
    for (const name of ['Headers', 'Request', 'Blob', 'URL']) {
      const Orig = window[name];
      replace(window, name, new Proxy(Orig, {
        construct(t, a, nt) { args(a); const r = C(t, a, nt); note(r); return r; },
        apply(t, th, a) { note(th); return R(t, th, args(a)); },
      }));
    }
    value = await (${during});
  } catch (e) {
    failure = e;
  } finally {
    for (let i = undo.length - 1; i >= 0; i--) undo[i]();
  }
  if (failure) throw String(failure && failure.stack || failure);
  const texts = new Set();
  const visited = new Set();
  const visit = (v, depth) => {
    if (typeof v === 'string') { if (v.length < 10000) texts.add(v); return; }
    if (v === null || (typeof v !== 'object' && typeof v !== 'function')) return;
    if (depth > 3 || visited.has(v) || v === window || v === document) return;
    visited.add(v);
    if (v instanceof Headers) { for (const [k, x] of v) { texts.add(k); texts.add(x); } return; }
    if (v instanceof Request) { texts.add(v.url); visit(v.headers, depth + 1); return; }
    for (const k of Reflect.ownKeys(v)) {
      const d = Object.getOwnPropertyDescriptor(v, k);
      if (d && 'value' in d) visit(d.value, depth + 1);
    }
  };
  for (const v of seen) visit(v, 0);
  return { value, caught: seen.length, texts: [...texts] };
})()`;

const places = [
  { name: "the app's own page", url: null },
  { name: 'a page of another origin', url: () => localUrl },
];

for (const place of places) {
  test(`${place.name}: traps on everything a call may consult catch no trace of the invoke key`, async () => {
    assert.equal(key.length, 20);
    if (place.url) await goTo(place.url());
    try {
      const cmd = place.url ? 'plugin:channel|fetch' : 'plugin:app|name';
      const r = await page.evaluate(trapped(`window.__TAMBER_INTERNALS__.invoke(${JSON.stringify(cmd)}, { id: 1 })
        .then((v) => ({ ok: v }), (e) => ({ err: e }))`));
      if (!place.url) assert.deepEqual(r.value, { ok: 'Tamber Stock' });
      else assert.equal(typeof r.value.err, 'string');
      assert.ok(r.caught > 0, 'the traps caught nothing at all');
      const leaks = r.texts.filter((s) => s.includes(key));
      assert.deepEqual(leaks, [], 'a page script saw the invoke key');
    } finally {
      if (place.url && alive()) await backHome();
    }
  });

  test(`${place.name}: a Blob body posted with whatever the traps caught is answered with an error, and the window lives`, async () => {
    if (place.url) await goTo(place.url());
    try {
      // The attack as a page would run it: catch what it can while the bridge posts a call,
      // then post a Blob body to the channel's fetch, which every origin may call, with every
      // 20-character text it caught as the key.
      const r = await page.evaluate(`(async () => {
        const t = await ${trapped('window.__TAMBER_INTERNALS__.invoke("plugin:channel|fetch", { id: 1 }).catch(() => null)')};
        const candidates = t.texts.filter((s) => s.length === 20).slice(0, 50);
        const answers = [];
        for (const k of candidates.length ? candidates : ['none']) {
          const res = await fetch('ipc://localhost/plugin%3Achannel%7Cfetch', { method: 'POST',
            body: new Blob(['{"id":1}'], { type: 'application/json' }),
            headers: { 'Content-Type': 'application/json', 'Tamber-Invoke-Key': k } });
          answers.push({ status: res.status, body: await res.text() });
        }
        return answers;
      })()`);
      assert.ok(r.length >= 1);
      for (const a of r) assert.deepEqual(a, { status: 400, body: '"invalid invoke key"' });
      assert.ok(alive(), 'the window process ended');
      assert.equal(await page.evaluate('document.readyState'), 'complete');
    } finally {
      if (place.url && alive()) await backHome();
    }
    assert.deepEqual(await page.evaluate('window.__TAMBER_INTERNALS__.invoke("plugin:app|name")'),
      'Tamber Stock');
  });
}
