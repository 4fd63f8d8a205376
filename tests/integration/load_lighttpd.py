"""A bounded load on 127.0.0.1: many requests, several at a time, through
lighttpd to the badge CGI. Every response must be a 200 carrying a
decodable 17-frame GIF. Prints requests per second against the same server
serving the static template file."""
import concurrent.futures
import io
import os
import sys
import time

from PIL import Image

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import badge_server  # noqa: E402

REQUESTS = 2000
CONCURRENCY = 32


def fetch_all(port, path):
    def one(_):
        return badge_server.get(port, path)
    started = time.perf_counter()
    with concurrent.futures.ThreadPoolExecutor(CONCURRENCY) as pool:
        responses = list(pool.map(one, range(REQUESTS)))
    return responses, time.perf_counter() - started


def main(program, template):
    with badge_server.serve(program, [template]) as port:
        badge_server.get(port, "/cgi-bin/badge")  # warm up
        responses, seconds = fetch_all(port, "/cgi-bin/badge")
        statuses = {status for status, _, _ in responses}
        assert statuses == {200}, statuses
        for _, _, body in responses:
            image = Image.open(io.BytesIO(body))
            assert image.n_frames == 17 and image.size == (111, 58)
        static, static_seconds = fetch_all(port, "/" + template.rsplit("/", 1)[-1])
        assert {status for status, _, _ in static} == {200}
    cgi_rate = REQUESTS / seconds
    static_rate = REQUESTS / static_seconds
    print(f"load: {REQUESTS} requests, {CONCURRENCY} at a time: all 200 with 17-frame GIFs")
    print(f"load: badge CGI {cgi_rate:.0f} requests/s; static template {static_rate:.0f} requests/s; "
          f"ratio {cgi_rate / static_rate:.2f}")


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
