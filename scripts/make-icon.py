#!/usr/bin/python3
"""Draws the project's window icon (files/icon/icone.ico) and tray image (icone.png).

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


def main():
    root = Path(__file__).resolve().parent.parent
    icon = draw()
    folder = root / "files" / "icon"
    folder.mkdir(parents=True, exist_ok=True)
    icon.save(folder / "icone.ico", sizes=[(16, 16), (24, 24), (32, 32), (48, 48), (64, 64), (256, 256)])
    icon.resize((64, 64), Image.LANCZOS).save(folder / "icone.png")


if __name__ == "__main__":
    main()
