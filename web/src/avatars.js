// Profile pictures, shared by the browser page and the television page. Both load this
// file from the server, and televisions from 2020 run it too: ES5 only (no let/const,
// arrow functions or template strings). It publishes four globals and nothing else.
var vimbrelAvatars, vimbrelAvatarName, vimbrelAvatarSrc, vimbrelAvatar;

(function () {
  // In the order they are offered; the first is a new profile's picture.
  var NAMES = ['bichon', 'astronaut', 'fox', 'lion', 'owl', 'wolf', 'panther', 'cat', 'dog',
    'penguin', 'dragon', 'robot', 'samurai', 'knight', 'crown', 'diamond', 'rocket', 'planet',
    'flame', 'racecar', 'clapper', 'camera', 'popcorn', 'headphones'];

  // Profiles keep the name they were given; pictures of earlier sets stand for the
  // nearest picture of today's.
  var EARLIER = {
    star: 'clapper', heart: 'fox', bolt: 'flame', sun: 'lion', paw: 'dog', flower: 'owl',
    ghost: 'astronaut', gem: 'diamond', note: 'headphones', leaf: 'wolf', smile: 'penguin',
    drop: 'racecar', moon: 'bichon', wave: 'racecar'
  };

  var DEFAULT_COLOUR = '#7c5cff';
  var COLOUR = /^#[0-9a-f]{3,8}$/i;
  var FONT = "Inter, Heebo, 'Segoe UI', Roboto, Arial, sans-serif";
  var has = Object.prototype.hasOwnProperty;

  var known = {};
  for (var i = 0; i < NAMES.length; i++) known[NAMES[i]] = true;

  // The pictures sit beside this script. Its address is known only while it first runs
  // (document.currentScript is null afterwards), and the television loads it from the
  // server, not from the page's own folder.
  var folder = scriptFolder();

  function scriptFolder() {
    try {
      var script = document.currentScript;
      var src = script && script.src ? String(script.src) : '';
      src = src.split('#')[0].split('?')[0];
      return src.slice(0, src.lastIndexOf('/') + 1);
    } catch (e) {
      return '';
    }
  }

  // Every value that goes into the markup passes through here.
  function escapeHtml(text) {
    return String(text).replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;')
      .replace(/"/g, '&quot;').replace(/'/g, '&#39;');
  }

  function pictureName(stored) {
    if (typeof stored !== 'string') return '';
    if (has.call(known, stored)) return stored;
    if (has.call(EARLIER, stored)) return EARLIER[stored];
    return '';
  }

  // The first character of the name (a whole character, also when it is outside the
  // basic plane, like an emoji), upper-cased; "?" for no name. Markup characters are
  // dropped rather than shown escaped.
  function initial(name) {
    var text = typeof name === 'string' ? name.replace(/^\s+/, '') : '';
    if (!text) return '?';
    var code = text.charCodeAt(0);
    var first = code >= 0xd800 && code <= 0xdbff && text.length > 1 ? text.substr(0, 2) : text.charAt(0);
    return first.toUpperCase().replace(/[&<>"']/g, '');
  }

  function badge(profile) {
    var colour = profile && typeof profile.color === 'string' && COLOUR.test(profile.color)
      ? profile.color : DEFAULT_COLOUR;
    return '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 100 100" width="100%" height="100%" aria-hidden="true">' +
      '<circle cx="50" cy="50" r="50" fill="' + escapeHtml(colour) + '"/>' +
      '<circle cx="50" cy="50" r="50" fill="#000" fill-opacity="0.18"/>' +
      '<text x="50" y="50" text-anchor="middle" dominant-baseline="central" fill="#fff"' +
      ' font-weight="700" font-size="46" font-family="' + FONT + '">' +
      escapeHtml(initial(profile && profile.name)) + '</text></svg>';
  }

  vimbrelAvatars = NAMES.slice();

  vimbrelAvatarName = pictureName;

  vimbrelAvatarSrc = function (name, small) {
    var picture = pictureName(name);
    return picture ? folder + 'avatars/' + picture + (small ? '-s' : '') + '.jpg' : '';
  };

  // HTML for a profile's picture: the picture itself, or a circle in the profile's colour
  // with the first letter of its name. The profile's name and colour are the profile's
  // own text: the colour goes in only in the form of a colour, the letter only escaped.
  vimbrelAvatar = function (name, profile, small) {
    var src = vimbrelAvatarSrc(name, small);
    if (src) return '<img src="' + escapeHtml(src) + '" alt="" draggable="false">';
    return badge(profile);
  };
})();
