// What this browser plays as it is, asked once of a video element when the page starts
// and sent with every play plan, so that the server sends the file itself whenever it
// can. A name is listed when the element's answer is not empty ("maybe" counts).
const CAP_TYPES = {
  video: [
    ['h264', 'video/mp4; codecs="avc1.640028"'],
    ['hevc', 'video/mp4; codecs="hvc1.1.6.L120.90"'],
    ['hevc10', 'video/mp4; codecs="hvc1.2.4.L150.B0"'],
    ['av1', 'video/mp4; codecs="av01.0.08M.08"'],
    ['av110', 'video/mp4; codecs="av01.0.12M.10"'],
    ['vp9', 'video/mp4; codecs="vp09.00.40.08"'],
    ['vp910', 'video/mp4; codecs="vp09.02.40.10"'],
  ],
  audio: [
    ['aac', 'audio/mp4; codecs="mp4a.40.2"'],
    ['mp3', 'audio/mpeg'],
    ['ac3', 'audio/mp4; codecs="ac-3"'],
    ['eac3', 'audio/mp4; codecs="ec-3"'],
    ['opus', 'audio/mp4; codecs="opus"'],
    ['flac', 'audio/mp4; codecs="flac"'],
  ],
  containers: [['mp4', 'video/mp4'], ['webm', 'video/webm']],
};

function probeCaps() {
  const lists = { video: [], audio: [], containers: [] };
  let v = null;
  try { v = document.createElement('video'); } catch (e) { return lists; }
  for (const kind of Object.keys(CAP_TYPES)) {
    for (const [name, type] of CAP_TYPES[kind]) {
      let answer = '';
      try { answer = v.canPlayType(type); } catch (e) { answer = ''; }
      if (answer) lists[kind].push(name);
    }
  }
  return lists;
}

const caps = probeCaps();
