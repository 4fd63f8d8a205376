"""The native badge as a FastCGI application: started with a listening
socket as standard input it answers request after request with exactly the
bytes the CGI program answers, through libfcgi's cgi-fcgi, through our own
client (kept and new connections, the protocol's management records and
refusals, an oversized parameter stream, a request body), and through
lighttpd's mod_fastcgi with one and with four processes; SIGTERM and the end
of the listening socket end it with status 0."""
import os
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import badge_server  # noqa: E402
import fastcgi_client as fc  # noqa: E402


def through_cgi_fcgi(program, expected):
    cgi_fcgi = shutil.which("cgi-fcgi")
    if not cgi_fcgi:
        raise SystemExit("cgi-fcgi is not installed (Debian package libfcgi-bin)")
    with fc.badge_process(program) as (process, path, _):
        env = {k.decode(): v.decode() for k, v in fc.CGI_PARAMS.items()}
        answers = []
        for _ in range(5):
            result = subprocess.run([cgi_fcgi, "-bind", "-connect", path], env=env,
                                    stdin=subprocess.DEVNULL, capture_output=True, timeout=30)
            answers.append(result.stdout)
        fc.check(all(a == expected for a in answers),
                 "cgi-fcgi: five requests on new connections, each the CGI program's bytes")
        fc.check(process.poll() is None, "cgi-fcgi: one process served them all")


def one_request(path):
    """The stdout of one request on a new connection, which is then closed."""
    c = fc.Connection(path)
    c.send(fc.request(1))
    out = c.answer()[0]
    c.close()
    return out


def through_client(program, expected):
    with fc.badge_process(program) as (process, path, _):
        # New connections, one request each: the application closes each.
        for request_id in (1, 2, 1):
            c = fc.Connection(path)
            c.send(fc.request(request_id))
            out, err, app, protocol, _ = c.answer()
            fc.check(out == expected and err == b"" and (app, protocol) == (0, fc.REQUEST_COMPLETE),
                     f"request {request_id} on a new connection: the CGI bytes, app status 0")
            fc.check(c.closed(), "without FCGI_KEEP_CONN the application closes the connection")
            c.close()

        # A kept connection: request after request on it.
        c = fc.Connection(path)
        answers = []
        for request_id in (1, 2, 3, 1, 7):
            c.send(fc.request(request_id, keep=True))
            answers.append(c.answer())
        fc.check(all(a[0] == expected and a[2] == 0 for a in answers),
                 "five requests on one kept connection, each the CGI bytes")
        # Several requests sent at once on it.
        c.send(b"".join(fc.request(i, keep=True) for i in (4, 5, 6)))
        answers = [c.answer() for _ in range(3)]
        fc.check(all(a[0] == expected for a in answers), "three requests sent at once, three answers")

        # Management records and refusals.
        c.send(fc.record(fc.GET_VALUES, 0, fc.pair(b"FCGI_MAX_CONNS") + fc.pair(b"FCGI_MAX_REQS") +
                         fc.pair(b"FCGI_MPXS_CONNS") + fc.pair(b"FCGI_OTHER")))
        kind, rid, content = c.read_record()
        fc.check((kind, rid) == (fc.GET_VALUES_RESULT, 0) and
                 fc.parse_pairs(content) == [(b"FCGI_MAX_CONNS", b"256"), (b"FCGI_MAX_REQS", b"256"),
                                             (b"FCGI_MPXS_CONNS", b"0")],
                 f"GET_VALUES: the three values asked for and no other ({content!r})")
        c.send(fc.record(42, 0, b"?"))
        fc.check(c.read_record() == (fc.UNKNOWN_TYPE, 0, b"\x2a" + bytes(7)), "UNKNOWN_TYPE for type 42")
        for role in (fc.AUTHORIZER, fc.FILTER):
            c.send(fc.record(fc.BEGIN_REQUEST, 9, struct.pack(">HB5x", role, fc.KEEP_CONN)))
            kind, rid, content = c.read_record()
            fc.check((kind, rid, content[4]) == (fc.END_REQUEST, 9, fc.UNKNOWN_ROLE),
                     f"role {role}: END_REQUEST with UNKNOWN_ROLE")
        begin = fc.request(1, keep=True)
        c.send(begin[:16] + fc.record(fc.BEGIN_REQUEST, 2, struct.pack(">HB5x", fc.RESPONDER, 1)))
        kind, rid, content = c.read_record()
        fc.check((kind, rid, content[4]) == (fc.END_REQUEST, 2, fc.CANT_MPX_CONN),
                 "a second request id while one is active: CANT_MPX_CONN")
        c.send(begin[16:])
        fc.check(c.answer()[0] == expected, "the active request is answered after the refusal")
        c.send(begin[:16] + fc.record(fc.ABORT_REQUEST, 1))
        out, _, app, protocol, _ = c.answer()
        fc.check(out == b"" and protocol == fc.REQUEST_COMPLETE, "ABORT_REQUEST ends the request unanswered")
        c.send(fc.request(3, keep=False, body=b"x" * 100000))
        fc.check(c.answer()[0] == expected, "a request with a body of 100,000 bytes is answered")
        fc.check(c.closed(), "the last request without FCGI_KEEP_CONN closes the kept connection")
        c.close()

        # A parameter stream past its limit ends that connection only.
        c = fc.Connection(path)
        big = {b"HTTP_COOKIE": b"c" * 200000}
        try:
            c.send(fc.request(1, params=big))
        except OSError:
            pass  # the application may close before it has read everything
        try:
            ended = c.read_record() is None
        except ConnectionResetError:
            ended = True
        fc.check(ended, "parameters of 200,000 bytes: the connection ends without an answer")
        c.close()
        fc.check(one_request(path) == expected, "the process goes on serving new connections")
        fc.check(process.poll() is None, "one process served every connection")


def stopping(program, expected):
    # SIGTERM while waiting for a connection.
    with fc.badge_process(program) as (process, path, _):
        one_request(path)
        process.send_signal(signal.SIGTERM)
        fc.check(fc.wait_exit(process) == 0, "SIGTERM while waiting for a connection: exit status 0")
    # SIGTERM while a kept connection waits for its next request.
    with fc.badge_process(program) as (process, path, _):
        c = fc.Connection(path)
        c.send(fc.request(1, keep=True))
        fc.check(c.answer()[0] == expected, "a kept connection's first request")
        c.send(fc.request(2, keep=True)[:20])
        time.sleep(0.2)
        process.send_signal(signal.SIGTERM)
        fc.check(fc.wait_exit(process) == 0, "SIGTERM inside a kept connection: exit status 0")
        c.close()
    # The end of the listening socket ends the process.
    with fc.badge_process(program) as (process, path, listener):
        one_request(path)
        listener.shutdown(socket.SHUT_RDWR)
        fc.check(fc.wait_exit(process) == 0, "the listening socket shut down: exit status 0")


def cgi_mode_kept(program, expected):
    """Any other standard input keeps the CGI program: a connected socket."""
    a, b = socket.socketpair()
    with tempfile.TemporaryDirectory(prefix="badge-cgi-") as work:
        result = subprocess.run([program], env=fc.absent_clamd_conf(work), stdin=a.fileno(),
                                capture_output=True, timeout=30)
    a.close()
    b.close()
    fc.check(result.stdout == expected and result.returncode == 0,
             "a connected socket as standard input: the CGI program")


def through_lighttpd(program, expected):
    gif = expected[len(b"Content-type: Image/gif\r\n\r\n"):]
    for processes in (1, 4):
        with badge_server.serve(program, fastcgi_processes=processes) as port:
            bodies = []
            for _ in range(20):
                status, headers, body = badge_server.get(port, "/fcgi/badge")
                bodies.append((status, headers.get("content-type", "").lower(), body))
            fc.check(all(b == (200, "image/gif", gif) for b in bodies),
                     f"lighttpd mod_fastcgi, {processes} process(es): 20 answers, each the CGI badge")
            status, _, body = badge_server.get(port, "/cgi-bin/badge")
            fc.check(status == 200 and body == gif, "the same server's CGI badge is the same")


def main(program):
    expected = fc.cgi_answer(program)
    through_cgi_fcgi(program, expected)
    through_client(program, expected)
    stopping(program, expected)
    cgi_mode_kept(program, expected)
    through_lighttpd(program, expected)
    print(f"{len(fc.failures)} failed" if fc.failures else "all FastCGI checks passed")
    return 1 if fc.failures else 0


if __name__ == "__main__":
    sys.exit(main(os.path.abspath(sys.argv[1])))
