// Runs in the head before the body is drawn: a Hebrew interface turns the document right
// to left and loads its layer first. Storage that fails leaves the page in English.
(function () {
  var lang = '';
  try { lang = window.localStorage.getItem('lang') || ''; } catch (e) { lang = ''; }
  if (lang !== 'he') return;
  var root = document.documentElement;
  root.lang = 'he';
  root.dir = 'rtl';
  var font = document.createElement('link');
  font.rel = 'preload';
  font.as = 'font';
  font.type = 'font/woff2';
  font.crossOrigin = 'anonymous';
  font.href = HEEBO_FONT;
  document.head.appendChild(font);
  var layer = document.createElement('script');
  layer.src = 'lang-he.js';
  document.head.appendChild(layer);
})();
