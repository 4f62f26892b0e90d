#!/usr/bin/env python3
"""Draws Kestra's own icons into style/image (PNG and ICO), with nothing but the standard library.

Run from the repository root: python3 style/tools/draw_icons.py
The files are committed; the build only carries them into the resources.
"""
import os
import struct
import zlib

SS = 4  # supersampling per axis, for smooth edges
OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "image")


class Canvas:
    def __init__(self, size):
        self.n = size
        self.px = [[(0, 0, 0, 0.0)] * size for _ in range(size)]

    def fill(self, inside, rgb, alpha=1.0):
        """Paints every pixel by the share of its subsamples for which inside(x, y) holds;
        x and y run from 0 to 1 over the icon."""
        n = self.n
        step = 1.0 / (n * SS)
        for j in range(n):
            for i in range(n):
                hits = 0
                for sj in range(SS):
                    y = (j * SS + sj + 0.5) * step
                    for si in range(SS):
                        x = (i * SS + si + 0.5) * step
                        if inside(x, y):
                            hits += 1
                if hits:
                    a = alpha * hits / (SS * SS)
                    r0, g0, b0, a0 = self.px[j][i]
                    ao = a + a0 * (1 - a)
                    mix = lambda c, c0: (c * a + c0 * a0 * (1 - a)) / ao
                    self.px[j][i] = (mix(rgb[0], r0), mix(rgb[1], g0), mix(rgb[2], b0), ao)

    def rgba_rows(self):
        for row in self.px:
            yield bytes(v for (r, g, b, a) in row
                        for v in (round(r), round(g), round(b), round(a * 255)))


def rounded_rect(x0, y0, x1, y1, rad):
    def inside(x, y):
        if not (x0 <= x <= x1 and y0 <= y <= y1):
            return False
        cx = min(max(x, x0 + rad), x1 - rad)
        cy = min(max(y, y0 + rad), y1 - rad)
        return (x - cx) ** 2 + (y - cy) ** 2 <= rad * rad
    return inside


def ring_rect(x0, y0, x1, y1, w):
    outer = rounded_rect(x0, y0, x1, y1, 0)
    inner = rounded_rect(x0 + w, y0 + w, x1 - w, y1 - w, 0)
    return lambda x, y: outer(x, y) and not inner(x, y)


def segment(ax, ay, bx, by, w):
    """A thick line with round ends."""
    dx, dy = bx - ax, by - ay
    ll = dx * dx + dy * dy

    def inside(x, y):
        t = max(0.0, min(1.0, ((x - ax) * dx + (y - ay) * dy) / ll))
        px, py = ax + t * dx - x, ay + t * dy - y
        return px * px + py * py <= (w / 2) ** 2
    return inside


def polygon(pts):
    def inside(x, y):
        c = False
        k = len(pts) - 1
        for i in range(len(pts)):
            xi, yi = pts[i]
            xk, yk = pts[k]
            if (yi > y) != (yk > y) and x < (xk - xi) * (y - yi) / (yk - yi) + xi:
                c = not c
            k = i
        return c
    return inside


def png_bytes(cv):
    raw = b"".join(b"\0" + r for r in cv.rgba_rows())
    chunk = lambda t, d: struct.pack(">I", len(d)) + t + d + struct.pack(">I", zlib.crc32(t + d) & 0xFFFFFFFF)
    ihdr = struct.pack(">IIBBBBB", cv.n, cv.n, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


def ico_bytes(canvases):
    """An ICO with one 32-bit BMP entry per canvas (bottom-up BGRA plus an all-clear AND mask)."""
    entries, images = [], []
    for cv in canvases:
        n = cv.n
        rows = list(cv.rgba_rows())
        xor = b"".join(bytes(v for p in range(n) for v in (r[4 * p + 2], r[4 * p + 1], r[4 * p], r[4 * p + 3]))
                       for r in reversed(rows))
        mask_row = ((n + 31) // 32) * 4
        andm = b"\0" * (mask_row * n)
        hdr = struct.pack("<IiiHHIIiiII", 40, n, 2 * n, 1, 32, 0, len(xor) + len(andm), 0, 0, 0, 0)
        images.append(hdr + xor + andm)
    offset = 6 + 16 * len(canvases)
    for cv, img in zip(canvases, images):
        n = cv.n
        entries.append(struct.pack("<BBBBHHII", n % 256, n % 256, 0, 0, 1, 32, len(img), offset))
        offset += len(img)
    return struct.pack("<HHH", 0, 1, len(canvases)) + b"".join(entries) + b"".join(images)


WHITE = (255, 255, 255)
BLUE = (16, 110, 190)
GREEN = (19, 172, 94)
GREY = (142, 142, 142)


def app_icon(n):
    """Blue tile, a white chip with pins, a green arrow writing down into it."""
    cv = Canvas(n)
    cv.fill(rounded_rect(0.02, 0.02, 0.98, 0.98, 0.18), BLUE)
    cv.fill(rounded_rect(0.24, 0.50, 0.76, 0.86, 0.04), WHITE)
    for k in range(4):
        x = 0.30 + k * 0.13
        cv.fill(rounded_rect(x, 0.44, x + 0.05, 0.92, 0.0), WHITE)
    cv.fill(rounded_rect(0.30, 0.56, 0.70, 0.80, 0.02), BLUE)
    cv.fill(rounded_rect(0.44, 0.10, 0.56, 0.36, 0.0), GREEN if n >= 32 else WHITE)
    cv.fill(polygon([(0.32, 0.33), (0.68, 0.33), (0.50, 0.50)]), GREEN if n >= 32 else WHITE)
    return cv


def title_icon(kind, n=16):
    cv = Canvas(n)
    w = 1.6 / n
    if kind == "mini":
        cv.fill(segment(0.22, 0.55, 0.78, 0.55, w), WHITE)
    elif kind == "max":
        cv.fill(ring_rect(0.2, 0.2, 0.8, 0.8, w), WHITE)
    elif kind == "close":
        cv.fill(segment(0.24, 0.24, 0.76, 0.76, w), WHITE)
        cv.fill(segment(0.76, 0.24, 0.24, 0.76, w), WHITE)
    return cv


def checkbox_icon(checked, n=16):
    cv = Canvas(n)
    cv.fill(rounded_rect(0.08, 0.08, 0.92, 0.92, 0.12), WHITE)
    cv.fill(ring_rect(0.08, 0.08, 0.92, 0.92, 1.2 / n), GREY if not checked else BLUE)
    if checked:
        cv.fill(rounded_rect(0.08, 0.08, 0.92, 0.92, 0.12), BLUE)
        w = 2.0 / n
        cv.fill(segment(0.26, 0.52, 0.43, 0.70, w), WHITE)
        cv.fill(segment(0.43, 0.70, 0.75, 0.32, w), WHITE)
    return cv


DARK = (70, 78, 90)


def monitor_icon(n):
    """A screen on a stand."""
    cv = Canvas(n)
    cv.fill(rounded_rect(0.06, 0.12, 0.94, 0.72, 0.06), DARK)
    cv.fill(rounded_rect(0.12, 0.18, 0.88, 0.66, 0.02), BLUE)
    cv.fill(rounded_rect(0.44, 0.72, 0.56, 0.84, 0.0), DARK)
    cv.fill(rounded_rect(0.28, 0.84, 0.72, 0.92, 0.03), DARK)
    return cv


def hub_icon(n):
    """A box fanning out into three ports."""
    cv = Canvas(n)
    w = 1.8 / n
    cv.fill(rounded_rect(0.08, 0.36, 0.44, 0.64, 0.05), DARK)
    for y in (0.2, 0.5, 0.8):
        cv.fill(segment(0.44, 0.5, 0.74, y, w), DARK)
        cv.fill(rounded_rect(0.72, y - 0.09, 0.94, y + 0.09, 0.03), BLUE)
    return cv


def port_icon(n):
    """An empty USB socket."""
    cv = Canvas(n)
    cv.fill(ring_rect(0.1, 0.28, 0.9, 0.72, 1.6 / n), GREY)
    cv.fill(rounded_rect(0.22, 0.4, 0.78, 0.52, 0.0), GREY)
    return cv


def usb_icon(n):
    """A plug seated in its socket, green: a board is there and ready."""
    cv = Canvas(n)
    cv.fill(rounded_rect(0.1, 0.28, 0.9, 0.72, 0.06), GREEN)
    cv.fill(rounded_rect(0.2, 0.38, 0.8, 0.62, 0.02), WHITE)
    cv.fill(rounded_rect(0.3, 0.44, 0.42, 0.56, 0.0), GREEN)
    cv.fill(rounded_rect(0.58, 0.44, 0.7, 0.56, 0.0), GREEN)
    return cv


def save(name, data):
    with open(os.path.join(OUT, name), "wb") as f:
        f.write(data)


if __name__ == "__main__":
    save("main.ico", ico_bytes([app_icon(16), app_icon(32), app_icon(48)]))
    save("main.png", png_bytes(app_icon(64)))
    for kind in ("mini", "max", "close"):
        save("title%s.png" % kind, png_bytes(title_icon(kind)))
    save("checkbox_unchecked.png", png_bytes(checkbox_icon(False)))
    save("checkbox_checked.png", png_bytes(checkbox_icon(True)))
    for name, draw in (("monitor", monitor_icon), ("hub", hub_icon), ("port", port_icon), ("usb", usb_icon)):
        save(name + ".ico", ico_bytes([draw(16), draw(32)]))
