// The short sentence at the bottom of the page: what went wrong, or what just happened.
let sayTimer = 0;

function say(text, { stay = false } = {}) {
  const pill = document.getElementById('status');
  document.getElementById('statusText').textContent = text;
  pill.hidden = !text;
  clearTimeout(sayTimer);
  if (text && !stay) sayTimer = setTimeout(() => { pill.hidden = true; }, 5000);
}
