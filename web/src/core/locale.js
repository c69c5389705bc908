// The interface language the script works in. The head set the document's language
// before anything else ran (from the stored `lang`), so reading it back is enough.
const LOCALE = (document.documentElement.lang || '').toLowerCase().startsWith('he') ? 'he' : 'en';

// A phone-like screen: narrow, or touch only. Screens show actions as icons then.
function phone() {
  try {
    return window.matchMedia('(max-width: 700px)').matches || window.matchMedia('(hover: none)').matches;
  } catch (e) { return false; }
}
