#!/usr/bin/python3
"""Contact sheet of the badge templates: every frame of each template shown
as a viewer shows it at that moment (composited on the logical screen), at
4x and labelled, plus each template's base frame at 1x.

usage: /usr/bin/python3 tools/contact_sheet.py [TEMPLATE_DIR] [OUTPUT_PNG]
defaults: templates/ and docs/templates-contact-sheet.png
"""
import os
import sys

from PIL import Image, ImageDraw, ImageFont

SCALE = 4
COLUMNS = 4
GAP = 12
LABEL = 14
BACKGROUND = (64, 64, 72)
TEXT = (240, 240, 240)
TEMPLATES = [("LUMBRAE.GIF", "102 protected"), ("LUMBRAX.GIF", "103 warning")]


def frames_of(path):
    """Yields (index, picture as a viewer shows it, box, delay in ms)."""
    with Image.open(path) as gif:
        for index in range(gif.n_frames):
            gif.seek(index)
            box = gif.dispose_extent if index > 0 else (0, 0) + gif.size
            yield index, gif.convert("RGB"), box, gif.info.get("duration", 0)


def section(path, title, font):
    frames = list(frames_of(path))
    width, height = frames[0][1].size
    tile_w, tile_h = width * SCALE, height * SCALE + LABEL
    rows = (len(frames) + COLUMNS - 1) // COLUMNS
    head = height + 2 * GAP
    sheet = Image.new("RGB", (COLUMNS * (tile_w + GAP) + GAP, head + rows * (tile_h + GAP)),
                      BACKGROUND)
    draw = ImageDraw.Draw(sheet)
    heading = f"{os.path.basename(path)}  ({title})  at 1x, first and last frame:"
    draw.text((GAP, GAP), heading, fill=TEXT, font=font)
    at = GAP + int(draw.textlength(heading, font=font)) + GAP
    sheet.paste(frames[0][1], (at, GAP))
    sheet.paste(frames[-1][1], (at + width + GAP, GAP))
    for index, picture, box, delay in frames:
        x = GAP + (index % COLUMNS) * (tile_w + GAP)
        y = head + (index // COLUMNS) * (tile_h + GAP)
        left, top, right, bottom = box
        label = f"frame {index}: {right - left}x{bottom - top} at ({left},{top}), {delay} ms"
        draw.text((x, y), label, fill=TEXT, font=font)
        sheet.paste(picture.resize((tile_w, height * SCALE), Image.NEAREST), (x, y + LABEL))
        if index > 0:  # outline the rectangle this frame repaints
            draw.rectangle((x + left * SCALE - 1, y + LABEL + top * SCALE - 1,
                            x + right * SCALE, y + LABEL + bottom * SCALE), outline=(255, 0, 255))
    return sheet


def main():
    directory = sys.argv[1] if len(sys.argv) > 1 else "templates"
    output = sys.argv[2] if len(sys.argv) > 2 else "docs/templates-contact-sheet.png"
    font = ImageFont.load_default()
    parts = [section(f"{directory}/{name}", title, font) for name, title in TEMPLATES]
    sheet = Image.new("RGB", (max(p.width for p in parts), sum(p.height for p in parts)),
                      BACKGROUND)
    y = 0
    for part in parts:
        sheet.paste(part, (0, y))
        y += part.height
    sheet.save(output, optimize=True)


if __name__ == "__main__":
    main()
