#!/usr/bin/env python3
"""Renders the logo and the application icons from symbol.svg.in with
rsvg-convert (Debian librsvg2-bin). The outputs are committed; run this only
when the artwork changes:  python3 frontend/art/build_icons.py"""
import os
import struct
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
PUBLIC = os.path.join(HERE, "..", "public")
ICONS = os.path.join(HERE, "..", "..", "src", "context", "icons")
sys.path.insert(0, os.path.join(HERE, "..", "..", "src", "context"))
from png_rgba import png_rgba  # noqa: E402

SYMBOL = open(os.path.join(HERE, "symbol.svg.in")).read()
SYMBOL = "\n".join(l for l in SYMBOL.splitlines() if not l.lstrip().startswith("<!--") and "-->" not in l)


def svg(background, fill, scale, defs=""):
    offset = 256 * (1 - scale)
    return f"""<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 512 512" width="512" height="512">
<defs>
<linearGradient id="logo" x1="0" y1="0" x2="1" y2="1"><stop offset="0" stop-color="#10b981"/><stop offset="1" stop-color="#3b82f6"/></linearGradient>
<linearGradient id="disc" x1="0" y1="0" x2="1" y2="1"><stop offset="0" stop-color="#3b82f6"/><stop offset="1" stop-color="#8b5cf6"/></linearGradient>
</defs>
{background}
<g transform="translate({offset} {offset}) scale({scale})">
{SYMBOL.replace('FILL', fill)}
</g>
</svg>"""


LOGO = svg("", "url(#logo)", 0.94)
DISC = svg('<circle cx="256" cy="256" r="256" fill="url(#disc)"/>', "#fff", 0.6)
SQUARE = svg('<rect width="512" height="512" fill="url(#disc)"/>', "#fff", 0.52)


def render(source, size):
    with tempfile.NamedTemporaryFile("w", suffix=".svg", delete=False) as f:
        f.write(source)
        name = f.name
    try:
        return subprocess.run(["rsvg-convert", "-w", str(size), "-h", str(size), name],
                              check=True, capture_output=True).stdout
    finally:
        os.unlink(name)


def bmp_entry(png):
    """A 32-bit BGRA DIB with its AND mask, as icon files hold small images."""
    size, _, rows = png_rgba(png)
    pixels = b"".join(bytes(v for px in range(size) for v in (r[px*4+2], r[px*4+1], r[px*4], r[px*4+3]))
                      for r in reversed(rows))
    mask_stride = ((size + 31) // 32) * 4
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, len(pixels), 0, 0, 0, 0)
    return header + pixels + b"\0" * (mask_stride * size)


def ico(entries):
    out = struct.pack("<HHH", 0, 1, len(entries))
    offset = 6 + 16 * len(entries)
    body = b""
    for size, data in entries:
        dim = 0 if size >= 256 else size
        out += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(data), offset + len(body))
        body += data
    return out + body


def main():
    os.makedirs(PUBLIC, exist_ok=True)
    os.makedirs(ICONS, exist_ok=True)
    outputs = {
        os.path.join(PUBLIC, "logo.png"): render(LOGO, 512),
        os.path.join(PUBLIC, "icon-512.png"): render(DISC, 512),
        os.path.join(PUBLIC, "icon-192.png"): render(DISC, 192),
        os.path.join(PUBLIC, "icon-512-maskable.png"): render(SQUARE, 512),
        os.path.join(PUBLIC, "icon-192-maskable.png"): render(SQUARE, 192),
        os.path.join(PUBLIC, "apple-touch-icon.png"): render(SQUARE, 180),
        os.path.join(PUBLIC, "favicon.ico"): ico([(s, bmp_entry(render(DISC, s))) for s in (16, 32)]),
        os.path.join(ICONS, "icon.ico"): ico([(256, render(DISC, 256))] +
                                             [(s, bmp_entry(render(DISC, s))) for s in (128, 64, 48, 32, 16)]),
    }
    for path, data in outputs.items():
        with open(path, "wb") as f:
            f.write(data)
        print(f"{os.path.relpath(path, os.path.join(HERE, '..', '..'))}: {len(data)} bytes")


if __name__ == "__main__":
    main()
