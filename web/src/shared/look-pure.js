/* look:pure begin */
// The subtitle look as paint. Shared word for word by the browser and the television
// page, so it keeps to what a 2020 television runs (function declarations and var only)
// and takes everything as arguments.

var SUB_LOOK_COLORS = { white: '#ffffff', yellow: '#ffe98a', grey: '#d2d2d8' };
var SUB_SIZE_SCALES = { s: 0.8, m: 1, l: 1.3, xl: 1.7 };

// Any value (a look, its stored JSON text, nothing) to a valid look.
function subLookClean(value) {
  var look = value;
  if (typeof look === 'string') {
    try { look = JSON.parse(look); } catch (e) { look = null; }
  }
  if (!look || typeof look !== 'object') look = {};
  return {
    color: SUB_LOOK_COLORS.hasOwnProperty(look.color) ? look.color : 'white',
    bg: look.bg === 'shade' || look.bg === 'box' ? look.bg : 'none',
    pos: look.pos === 'raised' ? 'raised' : 'bottom'
  };
}

// A stored size to s, m, l or xl; older pages stored the scale itself ("1.3").
function subSizeKey(size) {
  if (size === 's' || size === 'm' || size === 'l' || size === 'xl') return size;
  var n = Number(size);
  if (n === 0.8) return 's';
  if (n === 1.3) return 'l';
  if (n === 1.7) return 'xl';
  return 'm';
}

function subPx(size, base) {
  return Math.round(base * SUB_SIZE_SCALES[subSizeKey(size)]);
}

// A CSS length in whole pixels; 0 bare, and never "-0".
function subLen(n) {
  return n === 0 ? '0' : n + 'px';
}

// A hard outline without blur: one shadow for each of 16 directions, w pixels out,
// leaving out offsets that repeat once rounded (a 1-pixel outline has only 8).
function subOutline(w) {
  var seen = {};
  var shadows = [];
  for (var i = 0; i < 16; i++) {
    var angle = i * 22.5 * Math.PI / 180;
    var x = Math.round(w * Math.cos(angle)) || 0;
    var y = Math.round(w * Math.sin(angle)) || 0;
    var key = x + ',' + y;
    if (seen[key]) continue;
    seen[key] = true;
    shadows.push(subLen(x) + ' ' + subLen(y) + ' 0 #000');
  }
  return shadows.join(',');
}

// The paint of a look at a font size of px pixels.
function subCss(look, px) {
  var l = subLookClean(look);
  var paint = { color: SUB_LOOK_COLORS[l.color], raised: l.pos === 'raised' };
  if (l.bg === 'none') {
    var w = Math.max(1, Math.round(px / 26));
    paint.textShadow = subOutline(w) + ',0 ' + subLen(w) + ' ' + subLen(3 * w) + ' rgba(0,0,0,.5)';
    paint.background = 'transparent';
    paint.padding = '0';
    paint.radius = '0';
  } else {
    paint.textShadow = l.bg === 'shade' ? '0 1px 2px rgba(0,0,0,.7)' : 'none';
    paint.background = l.bg === 'shade' ? 'rgba(0,0,0,.55)' : '#000';
    paint.padding = '0.04em 0.45em';
    paint.radius = '0.2em';
  }
  return paint;
}
/* look:pure end */
