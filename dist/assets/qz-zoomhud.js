/* qz-zoomhud: shows the page's zoom level for a moment when it changes. */
(function () {
  'use strict';
  if (!window.matchMedia || !window.matchMedia('(pointer:fine)').matches || window.innerWidth <= 900) return;
  var LV = [25, 33, 50, 63, 67, 75, 80, 85, 90, 100, 110, 115, 125, 150, 175, 200, 250, 300, 400, 500];
  var CSS = '.qz-zoomhud{position:fixed;z-index:100000;top:calc(env(safe-area-inset-top,0px) + 14px);right:16px;' +
    'display:flex;align-items:center;gap:8px;padding:7px 12px 7px 10px;border-radius:999px;' +
    'background:rgba(24,24,24,.78);-webkit-backdrop-filter:saturate(180%) blur(16px);backdrop-filter:saturate(180%) blur(16px);' +
    'border:1px solid rgba(255,255,255,.12);color:#fff;font-family:"Benzin","Helvetica Neue",Helvetica,Arial,sans-serif;' +
    'font-size:11px;letter-spacing:.08em;line-height:1.2;pointer-events:none;opacity:0;transform:translateY(-6px);' +
    'transition:opacity .3s cubic-bezier(.22,.61,.36,1),transform .3s cubic-bezier(.22,.61,.36,1)}' +
    '.qz-zoomhud.on{opacity:1;transform:none}' +
    '.qz-zoomhud i{display:block;width:6px;height:6px;border-radius:50%;background:#8567ab}' +
    '.qz-zoomhud small{font-family:-apple-system,BlinkMacSystemFont,"Helvetica Neue",Arial,sans-serif;font-size:10px;' +
    'letter-spacing:.02em;color:rgba(255,255,255,.55);text-transform:none}' +
    '@media print{.qz-zoomhud{display:none!important}}';
  function level() {
    var ratio = window.outerWidth / window.innerWidth * 100;
    var best = 100;
    for (var i = 0; i < LV.length; i++) if (Math.abs(LV[i] - ratio) < Math.abs(best - ratio)) best = LV[i];
    return best;
  }
  function setup() {
    if (document.querySelector('.qz-zoomhud')) return;
    var st = document.createElement('style');
    st.textContent = CSS;
    document.head.appendChild(st);
    var hud = document.createElement('div');
    hud.className = 'qz-zoomhud';
    hud.id = 'qz-zoomhud';
    hud.setAttribute('aria-live', 'polite');
    var dot = document.createElement('i'), val = document.createElement('span'), word = document.createElement('small');
    hud.appendChild(dot); hud.appendChild(val); hud.appendChild(word);
    document.body.appendChild(hud);
    try {
      var z = parseFloat(getComputedStyle(document.documentElement).zoom);
      if (!isNaN(z) && z !== 1 && z !== 0) hud.style.zoom = String(1 / z);
    } catch (e) { /* ignored */ }
    var last = level(), timer = 0;
    window.addEventListener('resize', function () {
      var lv = level();
      if (lv === last) return;
      last = lv;
      val.textContent = lv + ' %';
      word.textContent = lv === 100 ? 'Standard' : lv < 100 ? 'kleiner' : 'größer';
      hud.classList.add('on');
      clearTimeout(timer);
      timer = setTimeout(function () { hud.classList.remove('on'); }, 1800);
    });
  }
  if (document.body) setup(); else document.addEventListener('DOMContentLoaded', setup);
})();
