"""The page's five font faces, cut from the font packages in node_modules.

Each face covers one script. The packages split Cyrillic, Greek and Latin extended into
more pieces than we serve, so the pieces of one face are joined first (fontmerge), then
cut to the face's characters. The variable weight axis is kept whole (100 to 900): the
@font-face rules ask for 300 to 800, and an axis left untouched keeps every weight exactly
as the package draws it. A face's file name carries the start of its SHA-256, so a changed
font gets a new name and may be cached for a year.
"""
import hashlib
import io
import logging
import os

from fontTools import subset
from fontTools.ttLib import TTFont

from fontmerge import merge_subsets

FILES = {
    'Inter': 'node_modules/@fontsource-variable/inter',
    'Heebo': 'node_modules/@fontsource-variable/heebo',
}

# name, family, package pieces (joined in this order), characters of the face.
# The order is the order of the @font-face rules and of .fonts.json.
FACES = [
    ('inter-latin', 'Inter', ['inter-latin'],
     'U+0000-00FF, U+0131, U+0152-0153, U+02BB-02BC, U+02C6, U+02DA, U+02DC, U+0304, U+0308, '
     'U+0329, U+2000-206F, U+2074, U+20AC, U+2122, U+2190-2193, U+2212, U+2215, U+FEFF, U+FFFD'),
    ('inter-latin-ext', 'Inter', ['inter-latin-ext', 'inter-vietnamese'],
     'U+0100-02AF, U+0300-0303, U+0305-0307, U+0309-0328, U+032A-036F, U+1E00-1EFF, U+2020, '
     'U+20A0-20AB, U+20AD-20C0, U+2113, U+2C60-2C7F, U+A720-A7FF'),
    ('inter-cyrillic', 'Inter', ['inter-cyrillic', 'inter-cyrillic-ext'],
     'U+0400-052F, U+1C80-1C8A, U+20B4, U+2DE0-2DFF, U+A640-A69F, U+FE2E-FE2F'),
    ('inter-greek', 'Inter', ['inter-greek', 'inter-greek-ext'],
     'U+0370-03FF, U+1F00-1FFF'),
    ('heebo-hebrew', 'Heebo', ['heebo-hebrew'],
     'U+0590-05FF, U+20AA, U+25CC, U+FB1D-FB4F'),
]
WEIGHT = '300 800'
LICENCES = {'Inter': 'fonts/OFL-Inter.txt', 'Heebo': 'fonts/OFL-Heebo.txt'}


def parse_range(text):
    """'U+0000-00FF, U+0131' -> the code points it names."""
    points = []
    for part in text.split(','):
        lo, _, hi = part.strip()[2:].partition('-')
        points.extend(range(int(lo, 16), int(hi or lo, 16) + 1))
    return points


def piece_path(root, family, piece):
    return os.path.join(root, FILES[family], 'files', piece + '-wght-normal.woff2')


def build_face(root, family, pieces, unicode_range):
    """Answers the face's woff2 bytes."""
    fonts = [TTFont(piece_path(root, family, p), lazy=False, recalcTimestamp=False) for p in pieces]
    font = fonts[0] if len(fonts) == 1 else merge_subsets(fonts)[0]
    options = subset.Options()
    options.layout_features = ['*']
    options.name_IDs = ['*']
    options.name_languages = ['*']
    options.glyph_names = True      # as the packages ship them; names make checks readable
    options.notdef_outline = True
    options.flavor = 'woff2'
    sub = subset.Subsetter(options)
    sub.populate(unicodes=parse_range(unicode_range))
    sub.subset(font)
    # Same input, same bytes: keep the package's own dates instead of "now".
    font.recalcTimestamp = False
    font.flavor = 'woff2'
    out = io.BytesIO()
    font.save(out)
    return out.getvalue()


def hashed_name(name, data):
    return 'fonts/%s.%s.woff2' % (name, hashlib.sha256(data).hexdigest()[:8])


def make_fonts(root, put):
    """Writes the faces and licences through put(relative name, bytes); answers the
    entries of .fonts.json."""
    logging.getLogger('fontTools').setLevel(logging.ERROR)
    entries = []
    for name, family, pieces, unicode_range in FACES:
        data = build_face(root, family, pieces, unicode_range)
        file = hashed_name(name, data)
        put(file, data)
        entries.append({'file': file, 'family': family, 'weight': WEIGHT, 'unicodeRange': unicode_range})
    for family, target in LICENCES.items():
        with open(os.path.join(root, FILES[family], 'LICENSE'), 'rb') as f:
            put(target, f.read())
    return entries
