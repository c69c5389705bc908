"""Pictures of the page, drawn from the SVG files beside this one.

rsvg-convert draws each SVG at the exact pixel size it is served at (so small pictures are
drawn small, not scaled down from big ones), Pillow writes PNG and JPEG, and cwebp writes
the set-up guide's WebP backgrounds. None of these tools stamps a date or a path into its
output, so the same sources give the same bytes.
"""
import io
import os
import subprocess
import tempfile
from concurrent.futures import ThreadPoolExecutor

from PIL import Image

HERE = os.path.dirname(os.path.abspath(__file__))

# The order profiles offer them in; the page's avatars.js lists the same names.
AVATARS = ['bichon', 'astronaut', 'fox', 'lion', 'owl', 'wolf', 'panther', 'cat', 'dog',
           'penguin', 'dragon', 'robot', 'samurai', 'knight', 'crown', 'diamond', 'rocket',
           'planet', 'flame', 'racecar', 'clapper', 'camera', 'popcorn', 'headphones']
AVATAR_SIZES = {'': 440, '-s': 160}
JPEG_QUALITY = 85
WIZARD_STEPS = 5
WIZARD_SIZE = (2560, 1440)
WEBP_QUALITY = 80


def render(svg, width, height):
    """Draws an SVG file at width x height pixels; answers a Pillow image."""
    png = subprocess.run(['rsvg-convert', '--width', str(width), '--height', str(height),
                          '--format', 'png', svg], check=True, capture_output=True).stdout
    img = Image.open(io.BytesIO(png))
    img.load()
    if img.size != (width, height):
        raise ValueError('%s drew at %s, not %dx%d' % (svg, img.size, width, height))
    return img


def png_bytes(img):
    out = io.BytesIO()
    img.save(out, 'PNG', optimize=True)
    return out.getvalue()


def jpeg_bytes(img):
    out = io.BytesIO()
    # 4:4:4: flat colours with sharp edges smear with halved colour resolution.
    img.convert('RGB').save(out, 'JPEG', quality=JPEG_QUALITY, subsampling=0, optimize=True)
    return out.getvalue()


def webp_bytes(img):
    with tempfile.TemporaryDirectory() as tmp:
        src, dst = os.path.join(tmp, 'in.png'), os.path.join(tmp, 'out.webp')
        img.convert('RGB').save(src, 'PNG')
        # -sharp_yuv keeps soft gradients from banding; -m 6 spends time for fewer bytes.
        subprocess.run(['cwebp', '-quiet', '-q', str(WEBP_QUALITY), '-m', '6', '-sharp_yuv',
                        '-metadata', 'none', src, '-o', dst], check=True)
        with open(dst, 'rb') as f:
            return f.read()


def icon_jobs():
    mark = os.path.join(HERE, 'mark.svg')
    icon = os.path.join(HERE, 'icon.svg')
    small = os.path.join(HERE, 'icon-small.svg')
    return [
        ('mark.png', lambda: png_bytes(render(mark, 256, 256))),
        ('icon-32.png', lambda: png_bytes(render(small, 32, 32).convert('RGB'))),
        ('icon-192.png', lambda: png_bytes(render(icon, 192, 192).convert('RGB'))),
        ('icon-512.png', lambda: png_bytes(render(icon, 512, 512).convert('RGB'))),
    ]


def avatar_jobs():
    jobs = []
    for name in AVATARS:
        svg = os.path.join(HERE, 'avatars', name + '.svg')
        for suffix, size in AVATAR_SIZES.items():
            jobs.append(('avatars/%s%s.jpg' % (name, suffix),
                         lambda svg=svg, size=size: jpeg_bytes(render(svg, size, size))))
    return jobs


def wizard_jobs():
    return [('wizard/%d.webp' % n,
             lambda n=n: webp_bytes(render(os.path.join(HERE, 'wizard', '%d.svg' % n), *WIZARD_SIZE)))
            for n in range(1, WIZARD_STEPS + 1)]


def make_pictures(put):
    jobs = icon_jobs() + avatar_jobs() + wizard_jobs()
    with ThreadPoolExecutor(max_workers=os.cpu_count() or 2) as pool:
        results = list(pool.map(lambda job: (job[0], job[1]()), jobs))
    for name, data in results:
        put(name, data)
