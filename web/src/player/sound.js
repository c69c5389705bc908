// Sound modes through a small processing chain: the video's sound, a peaking filter where
// speech lies, a compressor and a gain. The chain is made on first need and then stays on
// the video element for the life of the page (an element's sound can be taken only once).

// Filter gain (dB), compressor threshold (dB), compressor ratio, output gain.
const SOUND_MODES = {
  off: { filter: 0, threshold: 0, ratio: 1, gain: 1 },
  // Evens out loud and quiet.
  night: { filter: 3, threshold: -34, ratio: 7, gain: 1.9 },
  // Lifts the band where speech lies.
  voices: { filter: 7, threshold: -20, ratio: 2.5, gain: 1.15 },
};
const SOUND_CHOICES = [['off', 'Original'], ['night', 'Night mode'], ['voices', 'Clear voices']];

let soundChain = null;

function soundMode() {
  const m = store.get('sound');
  return Object.hasOwn(SOUND_MODES, m) ? m : 'off';
}

function makeSoundChain(video) {
  const Context = window.AudioContext || window.webkitAudioContext;
  const ctx = new Context();
  const source = ctx.createMediaElementSource(video);
  const filter = ctx.createBiquadFilter();
  filter.type = 'peaking';
  filter.frequency.value = 2600;
  filter.Q.value = 0.7;
  const comp = ctx.createDynamicsCompressor();
  comp.knee.value = 20;
  comp.attack.value = 0.008;
  comp.release.value = 0.3;
  const out = ctx.createGain();
  source.connect(filter);
  filter.connect(comp);
  comp.connect(out);
  out.connect(ctx.destination);
  return { ctx, filter, comp, out };
}

// Sets the stored mode. While it is off and the chain was never made, the browser's own
// sound path stays as it is. A failure leaves the video with its own sound.
function applySound() {
  const mode = soundMode();
  if (mode === 'off' && !soundChain) return;
  try {
    if (!soundChain) soundChain = makeSoundChain(playerVideo());
    const p = soundChain.ctx.resume();
    if (p && p.catch) p.catch(() => {});
    const v = SOUND_MODES[mode];
    soundChain.filter.gain.value = v.filter;
    soundChain.comp.threshold.value = v.threshold;
    soundChain.comp.ratio.value = v.ratio;
    soundChain.out.gain.value = v.gain * soundFade;
  } catch (e) {
    /* no processing here (another origin's stream, no audio support): plain sound */
  }
}

// The sleep timer's fade (1 for none), applied over the mode's own output gain when the
// chain exists, else to the element's volume from where it was when the fade began.
let soundFade = 1;
let volumeBeforeFade = null;

function setSoundFade(factor) {
  soundFade = factor;
  if (soundChain) {
    try {
      soundChain.out.gain.value = SOUND_MODES[soundMode()].gain * factor;
    } catch (e) { /* plain sound */ }
    return;
  }
  const v = playerVideo();
  if (!v) return;
  if (factor >= 1) {
    if (volumeBeforeFade != null) v.volume = volumeBeforeFade;
    volumeBeforeFade = null;
    return;
  }
  if (volumeBeforeFade == null) volumeBeforeFade = v.volume;
  v.volume = Math.max(0, Math.min(1, volumeBeforeFade * factor));
}
