// The player's own decisions: languages, track kinds, which tracks play, what the menus
// call them, and how subtitle text is read.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { fakeStorage, load, plain } from './load.mjs';

const FILES = ['core/store.js', 'core/locale.js', 'player/rules.js'];

// The rules with this device's storage, interface language and browser language.
function rules({ stored = {}, lang = 'en', navigator = { language: 'en-US' }, globals = {} } = {}) {
  const storage = fakeStorage({ items: stored });
  const g = { localStorage: storage, ...globals };
  if (navigator) g.navigator = navigator;
  return { m: load(FILES, { globals: g, lang }), storage };
}

const { m } = rules();

test('langCode reads every form of tag, and spelled-out names as their language', () => {
  const cases = [
    ['en-US', 'en'], ['en-GB', 'en'], ['pt_BR', 'pt'], ['zh.Hans', 'zh'], [' ENG ', 'en'],
    ['eng', 'en'], ['fre', 'fr'], ['fra', 'fr'], ['ger', 'de'], ['iw', 'he'], ['heb', 'he'],
    ['english', 'en'], ['English', 'en'], ['german', 'de'], ['spanish', 'es'], ['dutch', 'nl'],
    ['chinese', 'zh'], ['Portuguese-BR', 'pt'], ['farsi', 'fa'],
    ['Français', 'fr'], ['Fran\u0063\u0327ais', 'fr'], ['español', 'es'], ['Deutsch', 'de'],
    ['русский', 'ru'], ['עברית', 'he'], ['日本語', 'ja'],
    ['und', ''], ['zxx', ''], ['mis', ''], ['mul', ''], ['unk', ''],
    ['he', 'he'], ['xx', 'xx'], ['nep', 'ne'], ['klingon', ''], ['e', ''], ['12', ''],
    ['', ''], [null, ''], [undefined, ''],
  ];
  for (const [tag, want] of cases) assert.equal(m.langCode(tag), want, String(tag));
});

test('langName names a language in the interface language, else gives its code', () => {
  assert.equal(m.langName('he'), 'Hebrew');
  assert.equal(m.langName('heb'), 'Hebrew');
  assert.equal(m.langName(''), '');
  assert.equal(rules({ lang: 'he' }).m.langName('en'), 'אנגלית');
  const bare = rules({ globals: { Intl: {} } }).m;
  assert.equal(bare.langName('fr'), 'fr');
  assert.deepEqual(plain(bare.trackNames([{ lang: 'fre', title: 'French' }], 'sub')), ['fr']);
});

test('trackLang: the tag, else a language the title names, else none', () => {
  const cases = [
    [{ lang: 'eng' }, 'en'], [{ lang: 'en-GB' }, 'en'], [{ lang: 'und' }, ''], [{ lang: 'zxx' }, ''],
    [{}, ''], [null, ''],
    [{ title: 'English SDH' }, 'en'], [{ lang: 'und', title: 'ENG' }, 'en'],
    [{ lang: 'spa', title: 'English' }, 'es'],
    [{ title: 'English / Hebrew' }, 'en'], [{ title: 'Hebrew / English' }, 'en'],
    [{ title: 'heb.forced' }, 'he'], [{ title: 'כתוביות באנגלית' }, 'en'], [{ title: 'תרגום לעברית' }, 'he'],
    [{ title: 'Français (Canada)' }, 'fr'], [{ title: 'Castellano' }, 'es'], [{ title: 'Español Latino' }, 'es'],
    [{ title: 'Deutsch' }, 'de'], [{ title: 'Русский' }, 'ru'], [{ title: 'العربية' }, 'ar'],
    [{ title: 'Italiano' }, 'it'], [{ title: '日本語字幕' }, 'ja'], [{ title: 'Português' }, 'pt'],
    [{ title: '简体中文' }, 'zh'], [{ title: 'Portuguese' }, 'pt'], [{ title: 'Japanese' }, 'ja'],
    // Whole words only: these merely contain a language's letters.
    [{ title: 'Engineering' }, ''], [{ title: 'Bengali' }, ''], [{ title: 'Germany' }, ''],
    [{ title: 'Frenchman' }, ''], [{ title: 'Hebrews' }, ''],
  ];
  for (const [stream, want] of cases) assert.equal(m.trackLang(stream), want, JSON.stringify(stream));
});

test('forced, commentary and SDH tracks are known by flag and title', () => {
  // [stream, forced, commentary, sdh]
  const cases = [
    [{ forced: true }, true, false, false], [{ forced: 1, title: 'English' }, true, false, false],
    [{ title: 'Forced' }, true, false, false], [{ title: 'English (Foreign Parts)' }, true, false, false],
    [{ title: 'Non-English' }, true, false, false], [{ title: 'non english parts' }, true, false, false],
    [{ title: 'NonEnglish' }, true, false, false], [{ title: 'Signs' }, true, false, false],
    [{ title: 'כתוביות מאולצות' }, true, false, false], [{ title: 'קטעים זרים בלבד' }, true, false, false],
    [{ title: 'Enforced rules' }, false, false, false], [{ title: 'Sign language' }, false, false, false],
    [{ title: 'Commentary' }, false, true, false], [{ title: 'Comments by the cast' }, false, true, false],
    [{ title: 'Kommentar' }, false, true, false], [{ title: 'פרשנות הבמאי' }, false, true, false],
    [{ title: "Director's Notes" }, false, true, false], [{ title: 'Directors track' }, false, true, false],
    [{ title: 'Director’s notes' }, false, true, false], [{ title: 'The Director' }, false, false, false],
    [{ title: 'English SDH' }, false, false, true], [{ title: 'CC' }, false, false, true],
    [{ title: 'HoH' }, false, false, true], [{ title: 'For the hard of hearing' }, false, false, true],
    [{ title: 'לכבדי שמיעה' }, false, false, true], [{ title: 'Accents' }, false, false, false],
    [{ title: 'SDH Forced' }, true, false, true], [{}, false, false, false], [null, false, false, false],
  ];
  for (const [s, forced, commentary, sdh] of cases) {
    const name = JSON.stringify(s);
    assert.equal(m.isForced(s), forced, `forced ${name}`);
    assert.equal(m.isCommentary(s), commentary, `commentary ${name}`);
    assert.equal(m.isSDH(s), sdh, `sdh ${name}`);
  }
});

test('pickAudio passes over commentaries unless nothing else is left', () => {
  const cases = [
    ['no audio', {}, 0],
    ['no audio list', { audio: [] }, 0],
    ['default', { audio: [{ index: 1 }, { index: 2, default: true }] }, 2],
    ['no default: the first', { audio: [{ index: 3 }, { index: 4 }] }, 3],
    ['default commentary', { audio: [{ index: 1, default: true, title: 'Commentary' }, { index: 2 }, { index: 3 }] }, 2],
    ['default after a commentary', { audio: [{ index: 1, title: 'Commentary' }, { index: 2 }, { index: 3, default: true }] }, 3],
    ['only commentaries', { audio: [{ index: 5, title: 'Commentary' }, { index: 6, default: true, title: "Director's notes" }] }, 6],
    ['only commentaries, no default', { audio: [{ index: 5, title: 'Commentary' }, { index: 6, title: 'Kommentar' }] }, 5],
  ];
  for (const [name, item, want] of cases) assert.equal(m.pickAudio(item), want, name);
  assert.equal(m.spokenLanguage({ audio: [{ index: 1, lang: 'heb', default: true, title: 'Commentary' }, { index: 2, lang: 'eng' }] }), 'en');
  assert.equal(m.spokenLanguage({ audio: [{ index: 1, title: 'Hebrew' }] }), 'he');
  assert.equal(m.spokenLanguage({}), '');
});

const sidecar = (lang) => ({ subs: [{ index: 1, lang, external: true, text: true }] });

test('subtitleLanguage: the choice made by hand, else the household files, else the device', () => {
  const cases = [
    ['stored off', { stored: { subLang: 'off' }, items: [sidecar('he')] }, 'off'],
    ['stored code', { stored: { subLang: 'heb' }, items: [sidecar('en')] }, 'he'],
    ['stored name', { stored: { subLang: 'English' } }, 'en'],
    ['stored non-language falls through', { stored: { subLang: 'und' }, items: [sidecar('fr')] }, 'fr'],
    ['stored empty falls through', { stored: { subLang: '' }, navigator: { language: 'de-AT' } }, 'de'],
    ['sidecar majority', { items: [sidecar('heb'), sidecar('he'), sidecar('eng'), sidecar('iw')] }, 'he'],
    ['tie: met first', { items: [sidecar('en'), sidecar('he'), sidecar('heb'), sidecar('eng')] }, 'en'],
    ['embedded tracks do not count', {
      items: [{ subs: [{ lang: 'fr', text: true }, { lang: 'fr' }] }, sidecar('en')] }, 'en'],
    ['untagged sidecars do not count', {
      items: [{ subs: [{ external: true }, { external: true, lang: 'und' }] }], navigator: { language: 'fr-CA' } }, 'fr'],
    ['device language', { navigator: { language: 'he-IL' } }, 'he'],
    ['device without language', { navigator: {} }, 'en'],
    ['no navigator', { navigator: null }, 'en'],
    ['device language unreadable', { navigator: { language: 'x-klingon' } }, 'en'],
  ];
  for (const [name, c, want] of cases) {
    assert.equal(rules(c).m.subtitleLanguage(c.items), want, name);
  }
});

// A household reading Hebrew by default (its sidecar files are Hebrew).
const HOUSE = [sidecar('he'), sidecar('he')];
const T = {
  heForced: { index: 10, lang: 'heb', text: true, forced: true },
  heFull: { index: 11, lang: 'heb', text: true },
  heSidecar: { index: 12, lang: 'he', text: true, external: true },
  enEmbedded: { index: 20, lang: 'eng', text: true },
  enSidecar: { index: 21, lang: 'en', text: true, external: true },
  enSidecarSDH: { index: 22, lang: 'en', text: true, external: true, title: 'SDH' },
  enEmbeddedSDH: { index: 23, lang: 'en', text: true, title: 'English CC' },
  enPicture: { index: 24, lang: 'eng' },
  enForced: { index: 25, lang: 'eng', text: true, title: 'Forced' },
  enUntagged: { index: 26, text: true, title: 'English' },
};

test('pickSubtitle chooses without asking', () => {
  const cases = [
    // [name, stored, subs, spoken, key, want]
    ['subtitles off everywhere', { subLang: 'off' }, [T.heFull, T.heForced], 'en', 'k', -1],
    ['a Hebrew film: none', {}, [T.heFull, T.enEmbedded], 'heb', 'k', -1],
    ['a Hebrew film: its forced Hebrew track', {}, [T.heFull, T.heForced], 'he', 'k', 10],
    ['a Hebrew film chosen in full', { 'subFor:k': 'full' }, [T.heForced, T.heFull], 'he', 'k', 11],
    ['a Hebrew film turned off', { 'subFor:k': 'off' }, [T.heFull, T.heForced], 'he', 'k', -1],
    ['a Hebrew film, its forced track chosen', { 'subFor:k': '' }, [T.heFull, T.heForced], 'he', 'k', 10],
    ['another film keeps the rule', { 'subFor:k': 'full' }, [T.heFull, T.heForced], 'he', 'other', 10],
    ['no title key: no per-title choice', { 'subFor:': 'full' }, [T.heFull, T.heForced], 'he', '', 10],
    ['a foreign film: whole Hebrew', {}, [T.enSidecar, T.heForced, T.heFull], 'en', 'k', 11],
    ['a foreign film: the Hebrew sidecar', {}, [T.heFull, T.heSidecar], 'en', 'k', 12],
    ['a foreign film: forced only is no subtitle', {}, [T.heForced], 'en', 'k', -1],
    ['a foreign film: nothing in Hebrew', {}, [T.enSidecar], 'en', 'k', -1],
    ['an English reader: the sidecar wins', { subLang: 'en' }, [T.enEmbedded, T.enSidecar], 'fr', 'k', 21],
    ['an English reader: unless for the hard of hearing', { subLang: 'en' }, [T.enSidecarSDH, T.enEmbedded], 'fr', 'k', 20],
    ['an English reader: SDH when nothing else', { subLang: 'en' }, [T.enSidecarSDH, T.enEmbeddedSDH], 'fr', 'k', 22],
    ['picture tracks are never chosen', { subLang: 'en' }, [T.enPicture], 'fr', 'k', -1],
    ['a title-named track is the reader\'s', { subLang: 'en' }, [T.enPicture, T.enUntagged], 'fr', 'k', 26],
    ['English film, English reader: forced only', { subLang: 'eng' }, [T.enSidecar, T.enForced], 'en-US', 'k', 25],
    ['no streams', {}, undefined, 'en', 'k', -1],
  ];
  for (const [name, stored, subs, spoken, key, want] of cases) {
    assert.equal(rules({ stored }).m.pickSubtitle(subs, spoken, key, HOUSE), want, name);
  }
});

test('a household mostly tagging Hebrew sidecars reads Hebrew without ever choosing', () => {
  const film = { audio: [{ index: 1, lang: 'fre' }], subs: [T.enSidecar, T.heFull] };
  assert.equal(rules().m.pickSubtitle(film.subs, 'fr', 'k', HOUSE), 11);
  assert.equal(rules().m.pickSubtitle(film.subs, 'fr', 'k', []), 21, 'the device (English) otherwise');
});

const heAudio = { index: 1, lang: 'heb' };
const enAudio = { index: 1, lang: 'eng' };
const heFilm = { metaKey: 'tt1', audio: [heAudio], subs: [T.heForced, T.heFull] };
const enFilm = { metaKey: 'tt2', audio: [enAudio], subs: [T.heFull] };

test('rememberSubtitleChoice keeps an Off for a title heard in the reader\'s language to that title', () => {
  const cases = [
    // [name, stored, item, audio, picked, key, what the storage holds after]
    ['own language, Off', { subLang: 'he' }, heFilm, heAudio, null, 'tt1', { subLang: 'he', 'subFor:tt1': 'off' }],
    ['own language, a full track', { subLang: 'he' }, heFilm, heAudio, T.heFull, 'tt1', { subLang: 'he', 'subFor:tt1': 'full' }],
    ['own language, a forced track', { subLang: 'he' }, heFilm, heAudio, T.heForced, 'tt1', { subLang: 'he', 'subFor:tt1': '' }],
    ['own language, the key from the item', { subLang: 'he' }, heFilm, heAudio, null, undefined, { subLang: 'he', 'subFor:tt1': 'off' }],
    ['own language, the sound from the item', { subLang: 'he' }, heFilm, null, null, 'tt1', { subLang: 'he', 'subFor:tt1': 'off' }],
    ['own language without a key: nothing to keep', { subLang: 'he' }, { audio: [heAudio] }, heAudio, null, '', { subLang: 'he' }],
    ['elsewhere, Off turns them off everywhere', { subLang: 'he' }, enFilm, enAudio, null, 'tt2', { subLang: 'off' }],
    ['elsewhere, a track sets the language', { subLang: 'he' }, enFilm, enAudio, { lang: 'fre', text: true }, 'tt2', { subLang: 'fr' }],
    ['elsewhere, a title-named track', { subLang: 'he' }, enFilm, enAudio, { title: 'Deutsch' }, 'tt2', { subLang: 'de' }],
    ['elsewhere, an unknown tag as written', { subLang: 'he' }, enFilm, enAudio, { lang: 'Klingon' }, 'tt2', { subLang: 'klingon' }],
    ['elsewhere, a track of no language', { subLang: 'he' }, enFilm, enAudio, { text: true }, 'tt2', { subLang: 'he' }],
    ['subtitles off, a track turns them on', { subLang: 'off' }, heFilm, heAudio, T.heFull, 'tt1', { subLang: 'he' }],
    ['the household language counts', {}, heFilm, heAudio, null, 'tt1', { 'subFor:tt1': 'off' }],
  ];
  for (const [name, stored, item, audio, picked, key, want] of cases) {
    const { m: r, storage } = rules({ stored, navigator: { language: 'en-US' } });
    r.rememberSubtitleChoice(item, audio, picked, key, HOUSE);
    assert.deepEqual(Object.fromEntries(storage.map), want, name);
  }
});

test('a full Hebrew track chosen on one Hebrew film shows on that film only', () => {
  const { m: r } = rules();
  const other = { ...heFilm, metaKey: 'tt9' };
  assert.equal(r.pickSubtitle(heFilm.subs, 'he', 'tt1', HOUSE), 10);
  r.rememberSubtitleChoice(heFilm, heAudio, T.heFull, 'tt1', HOUSE);
  assert.equal(r.store.get('subFor:tt1'), 'full');
  assert.equal(r.pickSubtitle(heFilm.subs, 'he', 'tt1', HOUSE), 11);
  assert.equal(r.pickSubtitle(other.subs, 'he', 'tt9', HOUSE), 10);
  r.rememberSubtitleChoice(enFilm, enAudio, null, 'tt2', HOUSE);
  assert.equal(r.pickSubtitle(heFilm.subs, 'he', 'tt1', HOUSE), -1, 'Off elsewhere is Off everywhere');
});

test('lacksSubtitles: a look-up only where it can help', () => {
  const cases = [
    ['no Hebrew subtitles', {}, { audio: [enAudio], subs: [T.enSidecar] }, true],
    ['no subtitles at all', {}, { audio: [enAudio] }, true],
    ['a Hebrew text track', {}, { audio: [enAudio], subs: [T.heFull] }, false],
    ['only a picture Hebrew track', {}, { audio: [enAudio], subs: [{ index: 3, lang: 'he' }] }, true],
    ['only a forced Hebrew track', {}, { audio: [enAudio], subs: [T.heForced] }, true],
    ['heard in Hebrew', {}, { audio: [heAudio] }, false],
    ['spoken language unknown', {}, { audio: [{ index: 1 }] }, true],
    ['subtitles off', { subLang: 'off' }, { audio: [enAudio] }, false],
    ['a friend\'s item', {}, { from: 'f1', audio: [enAudio] }, false],
    ['set apart from look-ups', {}, { noLookup: true, audio: [enAudio] }, false],
    ['nothing', {}, null, false],
  ];
  for (const [name, stored, item, want] of cases) {
    assert.equal(rules({ stored }).m.lacksSubtitles(item, HOUSE), want, name);
  }
});

test('trackWords: known words, or the title\'s own words when it says more', () => {
  const cases = [
    // [track, kind, words]
    [{ title: 'English (Forced)' }, 'sub', 'Foreign parts only'],
    [{ forced: true }, 'sub', 'Foreign parts only'],
    [{ forced: true }, 'audio', ''],
    [{}, 'sub', ''],
    [{ title: 'English SDH' }, 'sub', 'SDH'],
    [{ title: 'SDH' }, 'audio', ''],
    [{ lang: 'en', title: 'SDH Forced' }, 'sub', 'SDH · Foreign parts only'],
    [{ title: "Director's Commentary" }, 'audio', "Director's commentary"],
    [{ title: 'Directors  commentary' }, 'audio', "Director's commentary"],
    [{ title: 'Commentary' }, 'audio', 'Commentary'],
    [{ title: 'Commentary with the director' }, 'audio', 'Commentary with the director'],
    [{ lang: 'en', title: '[Commentary] (by Jane Doe) -' }, 'audio', 'Commentary by Jane Doe'],
    [{ title: 'Audio Description' }, 'audio', 'Audio description'],
    [{ lang: 'eng', title: 'English AD' }, 'audio', 'Audio description'],
    [{ title: 'Visually impaired' }, 'audio', 'Audio description'],
    [{ title: 'Audio Description' }, 'sub', ''],
    [{ title: 'Signs & Songs' }, 'sub', 'Signs & Songs'],
    [{ title: 'signs and songs' }, 'sub', 'Signs & Songs'],
    [{ title: 'Sign/Song' }, 'sub', 'Signs & Songs'],
    [{ title: 'Signs+Songs' }, 'sub', 'Signs & Songs'],
    [{ title: 'Signs' }, 'sub', 'Signs'],
    [{ title: 'Full Subtitles SRT' }, 'sub', ''],
    [{ lang: 'eng', title: 'English - Dolby Digital 5.1' }, 'audio', ''],
    [{ lang: 'en', title: 'DD5.1 AAC2.0 640kbps 48 kHz 24-bit 44.1khz' }, 'audio', ''],
    [{ lang: 'en', title: 'DTS-HD Master Audio 7.1.4 / Atmos / TrueHD' }, 'audio', ''],
    [{ lang: 'en', title: 'E-AC-3 DDP+ Dolby Digital Plus Dolby+ HE-AAC-LC' }, 'audio', ''],
    [{ lang: 'en', title: 'DTS:X, DTS-ES, DTS HRA, dts.ma' }, 'audio', ''],
    [{ lang: 'en', title: 'Original Stereo 2ch 16bit LPCM' }, 'audio', ''],
    [{ lang: 'en', title: 'Dialogue track, default' }, 'audio', ''],
    [{ lang: 'en', title: 'Surround 6 ch FLAC' }, 'audio', ''],
    [{ lang: 'en', title: 'English Dub' }, 'audio', 'Dub'],
    [{ lang: 'es', title: 'Español Latino' }, 'sub', 'Latino'],
    [{ lang: 'fr', title: 'Français' }, 'sub', ''],
    [{ lang: 'fre', title: 'FRE fra FR' }, 'sub', ''],
    [{ lang: 'ru', title: 'Русский' }, 'audio', ''],
    [{ lang: 'ru', title: 'Русский дубляж' }, 'audio', 'дубляж'],
    [{ lang: 'ru', title: 'Нерусский' }, 'audio', 'Нерусский'],
    [{ lang: 'he', title: 'עברית' }, 'sub', ''],
    [{ lang: 'he', title: 'עברית מתורגם' }, 'sub', 'מתורגם'],
    [{ lang: 'en', title: 'Enhanced' }, 'audio', 'Enhanced'],
  ];
  for (const [track, kind, want] of cases) assert.equal(m.trackWords(track, kind), want, `${kind} ${JSON.stringify(track)}`);
});

const dd51 = (o = {}) => ({ lang: 'eng', codec: 'ac3', channels: 6, title: 'English - Dolby Digital 5.1', ...o });

test('trackNames names each track and tells like ones apart', () => {
  const cases = [
    ['two alike, one default', [dd51({ default: true }), dd51()], 'audio', undefined,
      ['English · 5.1 · Dolby Digital · Default', 'English · 5.1 · Dolby Digital']],
    ['two alike, the second default', [dd51(), dd51({ default: true })], 'audio', undefined,
      ['English · 5.1 · Dolby Digital', 'English · 5.1 · Dolby Digital · Default']],
    ['three alike', [dd51(), dd51(), dd51()], 'audio', undefined,
      ['English · 5.1 · Dolby Digital · Track 1', 'English · 5.1 · Dolby Digital · Track 2', 'English · 5.1 · Dolby Digital · Track 3']],
    ['three alike, one default', [dd51(), dd51({ default: true }), dd51()], 'audio', undefined,
      ['English · 5.1 · Dolby Digital · Track 1', 'English · 5.1 · Dolby Digital · Default', 'English · 5.1 · Dolby Digital · Track 3']],
    ['two alike, both default', [dd51({ default: true }), dd51({ default: true })], 'audio', undefined,
      ['English · 5.1 · Dolby Digital · Track 1', 'English · 5.1 · Dolby Digital · Track 2']],
    ['places count over the whole list', [{ lang: 'he', codec: 'aac', channels: 2 }, dd51(), dd51()], 'audio', undefined,
      ['Hebrew · Stereo · AAC', 'English · 5.1 · Dolby Digital · Track 2', 'English · 5.1 · Dolby Digital · Track 3']],
    ['forced by its title', [{ title: 'English (Forced)', text: true }], 'sub', undefined, ['English · Foreign parts only']],
    ['no language', [{ text: true }], 'sub', undefined, ['Unknown language']],
    ['no language, known words', [{ title: 'Forced' }], 'sub', undefined, ['Unknown language · Foreign parts only']],
    ['no language, words of its own', [{ title: 'Jane Doe' }], 'audio', undefined, ['Jane Doe']],
    ['commentary keeps its words', [{ lang: 'en', title: 'Commentary with the director', codec: 'aac', channels: 2 }], 'audio', undefined,
      ['English · Commentary with the director · Stereo · AAC']],
    ['Atmos from the title', [{ lang: 'en', codec: 'truehd', channels: 8, title: 'TrueHD Atmos 7.1' }], 'audio', undefined,
      ['English · 7.1 · TrueHD Atmos']],
    ['one extra word', [{ lang: 'en', text: true }], 'sub', 'File', ['English · File']],
    ['extra words per track', [{ lang: 'en', text: true, downloaded: true }, { lang: 'en', text: true, external: true }, { lang: 'en' }],
      'sub', (t) => (t.downloaded ? 'Online' : t.external ? 'File' : t.text ? '' : 'Picture-based'),
      ['English · Online', 'English · File', 'English · Picture-based']],
    ['an extra word tells them apart', [{ lang: 'en', text: true, external: true }, { lang: 'en', text: true }], 'sub',
      (t) => (t.external ? 'File' : ''), ['English · File', 'English']],
    ['nothing', undefined, 'sub', undefined, []],
  ];
  for (const [name, tracks, kind, extra, want] of cases) {
    assert.deepEqual(plain(m.trackNames(tracks, kind, extra)), want, name);
  }
});

test('track names follow the interface language', () => {
  const he = rules({ lang: 'he' }).m;
  assert.deepEqual(plain(he.trackNames([{ lang: 'en', title: 'אנגלית' }, { lang: 'he', title: 'Hebrew' }], 'sub')), ['אנגלית', 'עברית']);
  assert.deepEqual(plain(he.trackNames([{ title: 'SDH' }], 'sub')), ['Unknown language · SDH']);
});

test('channelsName and codecName put the sound in words', () => {
  const channels = [[0, ''], [undefined, ''], [-2, ''], [1, 'Mono'], [2, 'Stereo'], [3, '2.1'], [4, '3.1'],
    [5, '4.1'], [6, '5.1'], [7, '6.1'], [8, '7.1'], [10, '7.1'], ['6', '5.1']];
  for (const [n, want] of channels) assert.equal(m.channelsName(n), want, String(n));
  const codecs = [
    [{ codec: 'eac3' }, 'Dolby Digital+'], [{ codec: 'EAC3', profile: 'Dolby Digital Plus + Dolby Atmos' }, 'Dolby Digital+ Atmos'],
    [{ codec: 'eac3', title: 'DDP Atmos' }, 'Dolby Digital+ Atmos'], [{ codec: 'ac3', title: 'Atmos' }, 'Dolby Digital'],
    [{ codec: 'truehd' }, 'TrueHD'], [{ codec: 'mlp' }, 'TrueHD'], [{ codec: 'truehd', profile: 'Atmos' }, 'TrueHD Atmos'],
    [{ codec: 'dts', profile: 'DTS:X' }, 'DTS:X'], [{ codec: 'dts', profile: 'DTS-HD MA + DTS-X' }, 'DTS:X'],
    [{ codec: 'dts', profile: 'DTS-HD MA' }, 'DTS-HD MA'], [{ codec: 'dts', profile: 'DTS-HD Master Audio' }, 'DTS-HD MA'],
    [{ codec: 'dts', profile: 'DTS-HD HRA' }, 'DTS-HD'], [{ codec: 'dts', profile: 'DTS 96/24' }, 'DTS'],
    [{ codec: 'dts', profile: 'DTS Express' }, 'DTS'], [{ codec: 'dts' }, 'DTS'],
    [{ codec: 'pcm_s24le' }, 'PCM'], [{ codec: 'aac', profile: 'LC' }, 'AAC'], [{ codec: 'mp3' }, 'MP3'],
    [{ codec: 'mp2' }, 'MP2'], [{ codec: 'flac' }, 'FLAC'], [{ codec: 'opus' }, 'Opus'], [{ codec: 'vorbis' }, 'Vorbis'],
    [{ codec: 'alac' }, 'ALAC'], [{ codec: 'wmav2' }, 'WMA'], [{ codec: 'amr_nb' }, 'AMR_NB'], [{}, ''], [null, ''],
  ];
  for (const [s, want] of codecs) assert.equal(m.codecName(s), want, JSON.stringify(s));
});

test('parseVTT reads cues for drawing', () => {
  const cases = [
    ['header, note, settings and decimals',
      'WEBVTT\nKind: captions\n\nNOTE made by hand\nover two lines\n\n00:01.000 --> 00:02.500 align:start line:90%\nHello',
      [{ from: 1, to: 2.5, text: 'Hello' }]],
    ['hours', '01:00:00.000 --> 01:00:01.250\nLate\n\n10:02:03.5 --> 10:02:04\nLater',
      [{ from: 3600, to: 3601.25, text: 'Late' }, { from: 36123.5, to: 36124, text: 'Later' }]],
    ['an identifier line, lines kept apart', 'WEBVTT\n\nintro-1\n00:00:05.000 --> 00:00:06.000\nOne\nTwo',
      [{ from: 5, to: 6, text: 'One\nTwo' }]],
    ['carriage returns and blank lines with spaces', 'WEBVTT\r\n\r\n00:01.000 --> 00:02.000\r\nA\r\n  \r\n00:03.000 --> 00:04.000\r\nB\r\n',
      [{ from: 1, to: 2, text: 'A' }, { from: 3, to: 4, text: 'B' }]],
    ['tags and style overrides', '00:01.000 --> 00:02.000\n<v Roger><i>Hi</i></v> {\\an8}<c.yellow>there</c>{\\i1}!',
      [{ from: 1, to: 2, text: 'Hi there!' }]],
    ['a cue of only tags is dropped', '00:01.000 --> 00:02.000\n<i></i>{\\an8}\n\n00:03.000 --> 00:04.000\nKept',
      [{ from: 3, to: 4, text: 'Kept' }]],
    ['a cue without text is dropped', '00:01.000 --> 00:02.000\n\n00:03.000 --> 00:04.000\n   ', []],
    ['escapes', '00:01.000 --> 00:02.000\nTom &amp; Jerry &lt;3 &amp;lt;', [{ from: 1, to: 2, text: 'Tom & Jerry <3 &lt;' }]],
    ['comma decimals', '00:00:01,500 --> 00:00:02,000\nSRT-like', [{ from: 1.5, to: 2, text: 'SRT-like' }]],
    ['unreadable times', '00:xx.000 --> 00:02.000\nA\n\n1.000 --> 2.000\nB', []],
    ['nothing', '', []],
  ];
  for (const [name, text, want] of cases) assert.deepEqual(plain(m.parseVTT(text)), want, name);
  assert.deepEqual(plain(m.parseVTT(null)), []);
});

const lines = (...texts) => texts.map((text, i) => ({ from: i, to: i + 1, text }));
const texts = (cues) => plain(cues).map((c) => c.text);

test('fixHebrewPunctuation sets right a file stored for players without right-to-left', () => {
  const cases = [
    ['marks at the start outnumber marks at the end', lines('.שלום', '?מה שלומך', 'טוב, תודה.'),
      ['שלום.', 'מה שלומך?', 'טוב, תודה.']],
    ['as many at the start as at the end: unchanged', lines('.שלום', 'מה שלומך?'), ['.שלום', 'מה שלומך?']],
    ['a file already right: unchanged', lines('שלום.', 'מה?', '...אז'), ['שלום.', 'מה?', '...אז']],
    ['lines counted over every cue, each line of a cue', lines('!היי\n,טוב', '...אולי'), ['היי!\nטוב,', 'אולי...']],
    ['the ellipsis character', lines('…רגע', '?באמת'), ['רגע…', 'באמת?']],
    ['a gap after the marks', lines('? מה', '. כן'), ['מה?', 'כן.']],
    ['lines without Hebrew never change or count', lines('.שלום', 'Hello -', '...and then', '?OK'),
      ['שלום.', 'Hello -', '...and then', '?OK']],
    ['English lines do not tip the count', lines('.שלום', 'Fine.', 'Done!', 'כן.'), ['.שלום', 'Fine.', 'Done!', 'כן.']],
    ['the dialogue dash', lines('.שלום -', 'היי -', '?מה -', '-כן', '.לא'),
      ['- שלום.', '- היי', '- מה?', '-כן', 'לא.']],
    ['a line already opening with a dash keeps its end', lines('?- מה -', '.כן'), ['- מה -?', 'כן.']],
  ];
  for (const [name, cues, want] of cases) assert.deepEqual(texts(m.fixHebrewPunctuation(cues)), want, name);
  const cue = { from: 1, to: 2, text: '.שלום' };
  assert.deepEqual(plain(m.fixHebrewPunctuation([cue])), [{ from: 1, to: 2, text: 'שלום.' }]);
  assert.equal(cue.text, '.שלום', 'the cues handed in stay as they were');
  assert.deepEqual(plain(m.fixHebrewPunctuation(undefined)), []);
});

test('parseVTT sets Hebrew punctuation right', () => {
  const vtt = 'WEBVTT\n\n00:01.000 --> 00:02.000\n<i>.שלום</i>\n\n00:03.000 --> 00:04.000\n?מה -';
  assert.deepEqual(texts(m.parseVTT(vtt)), ['שלום.', '- מה?']);
});
