"""lighttpd serves the badge CGI; curl fetches it; Pillow decodes it."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import badge_server  # noqa: E402


def main(program):
    with badge_server.serve(program) as port:
        status, headers, body = badge_server.fetch(f"http://127.0.0.1:{port}/cgi-bin/badge")
        assert status == 200, status
        assert headers.get("content-type", "").lower() == "image/gif", headers
        assert body.startswith(b"GIF87a") and body.endswith(b"\x00\x3b"), body[:8]
        badge_server.check_badge_gif(body)
        print(f"lighttpd: 200, {headers['content-type']}, {len(body)} bytes, 17 frames of 111 x 58, loop 29285")


if __name__ == "__main__":
    main(sys.argv[1])
