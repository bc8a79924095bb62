// The bridge's invoke key in the real window: a page that sets traps on everything the bridge
// or the engine might consult while a call is posted (getters on Object.prototype, replaced
// globals, prototypes and constructors) sees no trace of it, from the app's own page and from
// an outside page; and such a page, posting a Blob body with whatever it caught, gets an error
// while the window lives on.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import { startDisplay, makeHome, startApp, inspectPage, waitFor } from './harness.mjs';

let display, home, app, page, server, outsideUrl, key;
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
  server = http.createServer((req, res) => {
    res.writeHead(200, { 'Content-Type': 'text/html' });
    res.end('<!doctype html><title>outside</title><p>an outside page</p>');
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  // Pages on localhost stay in the window whatever their port: another origin than the app's.
  outsideUrl = `http://localhost:${server.address().port}/page`;
});
after(async () => {
  page?.close();
  await app?.kill();
  server?.close();
  await home?.remove();
  await display?.stop();
});

const alive = () => app.child.exitCode === null && app.child.signalCode === null;

async function goTo(url) {
  await page.evaluate(`(location.href = ${JSON.stringify(url)}, 1)`, { awaitPromise: false })
    .catch(() => {});
  await waitFor(async () => (await page.evaluate('location.href')) === url
    && (await page.evaluate('document.readyState')) === 'complete', { what: url, timeout: 45000 });
}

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
  { name: 'an outside page', url: () => outsideUrl },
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
      if (place.url && alive()) await goTo('tamber://localhost/tamber-stock/index.html');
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
      if (place.url && alive()) await goTo('tamber://localhost/tamber-stock/index.html');
    }
    assert.deepEqual(await page.evaluate('window.__TAMBER_INTERNALS__.invoke("plugin:app|name")'),
      'Tamber Stock');
  });
}
