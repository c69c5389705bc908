// Accent themes: deep colours only, that sit well on the dark screens. The television
// page offers the same set. The key is what `theme` in local storage holds.
const THEMES = {
  violet: { name: 'Violet', accent: '#7c5cff', light: '#a78bff' },
  blue: { name: 'Deep blue', accent: '#2f62e8', light: '#7ea2ff' },
  teal: { name: 'Teal', accent: '#0f9aa3', light: '#5fd0d6' },
  emerald: { name: 'Emerald', accent: '#159a6c', light: '#5fd3a6' },
  crimson: { name: 'Crimson', accent: '#c2264b', light: '#f0718f' },
  amber: { name: 'Amber', accent: '#c8811a', light: '#f0b860' },
};
const THEME_DEFAULT = 'violet';

// "#c8811a" -> "200, 129, 26": for translucent fills, rgba(var(--ac-rgb), .19).
function themeTriple(hex) {
  const n = parseInt(hex.slice(1), 16);
  return `${(n >> 16) & 255}, ${(n >> 8) & 255}, ${n & 255}`;
}

// A key that is not one of the themes (an older page's, a hand-edited one) is violet.
function themeKey(key) {
  return Object.prototype.hasOwnProperty.call(THEMES, key) ? key : THEME_DEFAULT;
}

function storedTheme() {
  return themeKey(store.get('theme'));
}

// Sets the four accent properties on the root; everything else of the look stays.
// Gives the key that was applied.
function applyTheme(key) {
  const k = themeKey(key);
  const t = THEMES[k];
  const style = document.documentElement.style;
  style.setProperty('--accent', t.accent);
  style.setProperty('--accent2', t.light);
  style.setProperty('--ac-rgb', themeTriple(t.accent));
  style.setProperty('--ac2-rgb', themeTriple(t.light));
  return k;
}
