#!/usr/bin/python3
"""Makes the page's binary files from our own sources: make_assets.py OUT_DIR.

Pictures come from the SVG files in this folder (pictures.py), fonts from the font
packages in node_modules (fonts.py). OUT_DIR receives icon-*.png, mark.png, avatars/,
wizard/, fonts/ and .fonts.json, which the page build turns into its @font-face rules and
its font preload (names beginning with "." are not embedded).

Files are rewritten only when their bytes change, and files this script made before but
makes no longer (a font under its old hashed name) are removed: .made lists them.
"""
import json
import os
import re
import sys

# The modules beside this script are ours; no bytecode caches left in the source tree.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from fonts import FACES, make_fonts  # noqa: E402
from pictures import make_pictures  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
RECORD = '.made'
FONTS_JSON = '.fonts.json'


def write_if_changed(path, data):
    try:
        with open(path, 'rb') as f:
            if f.read() == data:
                return
    except FileNotFoundError:
        pass
    os.makedirs(os.path.dirname(path), exist_ok=True)
    tmp = path + '.tmp'
    with open(tmp, 'wb') as f:
        f.write(data)
    os.replace(tmp, path)


def stale(out_dir, made):
    """Files of earlier runs that this run did not make."""
    names = set()
    try:
        with open(os.path.join(out_dir, RECORD), encoding='utf-8') as f:
            names.update(line.strip() for line in f if line.strip())
    except FileNotFoundError:
        pass
    # Older hashed fonts even without a record (a record lost or never written).
    faces = re.compile(r'^(%s)\.[0-9a-f]{8}\.woff2$' % '|'.join(re.escape(f[0]) for f in FACES))
    fonts_dir = os.path.join(out_dir, 'fonts')
    if os.path.isdir(fonts_dir):
        names.update('fonts/' + n for n in os.listdir(fonts_dir) if faces.match(n))
    return sorted(n for n in names - set(made) if inside(n))


def inside(name):
    """A record is only ever our own, but a hand-edited one must not reach outside."""
    parts = name.split('/')
    return not name.startswith('/') and '\\' not in name and all(p not in ('', '.', '..') for p in parts)


def main(argv):
    if len(argv) != 2:
        sys.stderr.write('usage: make_assets.py OUT_DIR\n')
        return 2
    out_dir = os.path.abspath(argv[1])
    made = {}

    def put(name, data):
        made[name] = data

    make_pictures(put)
    entries = make_fonts(ROOT, put)
    made[FONTS_JSON] = (json.dumps(entries, indent=2) + '\n').encode('utf-8')

    for name in stale(out_dir, made):
        try:
            os.remove(os.path.join(out_dir, name))
        except FileNotFoundError:
            pass
    for name, data in sorted(made.items()):
        write_if_changed(os.path.join(out_dir, name), data)
    record = ''.join(n + '\n' for n in sorted(made) if n != RECORD)
    write_if_changed(os.path.join(out_dir, RECORD), record.encode('utf-8'))
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
