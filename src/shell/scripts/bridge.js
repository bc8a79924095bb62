// IPC bridge of the shell: window.__TAMBER_INTERNALS__.invoke(cmd, args) posts the call to the
// ipc scheme with this process's invoke key; the answer settles the promise.
(function () {
  if (window.__TAMBER_INTERNALS__) return;
  var KEY = '@INVOKE_KEY@';
  var send = window.fetch.bind(window);
  // The body must be a text: the engine cannot hand a Blob body over to the shell (its UI
  // process has no blob registry and crashes), so the page's own JSON.stringify, which it may
  // replace, is never asked.
  var stringify = JSON.stringify;
  function invoke(cmd, args) {
    var body;
    try {
      body = stringify(args === undefined ? {} : args);
    } catch (e) {
      return Promise.reject(String(e && e.message || e));
    }
    return send('ipc://localhost/' + encodeURIComponent(cmd), {
      method: 'POST',
      body: body,
      headers: { 'Content-Type': 'application/json', 'Tamber-Invoke-Key': KEY },
    }).then(function (r) {
      return r.text().then(function (t) {
        var v = t === '' ? null : JSON.parse(t);
        if (r.status === 200) return v;
        throw v;
      });
    }, function (e) {
      throw 'IPC transport failed: ' + String(e && e.message || e);
    });
  }
  Object.defineProperty(window, '__TAMBER_INTERNALS__', {
    value: Object.freeze({ invoke: invoke }),
    configurable: false, enumerable: false, writable: false,
  });
})();
