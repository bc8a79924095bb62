// Injected into the main frame of every document, after the bridge scripts and before the
// page's own scripts. Pages written for the web run unchanged under it.
(function () {
  'use strict';
  if (window.__tamberWin) return;
  window.__tamberWin = 1;

  // Filled in at build time from the one back-end base definition (without its final "/").
  const KV = '@BACKEND_KV@';
  const SITE = 'https://www.bronvale.example/';

  // Looked up at each call: the bridge may be missing, and then this throws at once.
  const inv = (c, a) => window.__TAMBER_INTERNALS__.invoke(c, a);

  const ext = (u) => {
    let p;
    try {
      p = new URL(u, location.href);
    } catch (e) {
      return null;
    }
    if (p.protocol !== 'http:' && p.protocol !== 'https:') return null;
    const h = p.hostname;
    if (h === 'localhost' || h.endsWith('.localhost')) return null;
    return p.href;
  };

  // Fire and forget: a refused open stays an unhandled rejection on purpose.
  const openExt = (u) => {
    try {
      inv('plugin:opener|open_url', { url: u });
    } catch (e) {}
  };

  const pageOpen = window.open;
  window.open = function (u) {
    const x = ext(u);
    if (x) {
      openExt(x);
      return null;
    }
    return pageOpen.apply(window, arguments);
  };

  // Capture phase, so this runs before the opener's own hook and the page's handlers.
  document.addEventListener('click', (e) => {
    const t = e.target;
    const a = t && typeof t.closest === 'function' ? t.closest('a[href]') : null;
    if (!a) return;
    const x = ext(a.getAttribute('href'));
    if (x && !a.hasAttribute('download')) {
      e.preventDefault();
      openExt(x);
    }
  }, true);

  const pageFetch = window.fetch;
  window.fetch = function (input, init) {
    try {
      const s = typeof input === 'string' ? input : input && input.url ? input.url : String(input);
      const p = new URL(s, location.href);
      const path = p.pathname;
      if (p.origin === location.origin && (path.startsWith('/api/') || path.startsWith('/.netlify/'))) {
        const o = init || {};
        const method = (o.method || (input && input.method) || 'GET').toUpperCase();
        const body = typeof o.body === 'string' ? o.body : null;
        const headers = {};
        let hs = null;
        try {
          hs = new Headers(o.headers || {});
        } catch (e) {}
        if (hs) {
          for (const [k, v] of hs) {
            // Defined, not assigned: a header named "__proto__" must stay a header.
            Object.defineProperty(headers, k, { value: v, enumerable: true, writable: true, configurable: true });
          }
        }
        return inv('kv_fetch', { url: KV + path + p.search, method, body, headers }).then((r) => {
          const bin = atob(r.body);
          const bytes = new Uint8Array(bin.length);
          for (let i = 0; i < bin.length; i++) bytes[i] = bin.charCodeAt(i);
          return new Response(bytes, { status: r.status, headers: r.headers });
        });
      }
    } catch (e) {}
    return pageFetch.apply(this, arguments);
  };

  // Rewrites of texts that speak of the web edition, in this order.
  const RULES = [
    [/Version 1\.0(\.[01])?(?![.\d])/g, 'Version 1.0.0'],
    [/(Version [0-9.]+) · (Web|Browser)\b/g, '$1 · Windows'],
    [/Webversion[.:]\s*/g, ''],
    [/ Die Mac-App [^.]*\./g, ''],
    [/in (diesem|deinem) Browser/g, 'auf diesem PC'],
    [/ im Browser/g, ' in der App'],
    [/ \(Internet oder Browser blockiert die Anfrage\)/g, ' (bitte Internet prüfen)'],
    [/ und Chrome oder Safari nutzen/g, ''],
    [/\u00b7 Windows \u00b7 macOS/g, '\u00b7 Windows'],
    [/\u00b7 macOS \u00b7 Windows/g, '\u00b7 Windows'],
    [/^(\s*)(Web|Browser|macOS) \u00b7 (\d+\.\d+(\.\d+)?)(\s*)$/, '$1Windows \u00b7 1.0.0$5'],
    [/Browser-Version/g, 'Windows-Version'],
    [/\s*[^.!?\n]*Mac-App[^.!?\n]*[.!?]/g, ''],
  ];

  const CSS =
    '.back,.qz-back,.qz-wa{display:none!important}' +
    'body{padding:0!important;background:#1C1C1E!important;background-image:none!important;display:block!important;min-height:100vh}' +
    '.win{width:100%!important;max-width:none!important;min-height:100vh;border-radius:0!important;box-shadow:none!important}' +
    '.tb .l{display:none!important}' +
    '.win{display:flex!important;flex-direction:column}' +
    '.win>.body{flex:1}' +
    '.qzl{cursor:pointer;display:inline-block;perspective:700px;line-height:0;vertical-align:middle}' +
    '.qzl .flip{display:grid;place-items:center start;transform-style:preserve-3d}' +
    '.qzl .face{grid-area:1/1;width:auto!important;max-width:none!important}' +
    '.qzl .face.mark{justify-self:center;opacity:0}' +
    '.qzl.qz-spin .flip{animation:qzspin .85s linear forwards}' +
    '.qzl.qz-spin .word{animation:qzhideA .85s linear forwards}' +
    '.qzl.qz-spin .mark{animation:qzshowA .85s linear forwards}' +
    '.qzl.qz-unspin .flip{animation:qzspinBack .85s linear forwards}' +
    '.qzl.qz-unspin .word{animation:qzshowB .85s linear forwards}' +
    '.qzl.qz-unspin .mark{animation:qzhideB .85s linear forwards}' +
    '@keyframes qzspin{from{transform:rotateY(0)}to{transform:rotateY(360deg)}}' +
    '@keyframes qzspinBack{from{transform:rotateY(360deg)}to{transform:rotateY(0)}}' +
    '@keyframes qzhideA{0%,24.9%{opacity:1}25%,100%{opacity:0}}' +
    '@keyframes qzshowA{0%,24.9%{opacity:0}25%,100%{opacity:1}}' +
    '@keyframes qzhideB{0%,74.9%{opacity:1}75%,100%{opacity:0}}' +
    '@keyframes qzshowB{0%,74.9%{opacity:0}75%,100%{opacity:1}}';

  const fix = (n) => {
    const w = document.createTreeWalker(n, NodeFilter.SHOW_TEXT);
    for (let t = w.nextNode(); t; t = w.nextNode()) {
      const s = t.data;
      let r = s;
      for (const [re, to] of RULES) r = r.replace(re, to);
      if (r !== s) t.data = r;
    }
  };

  const chrome = () => {
    try {
      const b = document.body;
      const dots = [];
      for (const el of b.querySelectorAll('*')) {
        if (getComputedStyle(el).backgroundColor === 'rgb(255, 95, 87)' && el.offsetWidth <= 16) dots.push(el);
      }
      for (const d of dots) {
        const p = d.parentElement;
        if (p && p.children.length <= 4) p.style.setProperty('display', 'none', 'important');
        for (let el = d; el && el !== b; el = el.parentElement) {
          const cs = getComputedStyle(el);
          const framed = parseFloat(cs.borderTopLeftRadius) > 0 || cs.boxShadow !== 'none';
          if (framed && el.offsetWidth > 500) {
            el.style.setProperty('border-radius', '0', 'important');
            el.style.setProperty('box-shadow', 'none', 'important');
            el.style.setProperty('max-width', 'none', 'important');
            el.style.setProperty('width', '100%', 'important');
            el.style.setProperty('margin', '0', 'important');
          }
        }
      }
      b.style.setProperty('padding', '0', 'important');
      b.style.setProperty('margin', '0', 'important');
    } catch (e) {}
  };

  const logoSpin = () => {
    if (document.querySelector('.qzl')) return;
    let logo = null;
    for (const im of document.querySelectorAll('img')) {
      if (im.closest('.qzl,.f,footer')) continue;
      const r = im.getBoundingClientRect();
      if (!(r.height > 0 && r.top < 140)) continue;
      const s = im.getAttribute('src') || '';
      if (s.includes('logo-word-white') || (s.startsWith('data:image') && r.width > 3.5 * r.height)) {
        logo = im;
        break;
      }
    }
    if (!logo) return;
    const h = logo.getBoundingClientRect().height;
    const src = logo.getAttribute('src') || '';
    const mark = document.createElement('img');
    mark.className = 'face mark';
    mark.alt = '';
    mark.style.height = 0.72 * h + 'px';
    mark.src = src.startsWith('data:image') ? '/assets/logo-mark-white.png' : src.replace('logo-word-white', 'logo-mark-white');
    const q = document.createElement('span');
    q.className = 'qzl';
    const flip = document.createElement('span');
    flip.className = 'flip';
    q.appendChild(flip);
    logo.parentNode.insertBefore(q, logo);
    flip.appendChild(logo);
    logo.classList.add('face', 'word');
    logo.style.height = h + 'px';
    flip.appendChild(mark);
    q.addEventListener('pointerenter', () => {
      q.classList.remove('qz-unspin');
      q.classList.add('qz-spin');
    });
    q.addEventListener('pointerleave', () => {
      if (!q.classList.contains('qz-spin')) return;
      q.classList.remove('qz-spin');
      void q.offsetWidth; // restart the animation instead of reversing a finished one
      q.classList.add('qz-unspin');
    });
  };

  const desktop = () => {
    const st = document.createElement('style');
    st.textContent = CSS;
    document.head.appendChild(st);
    for (const c of document.querySelectorAll('.chip.b')) {
      if (c.textContent.includes('Webversion')) c.textContent = 'Windows \u00b7 1.0.0';
    }
    fix(document.body);
    new MutationObserver((changes) => {
      for (const ch of changes) {
        for (const n of ch.addedNodes) {
          if (n.nodeType === Node.ELEMENT_NODE) fix(n);
          else if (n.nodeType === Node.TEXT_NODE && n.parentNode) fix(n.parentNode);
        }
      }
    }).observe(document.body, { childList: true, subtree: true });
    chrome();
    setTimeout(chrome, 600);
    document.addEventListener('click', (e) => {
      const t = e.target;
      if (t && typeof t.closest === 'function' && t.closest('.qzl')) {
        e.preventDefault();
        e.stopPropagation();
        openExt(SITE);
      }
    }, true);
    // Media events do not bubble, hence the capture phase.
    document.addEventListener('play', (e) => {
      const t = e.target;
      if (!t || (t.tagName !== 'AUDIO' && t.tagName !== 'VIDEO')) return;
      for (const m of document.querySelectorAll('audio,video')) {
        if (m !== t && !m.paused) m.pause();
      }
    }, true);
    logoSpin();
    setTimeout(logoSpin, 800);
    setTimeout(logoSpin, 2500);
    document.addEventListener('click', () => setTimeout(logoSpin, 300));
  };

  const start = () => {
    if (!window.__tamberCanvasApp) desktop();
  };
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start);
  else start();
})();
