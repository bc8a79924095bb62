// IPC bridge of the shell: window.__TAMBER_INTERNALS__.invoke(cmd, args) posts the call to the
// ipc scheme with this process's invoke key; the answer settles the promise.
(function () {
  'use strict';
  if (window.__TAMBER_INTERNALS__) return;
  var KEY = '@INVOKE_KEY@';
  // No script of the page has run yet: what the bridge calls is taken now, so a page that
  // replaces fetch, JSON, Reflect or the prototypes later is never asked.
  var win = window;
  var send = win.fetch;
  var apply = Reflect.apply;
  var then = Promise.prototype.then;
  var rejected = Promise.reject;
  var PromiseOf = Promise;
  var stringify = JSON.stringify;
  var parse = JSON.parse;
  var encode = encodeURIComponent;
  var toText = String;
  var textOf = Response.prototype.text;
  var statusOf = Object.getOwnPropertyDescriptor(Response.prototype, 'status').get;
  function reject(v) {
    return apply(rejected, PromiseOf, [v]);
  }
  // The engine reads every member of the options and of the header record by name. Objects
  // without a prototype, holding each member the options may have, give it nothing to find
  // on Object.prototype, where a page's getter would see the key.
  function options(body) {
    return {
      __proto__: null,
      body: body,
      cache: undefined,
      credentials: undefined,
      duplex: undefined,
      headers: { __proto__: null, 'Content-Type': 'application/json', 'Tamber-Invoke-Key': KEY },
      integrity: undefined,
      keepalive: undefined,
      method: 'POST',
      mode: undefined,
      priority: undefined,
      redirect: undefined,
      referrer: undefined,
      referrerPolicy: undefined,
      signal: undefined,
      window: undefined,
    };
  }
  function failed(e) {
    return toText(e && e.message || e);
  }
  function invoke(cmd, args) {
    var body;
    // The body must be a text: the engine cannot hand a Blob body over to the shell (its UI
    // process has no blob registry and crashes), so only the bridge's own serializer is asked.
    try {
      body = stringify(args === undefined ? {} : args);
    } catch (e) {
      return reject(failed(e));
    }
    var answer = apply(send, win, ['ipc://localhost/' + encode(cmd), options(body)]);
    return apply(then, answer, [function (r) {
      var status = apply(statusOf, r, []);
      return apply(then, apply(textOf, r, []), [function (t) {
        var v = t === '' ? null : parse(t);
        if (status === 200) return v;
        throw v;
      }]);
    }, function (e) {
      throw 'IPC transport failed: ' + failed(e);
    }]);
  }
  Object.defineProperty(window, '__TAMBER_INTERNALS__', {
    value: Object.freeze({ invoke: invoke }),
    configurable: false, enumerable: false, writable: false,
  });
})();
