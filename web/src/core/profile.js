// A device that does not remember its profile forgets it at every start of the page
// once two or more profiles exist, so that the first library read asks who is watching.
function forgetProfileUnlessRemembered() {
  if (store.get('rememberProfile') === '0' && Number(store.get('profileCount') || 0) >= 2 && sess.get('profileChosen') !== '1') {
    store.set('profileToken', '');
  }
}
