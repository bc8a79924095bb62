// Desktop script, request relay: same-origin requests under /api/ and /.netlify/ become
// kv_fetch invokes, and the replies become Responses.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, ORIGIN } from './harness.mjs';
import { openDesktop, rec, KV } from './desktop-support.mjs';

let browser;
before(async () => { browser = await launch(); });
after(async () => { await browser.close(); });

const PAGE = '/tamber-stock/index.html';
const BLANK = '<!doctype html><meta charset="utf-8"><title>t</title><body></body>';

async function open() {
  const c = await openDesktop(browser, { pages: { [PAGE]: BLANK } });
  await c.page.goto(ORIGIN + PAGE);
  return c;
}
async function done(c) {
  assert.deepEqual(c.unexpected, [], 'no request outside the fixtures');
  assert.deepEqual(c.errors, [], 'no page errors');
  await c.context.close();
}

test('KV is the back-end base without its final slash', () => {
  assert.equal(KV, 'https://functions.kobbelhain-platform.example');
  assert.equal(KV.length, 45);
});

// [what the page calls (evaluated in the page), the relay request expected]
const RELAYED = [
  ["fetch('/api/x?y=1#top', { method: 'post', body: JSON.stringify({ a: 1 }), headers: { 'Content-Type': 'application/json' } })",
    { url: KV + '/api/x?y=1', method: 'POST', body: '{"a":1}', headers: { 'content-type': 'application/json' } }],
  ["fetch(new Request('/.netlify/functions/f', { method: 'PUT', body: 'text', headers: { 'X-A': '1' } }))",
    { url: KV + '/.netlify/functions/f', method: 'PUT', body: null, headers: {} }],
  ["fetch(new Request('/api/r', { method: 'PATCH' }), { method: 'delete', headers: [['X-Two', 'a'], ['x-two', 'b']] })",
    { url: KV + '/api/r', method: 'DELETE', body: null, headers: { 'x-two': 'a, b' } }],
  ["fetch(new Request('/api/r', { method: 'PATCH' }), { body: 'only init counts' })",
    { url: KV + '/api/r', method: 'PATCH', body: 'only init counts', headers: {} }],
  ["fetch('/api/x', { headers: { 'X-Ok': '1', 'Bad Name': 'v' } })",
    { url: KV + '/api/x', method: 'GET', body: null, headers: {} }],
  ["fetch('/api/x', { method: 'POST', headers: { 'x-v': 'a\\nb' }, body: 'b' })",
    { url: KV + '/api/x', method: 'POST', body: 'b', headers: {} }],
  ["(() => { const f = new FormData(); f.append('k', 'v'); return fetch('/api/form', { method: 'POST', body: f, headers: { 'X-Keep': 'y' } }); })()",
    { url: KV + '/api/form', method: 'POST', body: null, headers: { 'x-keep': 'y' } }],
  ["fetch('/api/blob', { method: 'POST', body: new Blob(['x']) })",
    { url: KV + '/api/blob', method: 'POST', body: null, headers: {} }],
  ["fetch('/api/buf', { method: 'POST', body: new Uint8Array([1, 2]).buffer })",
    { url: KV + '/api/buf', method: 'POST', body: null, headers: {} }],
  ["fetch('/api/a/../b/./c d%41?q=ü r#x')",
    { url: KV + '/api/b/c%20d%41?q=%C3%BC%20r', method: 'GET', body: null, headers: {} }],
  ["fetch(location.origin + '/api/abs')",
    { url: KV + '/api/abs', method: 'GET', body: null, headers: {} }],
  ["fetch(new URL('/.netlify/functions/u?z', location.href))",
    { url: KV + '/.netlify/functions/u?z', method: 'GET', body: null, headers: {} }],
  ["fetch('/api/x', { headers: [['__proto__', 'kept']] })",
    { url: KV + '/api/x', method: 'GET', body: null, headers: JSON.parse('{"__proto__":"kept"}') }],
  ["(() => { const a = new AbortController(); a.abort(); return fetch('/api/aborted', { signal: a.signal }); })()",
    { url: KV + '/api/aborted', method: 'GET', body: null, headers: {} }],
];

test('relayed requests: the kv_fetch request has all four keys in the right shape', async () => {
  const c = await open();
  for (const [call, want] of RELAYED) {
    const before = (await rec(c.page)).invokes.length;
    const status = await c.page.evaluate(`(${call}).then((r) => r.status)`);
    assert.equal(status, 200, call);
    const { invokes, fetches } = await rec(c.page);
    assert.equal(invokes.length, before + 1, call);
    const got = invokes.at(-1);
    assert.equal(got.cmd, 'kv_fetch');
    assert.equal(got.plain, true, `${call}: plain objects`);
    assert.deepEqual(Object.keys(got.args), ['url', 'method', 'body', 'headers'], call);
    assert.equal(got.json, JSON.stringify(want), call);
    assert.deepEqual(fetches, [], `${call}: the page's fetch is not called`);
  }
  await done(c);
});

// Passed to the page's own fetch with all arguments and its `this`: [call, argument count].
const PASSED = [
  ["fetch('api/x')", 1],
  ["fetch('/api')", 1],
  ["fetch('/API/x')", 1],
  ["fetch('/apix/y')", 1],
  ["fetch('/netlify/x')", 1],
  ["fetch('/assets/tamber-prices.json')", 1],
  ["fetch('/tamber-stock/api/x')", 1],
  ["fetch('" + KV + "/api/x')", 1],
  ["fetch('http://other.localhost/api/x')", 1],
  ["fetch('http://app.localhost:8080/api/x')", 1],
  ["fetch('https://app.localhost/api/x')", 1],
  ["fetch('ipc://localhost/kv_fetch', { method: 'POST', body: '{}' })", 2],
  ["fetch('http://[/api/x')", 1],
  ["fetch('/api/x', { method: 7 })", 2],
  ["fetch(new Request('https://api.pexels.com/api/videos'))", 1],
];

test('requests that are not relayed reach the page\'s own fetch unchanged', async () => {
  const c = await open();
  for (const [call, args] of PASSED) {
    const r = await c.page.evaluate(`(async () => {
      const before = window.__rec.fetchArgs.length;
      const res = await ${call};
      return { text: await res.text(), n: window.__rec.fetchArgs.length - before,
        self: window.__rec.fetches.at(-1).self, args: window.__rec.fetchArgs.at(-1).length };
    })()`);
    assert.deepEqual(r, { text: 'page fetch', n: 1, self: true, args }, call);
  }
  // "api/x" from /tamber-stock/index.html is /tamber-stock/api/x, outside /api/.
  assert.equal(await c.page.evaluate(() => new URL(window.__rec.fetchArgs[0][0], location.href).pathname),
    '/tamber-stock/api/x');
  // The very same arguments, init object included.
  const same = await c.page.evaluate(async () => {
    const init = { method: 'POST', body: 'x' };
    await fetch('/assets/p.json', init, 'extra');
    const a = window.__rec.fetchArgs.at(-1);
    return a.length === 3 && a[0] === '/assets/p.json' && a[1] === init && a[2] === 'extra';
  });
  assert.equal(same, true);
  assert.deepEqual((await rec(c.page)).invokes, []);
  await done(c);
});

const b64 = (bytes) => Buffer.from(bytes).toString('base64');

test('replies become Responses; unusable replies and refusals reject without falling back', async () => {
  const c = await open();
  const all = Array.from({ length: 256 }, (_, i) => i);
  const cases = [
    [{ status: 200, headers: { 'content-type': 'application/octet-stream', 'x-n': '1' }, body: b64(all) },
      { ok: true, status: 200, statusText: '', bytes: all, headers: [['content-type', 'application/octet-stream'], ['x-n', '1']] }],
    [{ status: 404, headers: { 'content-type': 'text/plain' }, body: b64([...Buffer.from('fehlt')]) },
      { ok: true, status: 404, statusText: '', bytes: [...Buffer.from('fehlt')], headers: [['content-type', 'text/plain']] }],
    [{ status: 200, headers: {}, body: '' }, { ok: true, status: 200, statusText: '', bytes: [], headers: [] }],
    [{ status: 500, headers: {}, body: b64([1]) }, { ok: true, status: 500, statusText: '', bytes: [1], headers: [] }],
    [{ status: 204, headers: {}, body: '' }, { ok: false, type: 'object', name: 'TypeError' }],
    [{ status: 205, headers: {}, body: '' }, { ok: false, type: 'object', name: 'TypeError' }],
    [{ status: 304, headers: {}, body: '' }, { ok: false, type: 'object', name: 'TypeError' }],
    [{ status: 199, headers: {}, body: '' }, { ok: false, type: 'object', name: 'RangeError' }],
    [{ status: 600, headers: {}, body: '' }, { ok: false, type: 'object', name: 'RangeError' }],
    [{ status: 200, headers: {}, body: '***' }, { ok: false, type: 'object', name: 'InvalidCharacterError' }],
    ['reject:Dns Failed', { ok: false, type: 'string', value: 'Dns Failed' }],
    ['reject:nicht erlaubt', { ok: false, type: 'string', value: 'nicht erlaubt' }],
  ];
  for (const [reply, want] of cases) {
    const got = await c.page.evaluate(async (reply) => {
      window.__reply = () => (typeof reply === 'string' ? Promise.reject(reply.slice(7)) : Promise.resolve(reply));
      try {
        const r = await fetch('/api/reply', { method: 'POST', body: '{}' });
        return { ok: true, status: r.status, statusText: r.statusText, bytes: [...new Uint8Array(await r.arrayBuffer())], headers: [...r.headers] };
      } catch (e) {
        return typeof e === 'string' ? { ok: false, type: 'string', value: e } : { ok: false, type: typeof e, name: e.name };
      }
    }, reply);
    assert.deepEqual(got, want, JSON.stringify(reply).slice(0, 60));
  }
  assert.deepEqual((await rec(c.page)).fetches, [], 'never the page\'s own fetch');
  await done(c);
});

test('outstanding relays settle in the order the native side answers', async () => {
  const c = await open();
  const order = await c.page.evaluate(async () => {
    const pending = [];
    window.__reply = () => new Promise((ok) => pending.push(ok));
    const out = [];
    const a = fetch('/api/a').then((r) => r.text()).then((t) => out.push(t));
    const b = fetch('/api/b').then((r) => r.text()).then((t) => out.push(t));
    pending[1]({ status: 200, headers: {}, body: btoa('b') });
    await b;
    pending[0]({ status: 200, headers: {}, body: btoa('a') });
    await a;
    return out;
  });
  assert.deepEqual(order, ['b', 'a']);
  await done(c);
});
