"""Opens each GIF named on the command line with Pillow and prints one line
per file: frame count, logical screen size, loop count (-1 when none), then
per frame its extent and duration (-1 when none), then the first frame's
pixel indices in hex (row order, over the whole screen)."""
import sys

from PIL import Image


def describe(path):
    with Image.open(path) as im:
        width, height = im.size
        frames = im.n_frames
        loop = im.info.get("loop", -1)
        extents = []
        first = ""
        for i in range(frames):
            im.seek(i)
            x0, y0, x1, y1 = im.dispose_extent
            extents.append(f"{x0},{y0},{x1},{y1},{im.info.get('duration', -1)}")
            im.load()
            if i == 0:
                first = im.tobytes().hex().upper() if im.mode in ("P", "L") else "mode-" + im.mode
        if im.size != (width, height):
            return f"screen grew to {im.size}"
        return f"{frames} {width} {height} {loop} | {' '.join(extents)} | {first}"


for name in sys.argv[1:]:
    try:
        print(describe(name))
    except Exception as error:  # reported, and the test fails on it
        print(f"error {type(error).__name__}: {error}")
