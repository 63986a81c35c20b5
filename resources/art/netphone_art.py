#!/usr/bin/env python3
"""Draws the client's images as SVG and renders them to PNG with rsvg-convert.

Every image is described here, in the palette of the design: flat shapes, one stroke
weight for outlines. The build runs

    netphone_art.py --list                 names of the images, one a line
    netphone_art.py --out DIR              DIR/images/NAME.png and NAME@2x.png,
                                           DIR/icons/hicolor/SIZExSIZE/apps/netphone.png
    netphone_art.py --out DIR --sheet PNG  the same, plus one contact sheet of them all

The SVG sources are kept in DIR/svg/ for inspection.
"""

import argparse
import math
import os
import shutil
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor

# Palette (design README).
PRIMARY = "#1E88E5"
CALL = "#22A559"
HANGUP = "#E5483B"
TEXT = "#1F2937"
SECONDARY = "#6B7280"
KEY_FILL = "#FFFFFF"
KEY_BORDER = "#E5E7EB"
KEY_PRESSED_FILL = "#E8F0FE"
KEY_PRESSED_BORDER = "#BFD4FB"
HEADER_TOP = "#1E3A5F"
HEADER_BOTTOM = "#2B5A8C"
PAGE = "#F7F8FA"

FONT = "WenQuanYi Micro Hei, Noto Sans CJK SC, DejaVu Sans, sans-serif"

# One stroke weight for every outline drawn at 1x.
STROKE = 1.75

ICON_SIZES = (16, 24, 32, 48, 64, 128, 256)

# A telephone handset in a 24 x 24 box, the one of the design's mock-up.
HANDSET = (
    "M6.6 10.8c1.4 2.8 3.8 5.1 6.6 6.6l2.2-2.2c.3-.3.7-.4 1-.2 1.1.4 2.3.6 3.6.6"
    ".6 0 1 .4 1 1V20c0 .6-.4 1-1 1C10.6 21 3 13.4 3 4c0-.6.4-1 1-1h3.5c.6 0 1 .4 1 1"
    " 0 1.3.2 2.5.6 3.6.1.3 0 .7-.2 1l-2.3 2.2z"
)


def svg(width, height, body):
    return (
        f'<svg xmlns="http://www.w3.org/2000/svg" width="{width}" height="{height}" '
        f'viewBox="0 0 {width} {height}">\n{body}\n</svg>\n'
    )


def handset(cx, cy, size, fill="#FFFFFF", rotate=0.0):
    """The handset centred on (cx, cy), size px square, turned by rotate degrees."""
    s = size / 24.0
    # The glyph's ink is centred on (12, 12) of its box.
    t = f"translate({cx:.3f} {cy:.3f}) rotate({rotate:.1f}) scale({s:.4f}) translate(-12 -12)"
    return f'<path transform="{t}" d="{HANDSET}" fill="{fill}"/>'


def person(cx, cy, size, fill="#FFFFFF"):
    """Head and shoulders in a size x size box centred on (cx, cy)."""
    s = size / 24.0
    t = f"translate({cx:.3f} {cy:.3f}) scale({s:.4f}) translate(-12 -12)"
    return (
        f'<g transform="{t}" fill="{fill}">'
        '<circle cx="12" cy="7.6" r="4.3"/>'
        '<path d="M3.6 21c.5-4.6 4-7.4 8.4-7.4s7.9 2.8 8.4 7.4z"/></g>'
    )


# --- the images -----------------------------------------------------------------------


def spinner(frame):
    """Frame 1..24 of the login spinner: a 100 degree arc, 15 degrees further each frame."""
    size, c, r = 28, 14.0, 10.5
    start = -90.0 + 15.0 * (frame - 1)
    sweep = 100.0

    def point(deg):
        a = math.radians(deg)
        return c + r * math.cos(a), c + r * math.sin(a)

    x0, y0 = point(start)
    x1, y1 = point(start + sweep)
    w = 3.0
    body = (
        f'<circle cx="{c}" cy="{c}" r="{r}" fill="none" stroke="{PRIMARY}" '
        f'stroke-opacity="0.16" stroke-width="{w}"/>\n'
        f'<path d="M{x0:.3f} {y0:.3f}A{r} {r} 0 0 1 {x1:.3f} {y1:.3f}" fill="none" '
        f'stroke="{PRIMARY}" stroke-width="{w}" stroke-linecap="round"/>'
    )
    return svg(size, size, body)


def calling_status(frame):
    """Frame 1..8 of the dots between the two avatars: a pulse runs from caller to callee."""
    width, height, dots, period = 120, 16, 6, 8
    pitch = 19.0
    first = (width - pitch * (dots - 1)) / 2.0
    # How bright a dot is, by how many steps ago the pulse passed it.
    trail = {0: 1.0, 1: 0.62, 2: 0.42}
    parts = []
    for i in range(dots):
        age = (frame - 1 - i) % period
        lit = trail.get(age, 0.0)
        opacity = 0.26 + 0.72 * lit
        radius = 2.5 + 1.3 * lit
        parts.append(
            f'<circle cx="{first + i * pitch:.2f}" cy="8" r="{radius:.2f}" '
            f'fill="#FFFFFF" fill-opacity="{opacity:.2f}"/>'
        )
    return svg(width, height, "\n".join(parts))


def call_button(hang_up):
    size = 42
    fill = HANGUP if hang_up else CALL
    body = f'<circle cx="21" cy="21" r="21" fill="{fill}"/>\n'
    body += handset(21, 21, 24, rotate=135.0 if hang_up else 0.0)
    return svg(size, size, body)


def tips_icon():
    """The alert icon: an information mark on a primary blue disc."""
    size = 64
    body = (
        f'<circle cx="32" cy="32" r="30" fill="{PRIMARY}"/>\n'
        '<circle cx="32" cy="19.5" r="3.6" fill="#FFFFFF"/>\n'
        '<rect x="28.9" y="27" width="6.2" height="20.5" rx="3.1" fill="#FFFFFF"/>'
    )
    return svg(size, size, body)


def error_icon():
    """The icon of an alert that tells of a failure: an exclamation mark on the hang-up
    red disc."""
    size = 64
    body = (
        f'<circle cx="32" cy="32" r="30" fill="{HANGUP}"/>\n'
        '<rect x="28.9" y="14" width="6.2" height="24" rx="3.1" fill="#FFFFFF"/>\n'
        '<circle cx="32" cy="46.5" r="3.6" fill="#FFFFFF"/>'
    )
    return svg(size, size, body)


KEY_LABELS = {i: str(i) for i in range(1, 10)}
KEY_LABELS.update({10: "*", 11: "0", 12: "#"})


def key(tag, pressed):
    width, height = 80, 38
    fill = KEY_PRESSED_FILL if pressed else KEY_FILL
    border = KEY_PRESSED_BORDER if pressed else KEY_BORDER
    body = (
        f'<rect x="0.5" y="0.5" width="{width - 1}" height="{height - 1}" rx="9.5" '
        f'fill="{fill}" stroke="{border}" stroke-width="1"/>\n'
    )
    label = KEY_LABELS[tag]
    # Fonts set "*" high, as a superscript, and draw "#" lighter than the digits; both are
    # drawn here on the centre line of the digits, in the digits' stroke weight.
    cx, cy = width / 2.0, 19.0
    glyph = f'fill="none" stroke="{TEXT}" stroke-width="{STROKE}" stroke-linecap="round"'
    if label == "*":
        r = 5.6
        spokes = []
        for k in range(3):
            a = math.radians(90 + 60 * k)
            dx, dy = r * math.cos(a), r * math.sin(a)
            spokes.append(f"M{cx - dx:.3f} {cy - dy:.3f}L{cx + dx:.3f} {cy + dy:.3f}")
        body += f'<path d="{"".join(spokes)}" {glyph}/>'
    elif label == "#":
        top, bottom, lean = cy - 6.5, cy + 6.5, 1.2
        bars = [
            f"M{cx - 2.4 + lean:.2f} {top:.2f}L{cx - 2.4 - lean:.2f} {bottom:.2f}",
            f"M{cx + 2.6 + lean:.2f} {top:.2f}L{cx + 2.6 - lean:.2f} {bottom:.2f}",
            f"M{cx - 5.8:.2f} {cy - 2.4:.2f}H{cx + 6.2:.2f}",
            f"M{cx - 6.2:.2f} {cy + 2.4:.2f}H{cx + 5.8:.2f}",
        ]
        body += f'<path d="{"".join(bars)}" {glyph}/>'
    else:
        body += (
            f'<text x="{cx}" y="26" font-family="{FONT}" font-size="20" '
            f'fill="{TEXT}" text-anchor="middle">{label}</text>'
        )
    return svg(width, height, body)


def delete_key():
    """The back key: an outlined backspace tag with a cross."""
    width, height = 28, 20
    h = STROKE / 2.0
    body = (
        f'<path d="M9.2 {1 + h}H24.5a2.5 2.5 0 0 1 2.5 2.5V{19 - h - 2.5}'
        f'a2.5 2.5 0 0 1-2.5 2.5H9.2L{1 + h} 10z" fill="none" stroke="{SECONDARY}" '
        f'stroke-width="{STROKE}" stroke-linejoin="round"/>\n'
        f'<path d="M13.6 6.6l6.8 6.8M20.4 6.6l-6.8 6.8" fill="none" stroke="{SECONDARY}" '
        f'stroke-width="{STROKE}" stroke-linecap="round"/>'
    )
    return svg(width, height, body)


def avatar():
    size = 56
    body = f'<circle cx="28" cy="28" r="28" fill="#FFFFFF" fill-opacity="0.18"/>\n'
    body += person(28, 28, 32)
    return svg(size, size, body)


def logo():
    size = 88
    body = f'<circle cx="44" cy="44" r="44" fill="{PRIMARY}"/>\n' + handset(44, 44, 46)
    return svg(size, size, body)


def app_icon(size=256):
    """The application icon: the handset on the primary disc, with a little margin."""
    c = size / 2.0
    # Small sizes fill their box and get a larger handset, so that it stays legible.
    r = size * (0.5 if size <= 24 else 0.47)
    glyph = size * {16: 0.78, 24: 0.7}.get(size, 0.6)
    body = f'<circle cx="{c}" cy="{c}" r="{r:.3f}" fill="{PRIMARY}"/>\n' + handset(c, c, glyph)
    return svg(size, size, body)


def images():
    """name -> SVG text of every image of the application's resources."""
    out = {}
    for i in range(1, 25):
        out[str(i)] = spinner(i)
    for i in range(1, 9):
        out[f"calling_status{i}"] = calling_status(i)
    out["d_num_call"] = call_button(False)
    out["d_num_hungup"] = call_button(True)
    out["p_tips_icon"] = tips_icon()
    out["p_error_icon"] = error_icon()
    for tag in range(1, 13):
        out[f"key_{tag}"] = key(tag, False)
        out[f"key_{tag}_pressed"] = key(tag, True)
    out["d_num_delete"] = delete_key()
    out["avatar"] = avatar()
    out["logo"] = logo()
    out["netphone"] = app_icon(256)
    return out


# --- rendering ------------------------------------------------------------------------


def size_of(svg_text):
    head = svg_text.split(">", 1)[0]
    w = float(head.split('width="', 1)[1].split('"', 1)[0])
    h = float(head.split('height="', 1)[1].split('"', 1)[0])
    return w, h


def render(rsvg, src, dst, zoom):
    tmp = dst + ".tmp"
    subprocess.run([rsvg, "--zoom", str(zoom), "-o", tmp, src], check=True)
    os.replace(tmp, dst)


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def dial_page(x, y, in_call, zoom):
    """The Dial page put together from the images, at the design's geometry."""

    def img(name, ix, iy, w, h):
        return (
            f'<image x="{x + ix * zoom:.1f}" y="{y + iy * zoom:.1f}" width="{w * zoom}" '
            f'height="{h * zoom}" href="images/{name}@2x.png"/>'
        )

    def text(tx, ty, size, fill, label, anchor="middle", weight="normal"):
        return (
            f'<text x="{x + tx * zoom}" y="{y + ty * zoom}" font-family="{FONT}" '
            f'font-size="{size * zoom}" font-weight="{weight}" fill="{fill}" '
            f'text-anchor="{anchor}">{label}</text>'
        )

    z = zoom
    parts = [f'<rect x="{x}" y="{y}" width="{300 * z}" height="{500 * z}" fill="{PAGE}"/>']
    if in_call:
        parts.append(f'<rect x="{x}" y="{y}" width="{300 * z}" height="{184 * z}" fill="url(#hdr)"/>')
        parts.append(img("avatar", 34, 36, 56, 56))
        parts.append(img("avatar", 210, 36, 56, 56))
        parts.append(img("calling_status3", 90, 56, 120, 16))
        parts.append(text(150, 128, 22, "#FFFFFF", "139 1234 5678"))
        parts.append(text(150, 156, 14, "#C7D7F2", "正在呼叫..."))
    else:
        parts.append(f'<rect x="{x}" y="{y}" width="{300 * z}" height="{184 * z}" fill="#FFFFFF"/>')
        parts.append(text(20, 44, 13, SECONDARY, "余额", "start"))
        parts.append(text(20, 82, 30, TEXT, "9.90元", "start", "bold"))
    parts.append(text(142, 216, 24, "#9CA3AF" if in_call else TEXT, "139 1234 5678"))
    parts.append(img("d_num_delete", 256, 198, 28, 20))
    for k in range(12):
        tag = k + 1
        kx, ky = 20 + (k % 3) * 90, 230 + (k // 3) * 44
        parts.append(img(f"key_{tag}_pressed" if tag == 8 else f"key_{tag}", kx, ky, 80, 38))
    parts.append(img("d_num_hungup" if in_call else "d_num_call", 129, 408, 42, 42))
    parts.append(f'<rect x="{x}" y="{y + 454 * z}" width="{300 * z}" height="{46 * z}" fill="#FFFFFF"/>')
    parts.append(f'<rect x="{x + 20 * z}" y="{y + 454 * z}" width="{60 * z}" height="{2 * z}" fill="{PRIMARY}"/>')
    parts.append(text(50, 482, 13, PRIMARY, "拨打"))
    parts.append(text(150, 482, 13, SECONDARY, "通话记录"))
    parts.append(text(250, 482, 13, SECONDARY, "更多"))
    return "\n".join(parts)


def login_page(x, y, zoom):
    """The top of the login screen: the logo, and the spinner beside the button."""
    z = zoom
    return "\n".join([
        f'<rect x="{x}" y="{y}" width="{300 * z}" height="{500 * z}" fill="{PAGE}"/>',
        f'<image x="{x + 106 * z}" y="{y + 40 * z}" width="{88 * z}" height="{88 * z}" href="images/logo@2x.png"/>',
        f'<text x="{x + 150 * z}" y="{y + 156 * z}" font-family="{FONT}" font-size="{20 * z}" '
        f'font-weight="bold" fill="{TEXT}" text-anchor="middle">netphone</text>',
        f'<rect x="{x + 20 * z}" y="{y + 388 * z}" width="{260 * z}" height="{44 * z}" rx="{8 * z}" fill="{PRIMARY}"/>',
        f'<text x="{x + 150 * z}" y="{y + 416 * z}" font-family="{FONT}" font-size="{16 * z}" '
        f'fill="#FFFFFF" text-anchor="middle">登录</text>',
        f'<image x="{x + 136 * z}" y="{y + 340 * z}" width="{28 * z}" height="{28 * z}" href="images/5@2x.png"/>',
        f'<image x="{x + 118 * z}" y="{y + 200 * z}" width="{64 * z}" height="{64 * z}" href="images/p_tips_icon@2x.png"/>',
    ])


def contact_sheet(out, art, sheet_png, rsvg):
    """All images at 2x on one page, each on the background it is made for, and below
    them the login screen and the Dial page (at rest, in a call) put together from them."""
    dark = {n for n in art if n.startswith("calling_status") or n == "avatar"}
    cell_w, cell_h, cols, pad = 270, 120, 6, 16
    names = list(art)
    rows = (len(names) + cols - 1) // cols
    pages_y = rows * cell_h + pad
    width = max(cols * cell_w, 3 * (600 + pad)) + pad
    height = pages_y + 1000 + 2 * pad
    parts = [
        '<defs><linearGradient id="hdr" x1="0" y1="0" x2="0" y2="1">'
        f'<stop offset="0" stop-color="{HEADER_TOP}"/><stop offset="1" stop-color="{HEADER_BOTTOM}"/>'
        "</linearGradient></defs>",
        f'<rect width="{width}" height="{height}" fill="#E9ECF1"/>',
    ]
    for k, name in enumerate(names):
        x = pad + (k % cols) * cell_w
        y = pad + (k // cols) * cell_h
        w, h = size_of(art[name])
        bg = "url(#hdr)" if name in dark else PAGE
        parts.append(
            f'<rect x="{x}" y="{y}" width="{cell_w - pad}" height="{cell_h - pad}" rx="6" fill="{bg}"/>'
        )
        iw, ih = 2 * w, 2 * h
        scale = min(1.0, (cell_w - pad - 8) / iw, (cell_h - pad - 26) / ih)
        iw, ih = iw * scale, ih * scale
        ix = x + (cell_w - pad - iw) / 2
        iy = y + 6 + (cell_h - pad - 26 - ih) / 2
        # librsvg reads images only from the SVG's own folder and below it.
        parts.append(
            f'<image x="{ix:.1f}" y="{iy:.1f}" width="{iw:.1f}" height="{ih:.1f}" '
            f'href="images/{name}@2x.png"/>'
        )
        label_fill = "#FFFFFF" if name in dark else SECONDARY
        parts.append(
            f'<text x="{x + (cell_w - pad) / 2}" y="{y + cell_h - pad - 7}" font-family="{FONT}" '
            f'font-size="12" fill="{label_fill}" text-anchor="middle">{name}.png {int(w)}x{int(h)}</text>'
        )
    parts.append(login_page(pad, pages_y, 2))
    parts.append(dial_page(pad + 600 + pad, pages_y, False, 2))
    parts.append(dial_page(pad + 2 * (600 + pad), pages_y, True, 2))
    sheet_svg = os.path.join(out, "contact_sheet.svg")
    write(sheet_svg, svg(width, height, "\n".join(parts)))
    render(rsvg, sheet_svg, sheet_png, 1)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--list", action="store_true", help="print the image names and stop")
    ap.add_argument("--out", help="folder for images/, icons/ and svg/")
    ap.add_argument("--sheet", help="also write a contact sheet of every image to this PNG")
    ap.add_argument("--rsvg", default=shutil.which("rsvg-convert") or "rsvg-convert")
    ap.add_argument("--jobs", type=int, default=4)
    args = ap.parse_args()

    art = images()
    if args.list:
        print("\n".join(art))
        return 0
    if not args.out:
        ap.error("--out or --list is required")

    out = os.path.abspath(args.out)
    jobs = []
    for name, text in art.items():
        src = os.path.join(out, "svg", name + ".svg")
        write(src, text)
        jobs.append((src, os.path.join(out, "images", name + ".png"), 1))
        jobs.append((src, os.path.join(out, "images", name + "@2x.png"), 2))
    for size in ICON_SIZES:
        src = os.path.join(out, "svg", f"netphone_{size}.svg")
        write(src, app_icon(size))
        dst = os.path.join(out, "icons", "hicolor", f"{size}x{size}", "apps", "netphone.png")
        os.makedirs(os.path.dirname(dst), exist_ok=True)
        jobs.append((src, dst, 1))
    os.makedirs(os.path.join(out, "images"), exist_ok=True)

    with ThreadPoolExecutor(max_workers=max(1, args.jobs)) as pool:
        for f in [pool.submit(render, args.rsvg, s, d, z) for s, d, z in jobs]:
            f.result()

    if args.sheet:
        contact_sheet(out, art, os.path.abspath(args.sheet), args.rsvg)
    return 0


if __name__ == "__main__":
    sys.exit(main())
