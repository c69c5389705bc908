// Quiet pairing at home: a browser that opened the page through a home-network address
// gets its device token without typing a code. The server computer's own loopback
// address never pairs (it needs no token).
function homeNetworkHost(host) {
  const m = /^(\d{1,3})\.(\d{1,3})\./.exec(host || '');
  if (!m) return false;
  const a = Number(m[1]);
  const b = Number(m[2]);
  return a === 10 || (a === 192 && b === 168) || (a === 172 && b >= 16 && b <= 31) || (a === 100 && b >= 64 && b <= 127);
}

async function quietPair() {
  if (!homeNetworkHost(location.hostname)) return;
  const app = inApp();
  if (app) {
    if (bridgeCall('hasDevice') !== false) return;
  } else if (store.get('homePaired') === '1') {
    return;
  }
  try {
    const res = await api('pair', { home: true, name: app ? 'Vimbrel app' : 'Browser' });
    if (!res.ok) return;
    store.set('homePaired', '1');
    if (app) {
      const answer = await res.json();
      if (answer && typeof answer.token === 'string') bridgeCall('deviceToken', answer.token);
    }
  } catch (e) { /* the next start tries again */ }
}
