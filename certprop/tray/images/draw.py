# Draws the tray program's icon and about-box picture (PNG, standard library only).
import math, struct, sys, zlib

def png(path, w, h, pixel):
    rows = b''.join(b'\0' + b''.join(bytes(pixel(x, y)) for x in range(w)) for y in range(h))
    def chunk(kind, data):
        return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data) & 0xffffffff)
    with open(path, 'wb') as f:
        f.write(b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, 8, 6, 0, 0, 0))
                + chunk(b'IDAT', zlib.compress(rows, 9)) + chunk(b'IEND', b''))

def inside_round_rect(x, y, x0, y0, x1, y1, r):
    cx = min(max(x, x0 + r), x1 - r)
    cy = min(max(y, y0 + r), y1 - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r

def card(x, y, x0, y0, scale):
    # A blue card with a gold chip and a white arrow pointing right, on transparency.
    u, v = (x - x0) / scale, (y - y0) / scale
    if not inside_round_rect(u, v, 1, 5, 31, 27, 3):
        return None
    if 5 <= u <= 12 and 10 <= v <= 17:
        return (228, 184, 64, 255) if not (u in (8, 9) or v in (13, 14)) else (180, 136, 40, 255)
    if 16 <= u <= 28 and 12 <= v <= 15 or (u >= 22 and abs(v - 13.5) <= (28.5 - u) * 0.8 and u <= 29):
        return (255, 255, 255, 255)
    if 5 <= u <= 26 and 21 <= v <= 22:
        return (200, 220, 245, 255)
    shade = int(40 * v / 27)
    return (24 + shade, 86 + shade, 168 + shade, 255)

def icon(x, y):
    return card(x, y, 0, 0, 1) or (0, 0, 0, 0)

def banner(x, y):
    c = card(x, y, 12, 8, 1.5)
    if c:
        return c
    t = x / 360
    return (int(236 - 40 * t), int(242 - 30 * t), 255, 255)

out = sys.argv[1]
png(out + '/vrlCertPropUI.png', 32, 32, icon)
png(out + '/vrlCertPropUIAbout.png', 360, 64, banner)
