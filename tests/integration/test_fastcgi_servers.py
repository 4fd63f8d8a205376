"""The native badge's FastCGI process behind the web servers whose habits
held it: nginx with fastcgi_keep_conn and an upstream keepalive pool (four
workers park idle kept connections in the process), and Apache's
mod_proxy_fcgi, which streams a request body as the client sends it. One
badge process serves each; the servers' timeouts are short, so that a
request the process would hold fails in seconds."""
import contextlib
import http.client
import os
import socket
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import badge_server  # noqa: E402
import fastcgi_client as fc  # noqa: E402

TIMEOUT = 3  # seconds: the web servers' FastCGI timeouts and the process's time limit
ENV = {"BADGE_FASTCGI_TIME_LIMIT": str(TIMEOUT)}
HEADER = b"Content-type: Image/gif\r\n\r\n"


def timed_get(port, timeout=TIMEOUT * 3):
    return badge_server.timed_get(port, "/fcgi/badge", timeout)


def nginx_keepalive(program, gif):
    with badge_server.fastcgi_behind(badge_server.nginx_fastcgi, program, ENV,
                                     TIMEOUT) as (process, _, port, _):
        for round_ in (1, 2, 3):
            results = [None] * 40
            def one(i):
                results[i] = timed_get(port)
            threads = [threading.Thread(target=one, args=(i,)) for i in range(40)]
            for t in threads:
                t.start()
            for t in threads:
                t.join()
            good = sum(1 for status, body, _ in results if status == 200 and body == gif)
            slowest = max(seconds for _, _, seconds in results)
            fc.check(good == 40 and slowest < TIMEOUT,
                     f"nginx keepalive pool, round {round_}: {good} of 40 concurrent requests "
                     f"answered the badge (slowest {slowest:.2f} s; "
                     f"others: {sorted({str(s) for s, _, _ in results if s != 200})})")
        fc.check(process.poll() is None, "nginx: one badge process served every round")


def apache_trickled_body(program, gif):
    with badge_server.fastcgi_behind(badge_server.apache_fastcgi, program, ENV,
                                     TIMEOUT * 3) as (process, _, port, _):
        status, body, _ = timed_get(port)
        fc.check(status == 200 and body == gif, f"Apache mod_proxy_fcgi answers the badge ({status})")
        # One client trickles a body, even on a GET, for 4 s.
        trickler = socket.create_connection(("127.0.0.1", port), timeout=TIMEOUT * 4)
        size = 40
        trickler.sendall(b"GET /fcgi/badge HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                         b"Connection: close\r\nContent-Length: %d\r\n\r\n" % size)
        def trickle():
            for _ in range(size):
                with contextlib.suppress(OSError):
                    trickler.sendall(b"x")
                time.sleep(0.1)
        sender = threading.Thread(target=trickle)
        sender.start()
        time.sleep(0.5)
        status, body, seconds = timed_get(port, timeout=TIMEOUT * 3)
        fc.check(status == 200 and body == gif and seconds < 1.5,
                 f"beside a trickled body, another request is answered at once ({seconds:.3f} s)")
        sender.join()
        try:
            reply = http.client.HTTPResponse(trickler)
            reply.begin()
            answer = (reply.status, reply.read())
        except OSError as e:
            answer = (repr(e), b"")
        trickler.close()
        fc.check(answer == (200, gif),
                 f"the trickling client gets its badge too ({answer[0]}, {len(answer[1])} bytes)")
        fc.check(process.poll() is None, "Apache: one badge process served both")


def main(program, only=()):
    gif = fc.cgi_answer(program)[len(HEADER):]
    return fc.run_cases((nginx_keepalive, apache_trickled_body), program, gif, only)


if __name__ == "__main__":
    # Further arguments name the cases to run (both by default).
    sys.exit(main(os.path.abspath(sys.argv[1]), sys.argv[2:]))
