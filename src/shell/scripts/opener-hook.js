// Opener link hook: a plain primary click on a link that opens in a new window (target
// "_blank", or Ctrl/Shift held) goes to the default handler. Clicks already handled by an
// earlier listener are left alone.
(function () {
  if (window.__TAMBER_OPENER_HOOK__) return;
  Object.defineProperty(window, '__TAMBER_OPENER_HOOK__', { value: true });
  window.addEventListener('click', function (e) {
    if (e.defaultPrevented || e.button !== 0 || e.metaKey || e.altKey) return;
    var a = e.target && e.target.closest ? e.target.closest('a') : null;
    if (!a || !a.href) return;
    if (!(a.target === '_blank' || e.ctrlKey || e.shiftKey)) return;
    var url;
    try { url = new URL(a.href); } catch (_) { return; }
    if (['http:', 'https:', 'mailto:', 'tel:'].indexOf(url.protocol) < 0) return;
    e.preventDefault();
    window.__TAMBER_INTERNALS__.invoke('plugin:opener|open_url', { url: url.href });
  });
})();
