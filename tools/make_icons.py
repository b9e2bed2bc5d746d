#!/usr/bin/python3
"""Draws the skin's images into resources/icon/ (each also as name@2x.png at twice the size,
for screens of device pixel ratio 2) and the program's icon into resources/linux/icons/
(48, 128 and 256 pixels; resources/linux/orvelcertutil.svg is the same picture drawn by hand).
Run again after changing a picture.

Needs Pillow (Debian: python3-pil). Every image is drawn at four times its size and
scaled down, which gives smooth edges. A developer tool, not a build step.
"""
import os
import sys

from PIL import Image, ImageDraw

GREEN = (0x44, 0xB5, 0x49, 255)
DARK_GREEN = (0x2E, 0x8B, 0x3A, 255)
LIGHT_GREEN = (0x6C, 0xC8, 0x70, 255)
WHITE = (255, 255, 255, 255)
GREY = (0xB2, 0xB2, 0xB2, 255)
CLEAR = (0, 0, 0, 0)
S = 4  # supersampling factor

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "resources")
OUT = os.path.join(ROOT, "icon")
APP_OUT = os.path.join(ROOT, "linux", "icons")


def canvas(w, h, fill=CLEAR):
    img = Image.new("RGBA", (w * S, h * S), fill)
    return img, ImageDraw.Draw(img)


def save(img, name, w, h):
    img.resize((w, h), Image.LANCZOS).save(os.path.join(OUT, name), optimize=True)
    base, ext = os.path.splitext(name)
    img.resize((w * 2, h * 2), Image.LANCZOS).save(os.path.join(OUT, base + "@2x" + ext), optimize=True)


def check(d, box, width, colour):
    x0, y0, x1, y1 = box
    w, h = x1 - x0, y1 - y0
    pts = [(x0 + w * 0.27, y0 + h * 0.52), (x0 + w * 0.44, y0 + h * 0.68), (x0 + w * 0.74, y0 + h * 0.36)]
    d.line(pts, fill=colour, width=width, joint="curve")


def cross(d, w, h, width, colour, margin):
    d.line([(margin, margin), (w - margin, h - margin)], fill=colour, width=width)
    d.line([(w - margin, margin), (margin, h - margin)], fill=colour, width=width)


def background(scale, name):
    w, h = 682 * scale, 252 * scale
    img = Image.new("RGBA", (w, h))
    px = img.load()
    for y in range(h):
        for x in range(w):
            t = x / w * 0.6 + y / h * 0.4
            px[x, y] = tuple(int(DARK_GREEN[i] * t + GREEN[i] * (1 - t)) for i in range(3)) + (255,)
    overlay = Image.new("RGBA", (w, h), CLEAR)
    d = ImageDraw.Draw(overlay)
    for cx, cy, r, a in [(600, 40, 150, 30), (80, 230, 120, 24), (520, 230, 70, 20), (330, -40, 90, 18)]:
        cx, cy, r = cx * scale, cy * scale, r * scale
        d.ellipse([cx - r, cy - r, cx + r, cy + r], fill=(255, 255, 255, a))
    img.alpha_composite(overlay)
    img.save(os.path.join(OUT, name), optimize=True)


def app_icon(size):
    """The program's icon: the logo's shield and check mark on a green rounded square."""
    img, d = canvas(size, size)
    z = size * S
    d.rounded_rectangle([z * 0.04, z * 0.04, z * 0.96, z * 0.96], radius=z * 0.2, fill=GREEN)
    shield = [(z * 0.5, z * 0.16), (z * 0.8, z * 0.28), (z * 0.76, z * 0.6), (z * 0.5, z * 0.86), (z * 0.24, z * 0.6),
              (z * 0.2, z * 0.28)]
    d.polygon(shield, fill=WHITE)
    check(d, (z * 0.2, z * 0.16, z * 0.8, z * 0.86), int(z * 0.07), GREEN)
    img.resize((size, size), Image.LANCZOS).save(os.path.join(APP_OUT, "orvelcertutil-%d.png" % size), optimize=True)


def logo():
    img, d = canvas(22, 22)
    z = 22 * S
    d.rounded_rectangle([0, 0, z - 1, z - 1], radius=5 * S, fill=WHITE)
    # a small shield with a check mark
    shield = [(z * 0.5, z * 0.16), (z * 0.8, z * 0.28), (z * 0.76, z * 0.6), (z * 0.5, z * 0.86), (z * 0.24, z * 0.6),
              (z * 0.2, z * 0.28)]
    d.polygon(shield, fill=GREEN)
    check(d, (z * 0.2, z * 0.16, z * 0.8, z * 0.86), int(2.2 * S), WHITE)
    save(img, "orvel_icon_logo.png", 22, 22)


def min_size():
    img, d = canvas(15, 15)
    d.line([(2 * S, 7.5 * S), (13 * S, 7.5 * S)], fill=WHITE, width=int(1.6 * S))
    save(img, "orvel_icon_min_size.png", 15, 15)


def close(name, colour):
    img, d = canvas(15, 15)
    cross(d, 15 * S, 15 * S, int(1.6 * S), colour, 2.5 * S)
    save(img, name, 15, 15)


def guide(name, kind):
    img, d = canvas(22, 22)
    z = 22 * S
    if kind == "todo":
        d.ellipse([S, S, z - S, z - S], outline=GREY, width=int(1.6 * S), fill=WHITE)
        r = 3 * S
        d.ellipse([z / 2 - r, z / 2 - r, z / 2 + r, z / 2 + r], fill=GREY)
    elif kind == "current":
        d.ellipse([S, S, z - S, z - S], fill=(0xDD, 0xF2, 0xDE, 255), outline=GREEN, width=int(1.6 * S))
        r = 5 * S
        d.ellipse([z / 2 - r, z / 2 - r, z / 2 + r, z / 2 + r], fill=GREEN)
    else:
        d.ellipse([S, S, z - S, z - S], fill=GREEN)
        check(d, (0, 0, z, z), int(2.2 * S), WHITE)
    save(img, name, 22, 22)


def success(name, size, ring):
    img, d = canvas(size, size)
    z = size * S
    if ring:
        d.ellipse([0, 0, z - 1, z - 1], fill=(0xE3, 0xF4, 0xE4, 255))
        m = z * 0.12
        d.ellipse([m, m, z - m, z - m], fill=GREEN)
    else:
        d.ellipse([S, S, z - S, z - S], fill=GREEN)
    check(d, (0, 0, z, z), int(z * 0.075), WHITE)
    save(img, name, size, size)


def main():
    os.makedirs(OUT, exist_ok=True)
    os.makedirs(APP_OUT, exist_ok=True)
    background(1, "orvel_bg_main_window.png")
    background(2, "orvel_bg_main_window@2x.png")
    for size in (48, 128, 256):
        app_icon(size)
    logo()
    min_size()
    close("orvel_icon_close.png", WHITE)
    close("orvel_icon_close_gray.png", (0x99, 0x99, 0x99, 255))
    guide("orvel_icon_guide_todo.png", "todo")
    guide("orvel_icon_guide_current.png", "current")
    guide("orvel_icon_guide_suc.png", "done")
    success("orvel_icon_suc.png", 50, False)
    success("orvel_icon_apply_cert_suc.png", 120, True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
