// Inside the Android app the app's own player plays: the page hands it a queue (this
// entry and, for a show, every later one), each entry with what the app needs to play
// it as this page would.
const APP_SUB_WAIT = 2500;
let appHanding = false;

function appEntry(item) {
  const title = titleOf(item);
  const items = LIB.items;
  const sub = pickSubtitle(item.subs, spokenLanguage(item), item.metaKey, items);
  const lang = subtitleLanguage(items);
  const heard = langCode(spokenLanguage(item));
  return {
    id: item.id,
    info: item,
    title: (title && title.name) || item.title || '',
    subtitle: item.show ? epLine(item) : '',
    position: isBegun(item) ? Number(item.progress) || 0 : 0,
    sub,
    subLang: sub < 0 || lang === 'off' || heard === lang ? '' : lang,
    profile: store.get('profileToken') || '',
    autoNext: store.get('autoNext') !== '0',
    autoSkip: store.get('autoSkip') === '1',
    gestures: store.get('gestures') !== '0',
    pip: store.get('pip') === '1',
    sleep: store.get('sleep') === '1',
    limit: shareLimit,
  };
}

function appQueue(item) {
  const title = titleOf(item);
  if (!title || title.kind !== 'show') return [item];
  const id = String(item.id);
  const at = title.eps.findIndex((e) => String(e.id) === id || (e.versions || []).some((v) => String(v.id) === id));
  return at < 0 ? [item] : [item, ...title.eps.slice(at + 1)];
}

async function appPlay(item) {
  if (appHanding) return;
  appHanding = true;
  try {
    const queue = appQueue(item);
    if (lacksSubtitles(item, LIB.items)) {
      say('Getting subtitles…');
      statusHeld = true;
      const found = await Promise.race([
        Promise.resolve(fetchOnlineSubtitles(item)).catch(() => null),
        new Promise((resolve) => setTimeout(() => resolve(null), APP_SUB_WAIT)),
      ]);
      statusHeld = false;
      if (found) queue[0] = found;
      endSentence();
      drawStatus(lastRes);
    }
    if (queue[1] && lacksSubtitles(queue[1], LIB.items)) Promise.resolve(fetchOnlineSubtitles(queue[1])).catch(() => {});
    bridgeCall('play', JSON.stringify(queue.map(appEntry)));
  } catch (e) {
    say('This video could not be started.');
  } finally {
    statusHeld = false;
    appHanding = false;
  }
}
