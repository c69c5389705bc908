// A share link (#invite=CODE) makes this device a guest before the library is read.
async function redeemInvite() {
  const code = arrived('invite');
  if (!code) return;
  let text = '';
  try {
    const res = await api('pair', { invite: code });
    if (res.ok) return;
    text = await failureText(res, 'This link could not be used.');
  } catch (e) {
    text = SAY_UNREACHABLE;
  }
  await askOk(text);
}
