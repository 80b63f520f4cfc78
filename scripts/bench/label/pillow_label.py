#!/usr/bin/python3
"""The same label drawn with Pillow and python3-qrcode, timed like label_bench.

Run in a folder that holds arial.ttf and arialbd.ttf. Prints one JSON object with the median
milliseconds of one label (QR code, drawing, PNG file).
"""
import argparse
import json
import statistics
import time

import qrcode
from PIL import Image, ImageDraw, ImageFont

TOKEN = "3f2b8c1e-7a4d-4e9b-b6c2-91d0e5a7f348"
ADDRESS = "http://127.0.0.1:5000/request/" + TOKEN
BASIC = ImageFont.Layout.BASIC


def font(face, size):
    return ImageFont.truetype(face, size, layout_engine=BASIC)


def width_of(draw, text, face):
    left, _, right, _ = draw.textbbox((0, 0), text, font=face)
    return right - left


def make_label(product, weight, date, producer, token, address, path, size_mm=(100, 60), dpi=300, level=6):
    code = qrcode.QRCode(version=None, error_correction=qrcode.constants.ERROR_CORRECT_M, box_size=10, border=4)
    code.add_data(address.encode("utf-8"))
    code.make(fit=True)
    qr = code.make_image(fill_color="black", back_color="white").get_image().convert("RGB")

    W = int(size_mm[0] / 25.4 * dpi)
    H = int(size_mm[1] / 25.4 * dpi)
    canvas = Image.new("RGB", (W, H), (255, 255, 255))
    bold = font("arialbd.ttf", int(H * 0.13))
    semibold = font("arialbd.ttf", int(H * 0.07))
    regular = font("arial.ttf", int(H * 0.055))
    small = font("arial.ttf", int(H * 0.045))
    watermark = font("arialbd.ttf", int(W * 0.18))
    padding = int(W * 0.03)
    right_area_width = int(W * 0.36)
    left_width = W - right_area_width - 2 * padding
    line_spacing = int(H * 0.06)

    layer = Image.new("RGBA", (W, H), (255, 255, 255, 0))
    layer_draw = ImageDraw.Draw(layer)
    left, top, right, bottom = layer_draw.textbbox((0, 0), "EXEMPLO", font=watermark)
    w, h = right - left, bottom - top
    layer_draw.text((int((W - w) / 2), int(0.45 * H - h / 2)), "EXEMPLO", font=watermark, fill=(200, 200, 200, 60))
    canvas = Image.alpha_composite(canvas.convert("RGBA"), layer).convert("RGB")

    draw = ImageDraw.Draw(canvas)
    draw.text((padding, padding), product.upper(), font=bold, fill=(0, 0, 0))
    y = padding + int(H * 0.13)
    draw.text((padding, y), "Peso Líq: " + weight, font=semibold, fill=(0, 0, 0))
    y += line_spacing
    draw.text((padding, y), "Data de embalagem: " + date, font=regular, fill=(0, 0, 0))
    y += line_spacing
    draw.text((padding, y), "Produzido por:", font=regular, fill=(0, 0, 0))
    y += int(line_spacing * 0.9)
    line = ""
    for word in producer.split():
        candidate = line + " " + word if line else word
        if width_of(draw, candidate, semibold) <= left_width:
            line = candidate
        else:
            if line:
                draw.text((padding, y), line, font=semibold, fill=(0, 0, 0))
                y += int(line_spacing * 0.9)
            line = word
    if line:
        draw.text((padding, y), line, font=semibold, fill=(0, 0, 0))

    qr_size = int(right_area_width * 0.95)
    qr_x = W - right_area_width + int((right_area_width - qr_size) / 2)
    canvas.paste(qr.resize((qr_size, qr_size), Image.NEAREST), (qr_x, padding))
    token_y = padding + qr_size + int(H * 0.02)
    draw.text((qr_x, token_y), "LOTE: " + token[:20], font=small, fill=(0, 0, 0))
    draw.text((qr_x, token_y + int(H * 0.01) + int(H * 0.045)), "POR: " + "_" * 18, font=small, fill=(0, 0, 0))

    info = font("arialbd.ttf", 18)
    link = font("arialbd.ttf", 20)
    caption = "\U0001F517 Link da etiqueta (acesso local):"
    caption_y = token_y + int(H * 0.16)
    draw.text((int((W - width_of(draw, caption, info)) / 2), caption_y), caption, font=info, fill=(0, 0, 0))
    draw.text((int((W - width_of(draw, address, link)) / 2), caption_y + int(H * 0.05)), address, font=link,
              fill=(0, 0, 255))
    canvas.save(path, "PNG", dpi=(dpi, dpi), compress_level=level)
    return path


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--repetitions", type=int, default=30)
    parser.add_argument("--compress-level", type=int, default=6, help="zlib level of the PNG file")
    args = parser.parse_args()
    samples = []
    for _ in range(args.repetitions + 2):
        start = time.perf_counter()
        make_label("AÇÚCAR MASCAVO", "12.5", "05/03/2026", "Kestrovan", TOKEN, ADDRESS, "pillow_label.png",
                   level=args.compress_level)
        samples.append((time.perf_counter() - start) * 1000.0)
    samples = samples[2:]  # the first runs warm caches and imports
    print(json.dumps({"median_ms": statistics.median(samples), "repetitions": len(samples)}))


if __name__ == "__main__":
    main()
