// Every request of the page to the server goes through `api`, so that each names the
// profile this device acts for. It never throws on an HTTP status; it rejects only when
// the server cannot be reached.
function profileHeader() {
  const token = store.get('profileToken');
  return token ? { 'X-Vimbrel-Profile': token } : {};
}

// Browsers refuse keep-alive requests whose bodies pass 64 KiB in all; a larger body is
// sent as an ordinary request rather than not at all.
const KEEPALIVE_MAX = 60000;

function api(path, body, method) {
  const init = { headers: profileHeader() };
  if (body === undefined) {
    init.method = method || 'GET';
  } else {
    const text = JSON.stringify(body);
    init.method = method || 'POST';
    init.headers['Content-Type'] = 'application/json';
    init.body = text;
    // A report that leaves with the page (a position as the tab closes) still arrives.
    init.keepalive = text.length <= KEEPALIVE_MAX;
  }
  return fetch('/api/' + path, init);
}

// The sentence to show for a failed answer: the server's own plain text, trimmed, as it
// is; `fallback` when it said nothing or the answer is not the server's (a proxy's page).
async function failureText(res, fallback) {
  try {
    const type = res.headers.get('Content-Type') || '';
    if (type && !type.startsWith('text/plain')) return fallback;
    const text = (await res.text()).trim();
    return text || fallback;
  } catch (e) {
    return fallback;
  }
}

const SAY_UNREACHABLE = 'Vimbrel could not be reached. Try again.';
const SAY_CHOOSE_PROFILE = 'Choose who is watching first.';
