"""lighttpd serves the badge CGI; curl fetches it; Pillow decodes it."""
import io
import sys

from PIL import Image

import badge_server


def check_badge_gif(body):
    image = Image.open(io.BytesIO(body))
    assert image.format == "GIF", image.format
    assert image.size == (111, 58), image.size
    assert image.n_frames == 17, image.n_frames
    assert image.info.get("loop") == 29285, image.info.get("loop")


def main(program):
    with badge_server.serve(program) as port:
        status, headers, body = badge_server.fetch(f"http://127.0.0.1:{port}/cgi-bin/badge")
        assert status == 200, status
        assert headers.get("content-type", "").lower() == "image/gif", headers
        assert body.startswith(b"GIF87a") and body.endswith(b"\x00\x3b"), body[:8]
        check_badge_gif(body)
        print(f"lighttpd: 200, {headers['content-type']}, {len(body)} bytes, 17 frames of 111 x 58, loop 29285")


if __name__ == "__main__":
    main(sys.argv[1])
