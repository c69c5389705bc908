// The player's decisions that need nobody's answer: which sound and subtitle track play,
// what a track is called in a menu, how WebVTT is read and Hebrew lines set right. Pure
// functions of their arguments, the stored choices (`subLang`, `subFor:` + title key) and
// the library answer handed in, read at the moment they are asked, so a choice stored by
// one player holds for the next title at once.

// ---- Words ----------------------------------------------------------------------------

// `\b` knows only ASCII letters: to it עברית or русский is no word at all, and an
// accented letter ends one ("Français"). A word here is a run of letters, digits and
// combining marks, whatever the script.
const WORD_CHAR = '[\\p{L}\\p{N}\\p{M}]';

function escapeRe(text) {
  return text.replace(/[.*+?^${}()|[\]\\/-]/g, '\\$&');
}

// A pattern matching any of the given patterns as a whole word; `after` is what may not
// follow it.
function wholeWords(patterns, after = WORD_CHAR) {
  return `(?<!${WORD_CHAR})(?:${patterns.join('|')})(?!${after})`;
}

// Whole words (patterns) or plain text contained anywhere (literal strings), any case.
function textTest(words, contained = []) {
  const parts = [];
  if (words.length) parts.push(wholeWords(words));
  for (const c of contained) parts.push(escapeRe(c));
  return new RegExp(parts.join('|'), 'iu');
}

function streamTitle(stream) {
  return stream && stream.title != null ? String(stream.title).normalize('NFC') : '';
}

// ---- Language codes -------------------------------------------------------------------

// Three-letter (ISO 639-2, both forms) and older codes to the two-letter ones.
const LANG_CODES = {
  heb: 'he', iw: 'he', eng: 'en', spa: 'es', fre: 'fr', fra: 'fr', ger: 'de', deu: 'de',
  rus: 'ru', ara: 'ar', ita: 'it', por: 'pt', jpn: 'ja', chi: 'zh', zho: 'zh', kor: 'ko',
  dut: 'nl', nld: 'nl', swe: 'sv', nor: 'no', nob: 'no', nno: 'no', dan: 'da', fin: 'fi',
  pol: 'pl', tur: 'tr', gre: 'el', ell: 'el', cze: 'cs', ces: 'cs', hun: 'hu', rum: 'ro',
  ron: 'ro', tha: 'th', hin: 'hi', ukr: 'uk', vie: 'vi', ind: 'id', may: 'ms', msa: 'ms',
  per: 'fa', fas: 'fa', bul: 'bg', hrv: 'hr', srp: 'sr', slv: 'sl', slo: 'sk', slk: 'sk',
  cat: 'ca', ice: 'is', isl: 'is', lit: 'lt', lav: 'lv', est: 'et', fil: 'tl', tgl: 'tl',
  yid: 'yi', amh: 'am', geo: 'ka', kat: 'ka', arm: 'hy', hye: 'hy', tam: 'ta', tel: 'te',
  ben: 'bn', urd: 'ur',
};

// Files often carry the language spelled out ("German", "Español") where a code belongs.
// Cutting such a name to two letters gives a wrong language (german "ge", spanish "sp",
// dutch "du", chinese "ch"), so names are looked up first.
const LANG_NAMES = {
  english: 'en', hebrew: 'he', spanish: 'es', castellano: 'es', french: 'fr', german: 'de',
  russian: 'ru', arabic: 'ar', italian: 'it', portuguese: 'pt', japanese: 'ja',
  chinese: 'zh', mandarin: 'zh', korean: 'ko', dutch: 'nl', swedish: 'sv', norwegian: 'no',
  danish: 'da', finnish: 'fi', polish: 'pl', turkish: 'tr', greek: 'el', czech: 'cs',
  hungarian: 'hu', romanian: 'ro', thai: 'th', hindi: 'hi', ukrainian: 'uk',
  vietnamese: 'vi', indonesian: 'id', malay: 'ms', persian: 'fa', farsi: 'fa',
  bulgarian: 'bg', croatian: 'hr', serbian: 'sr', slovenian: 'sl', slovak: 'sk',
  catalan: 'ca', icelandic: 'is', lithuanian: 'lt', latvian: 'lv', estonian: 'et',
  filipino: 'tl', tagalog: 'tl', yiddish: 'yi', amharic: 'am', georgian: 'ka',
  armenian: 'hy', tamil: 'ta', telugu: 'te', bengali: 'bn', urdu: 'ur',
  'français': 'fr', 'español': 'es', deutsch: 'de', 'русский': 'ru', 'عربي': 'ar',
  italiano: 'it', '日本語': 'ja', 'português': 'pt', '中文': 'zh', 'עברית': 'he',
  'אנגלית': 'en',
};

// Tags that say "no language" (undetermined, uncoded, several, no speech, unknown).
const NO_LANGUAGE = new Set(['und', 'mis', 'mul', 'zxx', 'unk']);

// Any form of language tag (en-US, pt_BR, eng, English) to its two-letter code, "" when
// it names no language we can tell.
function langCode(tag) {
  const head = String(tag == null ? '' : tag).normalize('NFC').trim().toLowerCase()
    .split(/[-_.]/)[0].trim();
  if (Object.hasOwn(LANG_NAMES, head)) return LANG_NAMES[head];
  if (Object.hasOwn(LANG_CODES, head)) return LANG_CODES[head];
  if (NO_LANGUAGE.has(head)) return '';
  // Only something shaped like a code is cut to a code; a word we do not know is no
  // language rather than a wrong one.
  return /^[a-z]{2,3}$/.test(head) ? head.slice(0, 2) : '';
}

const displayNames = new Map();

// A language's name in `locale` (the interface language unless told), else its code.
function langName(code, locale = LOCALE) {
  const c = langCode(code);
  if (!c) return '';
  try {
    if (!displayNames.has(locale)) {
      displayNames.set(locale, new Intl.DisplayNames([locale], { type: 'language', fallback: 'code' }));
    }
    return displayNames.get(locale).of(c) || c;
  } catch (e) {
    return c; // no language-name service on this platform, or a code it refuses
  }
}

// Tested in this order; the first that matches wins ("English and Hebrew" is English).
const TITLE_LANGS = [
  ['en', ['english', 'eng'], ['אנגלית']],
  ['he', ['hebrew', 'heb'], ['עברית']],
  ['fr', ['french'], ['français']],
  ['es', ['spanish'], ['español', 'castellano']],
  ['de', ['german'], ['deutsch']],
  ['ru', ['russian'], ['русский']],
  ['ar', ['arabic'], ['عربي']],
  ['it', ['italian'], ['italiano']],
  ['ja', ['japanese'], ['日本語']],
  ['pt', ['portuguese'], ['português']],
  ['zh', ['chinese'], ['中文']],
].map(([code, words, contained]) => ({ code, test: textTest(words, contained) }));

// A stream's language: its tag, else a language its title names, else "".
function trackLang(stream) {
  const tagged = langCode(stream && stream.lang);
  if (tagged) return tagged;
  const title = streamTitle(stream);
  const hit = title ? TITLE_LANGS.find((l) => l.test.test(title)) : null;
  return hit ? hit.code : '';
}

// ---- Kinds of track -------------------------------------------------------------------

const FORCED_TITLE = textTest(['forced', 'foreign', 'non[- ]?english', 'signs'], ['מאולצ', 'קטעים זרים']);
const COMMENTARY_TITLE = new RegExp(
  `comment|kommentar|פרשנות|director(?:s|['’]s)?\\s+(?:track|notes)`, 'iu');
const SDH_TITLE = textTest(['sdh', 'cc', 'hoh'], ['hearing', 'לכבדי שמיעה']);

function isForced(stream) {
  return !!(stream && (stream.forced || FORCED_TITLE.test(streamTitle(stream))));
}

function isCommentary(stream) {
  return COMMENTARY_TITLE.test(streamTitle(stream));
}

function isSDH(stream) {
  return SDH_TITLE.test(streamTitle(stream));
}

// ---- Choosing tracks ------------------------------------------------------------------

// The sound track to play: commentaries only when nothing else is left; of the rest the
// file's default, else the first.
function pickAudio(item) {
  const audio = (item && item.audio) || [];
  if (!audio.length) return 0;
  const plain = audio.filter((a) => !isCommentary(a));
  const pool = plain.length ? plain : audio;
  return (pool.find((a) => a.default) || pool[0]).index;
}

function spokenLanguage(item) {
  const audio = (item && item.audio) || [];
  const index = pickAudio(item);
  return trackLang(audio.find((a) => a.index === index));
}

function deviceLanguage() {
  const nav = typeof navigator === 'undefined' ? null : navigator;
  return langCode(nav && nav.language) || 'en';
}

// The language subtitles are read in, or "off": the choice made by hand, else the
// language the household's own subtitle files are mostly in (`items`, the library
// answer's items), else the device's language.
function subtitleLanguage(items) {
  const stored = store.get('subLang');
  if (stored === 'off') return 'off';
  // A stored value naming no language (an untagged track was picked once) says nothing
  // about the reader; the household's files and the device still do.
  const chosen = langCode(stored);
  if (chosen) return chosen;
  const counts = new Map(); // insertion order: on a tie the language met first wins
  for (const item of items || []) {
    for (const s of (item && item.subs) || []) {
      const code = s && s.external && s.lang ? langCode(s.lang) : '';
      if (code) counts.set(code, (counts.get(code) || 0) + 1);
    }
  }
  let best = '';
  for (const [code, n] of counts) if (!best || n > counts.get(best)) best = code;
  return best || deviceLanguage();
}

// The subtitle track to show without asking, as its `index`, or -1 for none. `spoken`
// is the language the title is heard in (any tag form); `titleKey` finds the per-title
// choice; `items` is the library answer's items, from which the subtitle language is
// worked out the same way everywhere (see subtitleLanguage).
function pickSubtitle(subs, spoken, titleKey, items) {
  const lang = subtitleLanguage(items);
  if (lang === 'off') return -1;
  // Picture subtitles cannot be restyled or read out, so only a person picks them.
  const mine = (subs || []).filter((s) => s && s.text && trackLang(s) === lang);
  const perTitle = titleKey ? store.get('subFor:' + titleKey) : null;
  if (langCode(spoken) === lang && perTitle !== 'full') {
    // Heard in the reader's own language: only the subtitles of its foreign parts.
    if (perTitle === 'off') return -1;
    const forced = mine.find(isForced);
    return forced ? forced.index : -1;
  }
  const whole = mine.filter((s) => !isForced(s));
  const pick = whole.find((s) => s.external && !isSDH(s)) || whole.find((s) => !isSDH(s)) || whole[0];
  return pick ? pick.index : -1;
}

// Remembers a subtitle track (or Off, `picked` null) chosen by hand while `audioStream`
// plays. Off for a title heard in the reader's own language holds for that title only;
// anywhere else the choice becomes the language of every title. `titleKey` defaults to
// the item's title key; `items` is the library answer's items, as for pickSubtitle.
function rememberSubtitleChoice(item, audioStream, picked, titleKey, items) {
  const key = titleKey != null ? titleKey : (item && item.metaKey) || '';
  const heard = audioStream ? trackLang(audioStream) : spokenLanguage(item);
  const own = heard === subtitleLanguage(items);
  if (own && key) {
    store.set('subFor:' + key, !picked ? 'off' : isForced(picked) ? '' : 'full');
  }
  if (!own || picked) {
    const lang = !picked ? 'off' : trackLang(picked) || String(picked.lang || '').toLowerCase();
    // A track with no language at all teaches nothing about the reader's language.
    if (lang) store.set('subLang', lang);
  }
}

// Whether subtitles should be looked up online: the title is not heard in the reader's
// language and no subtitle track of theirs is here. Never for a friend's title (the
// look-up cannot reach it) or one the household set apart from look-ups.
function lacksSubtitles(item, items) {
  if (!item || item.from || item.noLookup) return false;
  const lang = subtitleLanguage(items);
  if (lang === 'off') return false;
  const spoken = spokenLanguage(item);
  if (spoken === lang) return false;
  return pickSubtitle(item.subs, spoken, item.metaKey, items) === -1;
}

// ---- Naming tracks --------------------------------------------------------------------

const DIRECTORS_COMMENTARY = new RegExp(`director(?:s|['’]s)?\\s+commentary`, 'iu');
const AUDIO_DESCRIPTION = textTest(['ad'], ['audio description', 'descriptive', 'visually impaired']);
const SIGNS_AND_SONGS = new RegExp(wholeWords(['signs?\\s*(?:&|and|\\+|/)\\s*songs?']), 'iu');
const SIGNS = textTest(['signs']);

// What the title says about the kind of track, in the menu's own words.
function knownWords(track, kind) {
  const title = streamTitle(track);
  const words = [];
  if (DIRECTORS_COMMENTARY.test(title)) words.push("Director's commentary");
  else if (isCommentary(track)) words.push('Commentary');
  if (kind === 'sub' && isSDH(track)) words.push('SDH');
  if (kind === 'audio' && AUDIO_DESCRIPTION.test(title)) words.push('Audio description');
  if (kind === 'sub') {
    if (SIGNS_AND_SONGS.test(title)) words.push('Signs & Songs');
    else if (SIGNS.test(title)) words.push('Signs');
    else if (isForced(track)) words.push('Foreign parts only');
  }
  return words;
}

// Words that only describe how the sound or text is stored; the menu says that itself.
const FORMAT_WORDS = new RegExp([
  wholeWords([
    'e-?ac-?3', 'ac-?3', 'ddp?\\+?',
    'dolby(?:\\s*digital)?(?:\\s*(?:plus|\\+))?', 'digital', 'plus',
    'dts(?:[\\s-]?hd)?(?:[\\s:.-]?(?:ma|hra|x|es))?', 'master\\s+audio',
    'true[\\s-]?hd', 'atmos', '(?:he-?)?aac(?:-?lc)?',
    'flac', 'opus', 'vorbis', 'l?pcm', 'mp[23]', 'alac', 'mono', 'stereo', 'surround',
    'sub', 'subs', 'subtitles?', 'full', 'complete', 'default', 'track', 'audio',
    'original', 'orig', 'dialogue', 'dialog', 'text', 'srt', 'ass', 'pgs', 'sup',
  ], '[\\p{L}\\p{M}]'), // "DD5.1", "AAC2.0": a layout may follow a name directly
  // Numbers with their unit, and channel layouts (5.1, 7.1, 5.1.2), which may follow a
  // format name directly.
  `(?<![\\p{N}.])(?:\\d+(?:\\.\\d+)?\\s?(?:kbps|kb/s|khz)|\\d+-?\\s?bit|\\d\\s?ch|\\d\\.\\d(?:\\.\\d)?(?:\\s?ch)?)(?!${WORD_CHAR})`,
].join('|'), 'giu');

// Words of the known kinds, taken away only to see whether anything else is said.
const KIND_WORDS = new RegExp(wholeWords([
  'director(?:s|[\'’]s)?', 'commentary', 'comment\\p{L}*', 'sdh', 'cc', 'hoh', 'hearing',
  'impaired', 'for\\s+the\\s+deaf', 'forced', 'foreign', 'parts?', 'only',
  'non[- ]?english', 'signs?', 'songs?', 'audio\\s+description',
  // "audio" went with the format words already, leaving "description" of "audio description".
  'description', 'descriptive', 'visually', 'ad', 'and', 'with', '&',
]), 'giu');

function languageWords(code) {
  if (!code) return [];
  const words = new Set([code]);
  // The names our own tables know stand in where the platform cannot name languages.
  for (const table of [LANG_CODES, LANG_NAMES]) {
    for (const [word, two] of Object.entries(table)) if (two === code) words.add(word);
  }
  for (const locale of [LOCALE, 'en', code]) {
    const name = langName(code, locale);
    if (name && name !== code) words.add(name.normalize('NFC'));
  }
  return [...words].map(escapeRe);
}

function cleanWords(text) {
  return text.replace(/[\s()[\]{}|/,;:_.+-]+/gu, ' ')
    .replace(/^[^\p{L}\p{N}]+|[^\p{L}\p{N}]+$/gu, '')
    .replace(/ {2,}/g, ' ');
}

// A track's words: { text, own } where `own` says the title's own words were kept (a
// commentary titled with a person's name keeps the name), else the known words stand.
function describeTrack(track, kind) {
  const known = knownWords(track, kind).join(' · ');
  const title = streamTitle(track);
  if (!title) return { text: known, own: false };
  const lang = languageWords(trackLang(track));
  let rest = lang.length ? title.replace(new RegExp(wholeWords(lang), 'giu'), ' ') : title;
  rest = rest.replace(FORMAT_WORDS, ' ');
  if (/\p{L}{2}/u.test(rest.replace(KIND_WORDS, ' '))) {
    const own = cleanWords(rest);
    if (own) return { text: own, own: true };
  }
  return { text: known, own: false };
}

// The words of one track ("audio" or "sub"), "" when it has none.
function trackWords(track, kind) {
  return describeTrack(track, kind).text;
}

const NAME_SEP = ' · ';

// One track's menu name: language, words, for sound its channels and format, and the
// caller's extra word.
function trackName(track, kind, extra) {
  const code = trackLang(track);
  const words = describeTrack(track, kind);
  const parts = [code ? langName(code) : words.own ? '' : 'Unknown language', words.text];
  if (kind === 'audio') parts.push(channelsName(track && track.channels), codecName(track));
  parts.push(extra);
  return parts.filter(Boolean).join(NAME_SEP);
}

// The menu names of a list of tracks, in its order. `extra` is one word for all, or a
// function (track, place) giving each track's ("Online", "File", "Picture-based").
// Tracks whose names would read the same are told apart by the file's default, else by
// their place in the list.
function trackNames(tracks, kind, extra) {
  const list = tracks || [];
  const names = list.map((t, i) => trackName(t, kind, typeof extra === 'function' ? extra(t, i) : extra));
  const same = new Map();
  names.forEach((name, i) => {
    if (!same.has(name)) same.set(name, []);
    same.get(name).push(i);
  });
  const out = names.slice();
  for (const places of same.values()) {
    if (places.length < 2) continue;
    const defaults = places.filter((i) => list[i] && list[i].default);
    let numbered = places;
    if (defaults.length === 1) {
      out[defaults[0]] += NAME_SEP + 'Default';
      // With two, the other is told apart already; with more, the rest still need numbers.
      numbered = places.length === 2 ? [] : places.filter((i) => i !== defaults[0]);
    }
    for (const i of numbered) out[i] += NAME_SEP + 'Track ' + (i + 1);
  }
  return out;
}

// ---- Words for the sound --------------------------------------------------------------

function channelsName(channels) {
  const n = Number(channels) || 0;
  if (n <= 0) return '';
  if (n === 1) return 'Mono';
  if (n === 2) return 'Stereo';
  if (n >= 8) return '7.1';
  if (n === 7) return '6.1';
  if (n === 6) return '5.1';
  return `${n - 1}.1`;
}

const PLAIN_CODECS = {
  aac: 'AAC', mp3: 'MP3', mp2: 'MP2', flac: 'FLAC', opus: 'Opus', vorbis: 'Vorbis',
  alac: 'ALAC', wmav2: 'WMA',
};

function codecName(stream) {
  const codec = String((stream && stream.codec) || '').toLowerCase();
  const profile = String((stream && stream.profile) || '').toLowerCase();
  const atmos = /atmos/.test(profile) || /atmos/i.test(streamTitle(stream)) ? ' Atmos' : '';
  if (codec === 'eac3') return 'Dolby Digital+' + atmos;
  if (codec === 'ac3') return 'Dolby Digital';
  if (codec === 'truehd' || codec === 'mlp') return 'TrueHD' + atmos;
  if (codec === 'dts') {
    if (/x\b|dts:x/.test(profile)) return 'DTS:X';
    if (/ma\b|master/.test(profile)) return 'DTS-HD MA';
    if (/hd|hra/.test(profile)) return 'DTS-HD';
    return 'DTS';
  }
  if (codec.startsWith('pcm')) return 'PCM';
  return PLAIN_CODECS[codec] || codec.toUpperCase();
}

// ---- Subtitle text --------------------------------------------------------------------

// "01:02:03.5" or "02:03.5" (a comma as decimal mark too) to seconds; NaN when unreadable.
function vttSeconds(text) {
  const parts = text.replace(',', '.').split(':');
  if (parts.length < 2 || parts.length > 3 || parts.some((p) => !/^\d+(?:\.\d*)?$/.test(p))) return NaN;
  return parts.reduce((sum, p) => sum * 60 + parseFloat(p), 0);
}

// Escapes WebVTT text carries; &amp; goes last so "&amp;lt;" reads "&lt;".
const VTT_ESCAPES = [['&lt;', '<'], ['&gt;', '>'], ['&nbsp;', '\u00a0'], ['&lrm;', '\u200e'],
  ['&rlm;', '\u200f'], ['&amp;', '&']];

// WebVTT text to cues { from, to, text } for drawing them ourselves. Headers, NOTE and
// STYLE blocks have no timing line and fall away; cue settings after the end time are
// ignored; markup and style overrides are taken out so that only words are drawn.
function parseVTT(text) {
  const cues = [];
  const blocks = String(text == null ? '' : text).replace(/\r/g, '').split(/\n(?:[ \t]*\n)+/);
  for (const block of blocks) {
    const lines = block.split('\n');
    const at = lines.findIndex((l) => l.includes('-->'));
    if (at < 0) continue;
    const timing = lines[at];
    const arrow = timing.indexOf('-->');
    const from = vttSeconds(timing.slice(0, arrow).trim());
    const to = vttSeconds(timing.slice(arrow + 3).trim().split(/\s/)[0]);
    if (Number.isNaN(from) || Number.isNaN(to)) continue; // a cue we cannot place is no cue
    let body = lines.slice(at + 1).join('\n').replace(/<[^>]*>/g, '').replace(/\{\\[^}]*\}/g, '');
    for (const [code, ch] of VTT_ESCAPES) body = body.split(code).join(ch);
    body = body.trim();
    if (body) cues.push({ from, to, text: body });
  }
  return fixHebrewPunctuation(cues);
}

const HEBREW_LETTER = /[\u05D0-\u05EA]/;
const LEADING_MARKS = /^[.,!?:;…]+/;
const TRAILING_MARKS = /[.,!?:;…]+$/;

// Many Hebrew subtitle files were made for players without right-to-left support and
// keep a line's closing punctuation at its start (and a dialogue dash at its end). Only
// when such lines outnumber the Hebrew lines already ending with a mark is the file
// taken to be of that kind; then each Hebrew line gets its marks and dash back in place.
function fixHebrewPunctuation(cues) {
  const list = cues || [];
  let leading = 0;
  let trailing = 0;
  for (const cue of list) {
    for (const line of String(cue.text).split('\n')) {
      if (!HEBREW_LETTER.test(line)) continue;
      if (LEADING_MARKS.test(line)) leading++;
      if (TRAILING_MARKS.test(line)) trailing++;
    }
  }
  if (leading <= trailing) return list;
  const fixLine = (line) => {
    if (!HEBREW_LETTER.test(line)) return line;
    const marks = (line.match(LEADING_MARKS) || [''])[0];
    let rest = line.slice(marks.length);
    if (marks) rest = rest.trim();
    // The dash is looked for before the marks go to the end: "?מה -" is "- מה?".
    if (/\s?-$/.test(rest) && !rest.startsWith('-')) rest = '- ' + rest.replace(/\s?-$/, '');
    return rest + marks;
  };
  return list.map((cue) => ({ ...cue, text: String(cue.text).split('\n').map(fixLine).join('\n') }));
}
