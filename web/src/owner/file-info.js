// "File info": what each file of a film or episode is on the computer, one block per
// version, read from the server's file facts of every version at once.

const SAY_FILE_READING = 'Reading the file…';
const SAY_FILE_NONE = 'File info is not available on this device.';
// The dialog fades out before the match opens in its place.
const FILE_TO_MATCH_MS = 190;

// Moves on with every opening, so that facts arriving for an earlier one are dropped.
let fileInfoTurn = 0;

function fileFactValue(fact) {
  const dd = document.createElement('dd');
  if (fact.parts) {
    fact.parts.forEach((part, i) => {
      if (i > 0) dd.append(' / ');
      const b = document.createElement('bdi');
      b.textContent = part;
      dd.append(b);
    });
  } else if (fact.lines) {
    for (const line of fact.lines) {
      const span = document.createElement('span');
      span.className = 'owner-line';
      span.textContent = line;
      dd.append(span);
    }
  } else {
    dd.textContent = fact.text;
  }
  return dd;
}

// One file's block; `heading` names the version when the title has several.
function fileBlock(info, heading) {
  const block = document.createElement('section');
  block.className = 'owner-block';
  if (heading) {
    const h = document.createElement('h3');
    h.textContent = heading;
    block.append(h);
  }
  const nameRow = document.createElement('div');
  nameRow.className = 'owner-name';
  const name = document.createElement('p');
  name.dir = 'auto';
  name.textContent = String(info.name || '');
  const copy = document.createElement('button');
  copy.type = 'button';
  copy.className = 'btn act';
  copy.textContent = 'Copy';
  copy.setAttribute('aria-label', 'Copy the file name');
  copy.addEventListener('click', () => ownerCopy(String(info.name || ''), copy));
  nameRow.append(name, copy);
  const list = document.createElement('dl');
  for (const fact of fileFacts(info)) {
    const dt = document.createElement('dt');
    dt.textContent = fact.label;
    list.append(dt, fileFactValue(fact));
  }
  block.append(nameRow, list);
  return block;
}

async function openFileInfo(title, entry) {
  if (!title) return;
  wireOwnerDialog('fileDlg');
  const e = entry || title.eps[0];
  const turn = ++fileInfoTurn;
  const episode = title.kind === 'show' ? epLine(e) : '';
  document.getElementById('fileWhat').textContent = episode ? `${title.name} · ${episode}` : title.name;
  const body = document.getElementById('fileBody');
  const status = document.createElement('p');
  status.className = 'owner-say';
  status.textContent = SAY_FILE_READING;
  body.replaceChildren(status);
  ownerDialogOpen('fileDlg');
  const versions = e.versions && e.versions.length ? e.versions : [e];
  const answers = await Promise.all(versions.map((v) => api(`media/${encodeURIComponent(v.id)}/fileinfo`)
    .then((res) => (res.ok ? res.json() : null))
    .catch(() => null)));
  if (turn !== fileInfoTurn || !ownerDialogShown('fileDlg')) return;
  const blocks = [];
  let firstName = '';
  answers.forEach((info, i) => {
    if (!info || typeof info !== 'object') return;
    if (!firstName) firstName = String(info.name || '');
    const heading = versions.length > 1 ? `Version ${i + 1} · ${versionLabel(versions[i], versions)}` : '';
    blocks.push(fileBlock(info, heading));
  });
  if (!blocks.length) {
    status.textContent = SAY_FILE_NONE;
    return;
  }
  body.replaceChildren(...blocks);
  if (matchOK(title)) {
    const other = document.createElement('button');
    other.type = 'button';
    other.className = 'btn secondary owner-other';
    other.textContent = 'Not the right title?';
    other.addEventListener('click', () => {
      ownerDialogClose('fileDlg');
      setTimeout(() => openMatch(title, firstName), FILE_TO_MATCH_MS);
    });
    body.append(other);
  }
}
