#!/usr/bin/env python3
"""Draws the application icons into config/icons (run by hand when the design changes)."""
import math, os, struct, sys, zlib

def png(w, h, px):
    raw = b''.join(b'\0' + bytes(px[y * w * 4:(y + 1) * w * 4]) for y in range(h))
    def chunk(t, d):
        return struct.pack('>I', len(d)) + t + d + struct.pack('>I', zlib.crc32(t + d) & 0xffffffff)
    return (b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, 8, 6, 0, 0, 0))
            + chunk(b'IDAT', zlib.compress(raw, 9)) + chunk(b'IEND', b''))

def draw(n):
    px = bytearray(n * n * 4)
    r = n * 0.22
    for y in range(n):
        for x in range(n):
            u, v = (x + .5) / n, (y + .5) / n
            # rounded square
            dx = max(abs(x + .5 - n / 2) - (n / 2 - r), 0)
            dy = max(abs(y + .5 - n / 2) - (n / 2 - r), 0)
            inside = math.hypot(dx, dy) <= r
            if not inside:
                continue
            # a "v" stroke
            d1 = abs((u - .5) * 1.0 - (v - .28) * 0.42) if .25 <= v <= .78 else 9
            d2 = abs((u - .5) * 1.0 + (v - .28) * 0.42) if .25 <= v <= .78 else 9
            stroke = min(d1, d2) < 0.065 and .22 < u < .78
            c = (255, 255, 255) if stroke else (int(40 + 60 * v), int(70 + 40 * u), 200)
            px[(y * n + x) * 4:(y * n + x) * 4 + 4] = bytes((*c, 255))
    return png(n, n, px)

out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), '..', 'config', 'icons')
os.makedirs(out, exist_ok=True)
files = {'32x32.png': draw(32), '128x128.png': draw(128), '128x128@2x.png': draw(256), 'icon.png': draw(512)}
for name, data in files.items():
    open(os.path.join(out, name), 'wb').write(data)
big = files['128x128@2x.png']
ico = struct.pack('<HHH', 0, 1, 1) + struct.pack('<BBBBHHII', 0, 0, 0, 0, 1, 32, len(big), 22) + big
open(os.path.join(out, 'icon.ico'), 'wb').write(ico)
entries = [(b'ic07', files['128x128.png']), (b'ic08', big), (b'ic09', files['icon.png'])]
body = b''.join(t + struct.pack('>I', len(d) + 8) + d for t, d in entries)
open(os.path.join(out, 'icon.icns'), 'wb').write(b'icns' + struct.pack('>I', len(body) + 8) + body)
