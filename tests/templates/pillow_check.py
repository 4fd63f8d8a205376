#!/usr/bin/python3
"""An independent decoder opens both templates: 17 frames of 111 x 58 with
the frame table's delays. usage: pillow_check.py TEMPLATE_DIR"""
import sys

from PIL import Image

DELAYS = [250, 30, 15, 15, 15, 20, 10, 10, 15, 10, 10, 10, 10, 10, 15, 10, 10]


def check(path):
    with Image.open(path) as gif:
        assert gif.size == (111, 58), (path, gif.size)
        assert gif.n_frames == 17, (path, gif.n_frames)
        for index, delay in enumerate(DELAYS):
            gif.seek(index)
            gif.load()
            assert gif.info["duration"] == delay * 10, (path, index, gif.info["duration"])


def main():
    for name in ("LUMBRAE.GIF", "LUMBRAX.GIF"):
        check(f"{sys.argv[1]}/{name}")
    print("both templates open in Pillow")


if __name__ == "__main__":
    main()
