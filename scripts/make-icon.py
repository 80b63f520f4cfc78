#!/usr/bin/python3
"""Draws the project's window icon (files/icon/icone.ico), tray image (icone.png) and the
desktop menu's icons (files/icon/hicolor/: PNG at 48, 64, 128 and 256 pixels, and SVG).

A teal tile with a white parcel on a scale pan. Run it again only to change the icon.
"""
from pathlib import Path

from PIL import Image, ImageDraw

SIZE = 256
TEAL = (0, 100, 148, 255)
WHITE = (255, 255, 255, 255)
TAPE = (0, 83, 119, 255)


def draw(size=SIZE):
    image = Image.new("RGBA", (size, size), (0, 0, 0, 0))
    d = ImageDraw.Draw(image)
    s = size / 256
    d.rounded_rectangle([8 * s, 8 * s, 248 * s, 248 * s], radius=40 * s, fill=TEAL)
    # parcel
    d.rectangle([70 * s, 58 * s, 186 * s, 160 * s], fill=WHITE)
    d.rectangle([122 * s, 58 * s, 134 * s, 160 * s], fill=TAPE)
    # scale pan and base
    d.rectangle([46 * s, 168 * s, 210 * s, 184 * s], fill=WHITE)
    d.rectangle([118 * s, 184 * s, 138 * s, 206 * s], fill=WHITE)
    d.rounded_rectangle([78 * s, 204 * s, 178 * s, 222 * s], radius=6 * s, fill=WHITE)
    return image


# The same drawing as draw(), in the 256-unit grid, for the scalable icon.
SVG = """<svg xmlns="http://www.w3.org/2000/svg" width="256" height="256" viewBox="0 0 256 256">
  <rect x="8" y="8" width="240" height="240" rx="40" fill="#006494"/>
  <rect x="70" y="58" width="116" height="102" fill="#ffffff"/>
  <rect x="122" y="58" width="12" height="102" fill="#005377"/>
  <rect x="46" y="168" width="164" height="16" fill="#ffffff"/>
  <rect x="118" y="184" width="20" height="22" fill="#ffffff"/>
  <rect x="78" y="204" width="100" height="18" rx="6" fill="#ffffff"/>
</svg>
"""


def main():
    root = Path(__file__).resolve().parent.parent
    icon = draw()
    folder = root / "files" / "icon"
    folder.mkdir(parents=True, exist_ok=True)
    icon.save(folder / "icone.ico", sizes=[(16, 16), (24, 24), (32, 32), (48, 48), (64, 64), (256, 256)])
    icon.resize((64, 64), Image.LANCZOS).save(folder / "icone.png")
    hicolor = folder / "hicolor"
    for size in (48, 64, 128, 256):
        (hicolor / f"{size}x{size}").mkdir(parents=True, exist_ok=True)
        draw(size).save(hicolor / f"{size}x{size}" / "tarnvik.png")
    (hicolor / "scalable").mkdir(parents=True, exist_ok=True)
    (hicolor / "scalable" / "tarnvik.svg").write_text(SVG)


if __name__ == "__main__":
    main()
