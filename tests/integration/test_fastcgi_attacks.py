"""The native badge's FastCGI process under attack, as a client that means
harm, or a web server's own habits, would load it: connections that end
their parameters just before the time limit, again and again; one
connection that pipelines many requests and reads its answers slowly, or
all at once; connections that pipeline and never read, on a Unix socket and
on TCP; slow request bodies through Apache's mod_proxy_fcgi; and nginx's
kept pool under load. Beside each attack, well-behaved requests on new
connections, one after another, must each be answered within 50 ms, and
nginx must log no error.

Each attack runs in a process of its own, so that its work never delays
this process's timing of the well-behaved requests. The time limit is set
short (BADGE_FASTCGI_TIME_LIMIT) where the attack plays with it; the counts
of attacking connections are at least 16 and reach the process's places
(FCGI_MAX_CONNS) less the one the well-behaved requests need."""
import contextlib
import http.client
import multiprocessing
import os
import selectors
import socket
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import badge_server  # noqa: E402
import fastcgi_client as fc  # noqa: E402

LIMIT = 2  # seconds: the process's time limit where an attack plays with it
ENV = {"BADGE_FASTCGI_TIME_LIMIT": str(LIMIT)}
PROMPT = 0.05  # seconds: a well-behaved request beside an attack is answered within this
SPACING = 0.05  # seconds between one well-behaved request's answer and the next request
HEADER = b"Content-type: Image/gif\r\n\r\n"


# The attacking side, run in a child process: it sends ("ready", the
# monotonic time its attack is under way), then its findings (a dict), when
# it is done or when it reads "stop".

@contextlib.contextmanager
def attacking(target, *args):
    """Starts target(pipe, *args) in a process of its own and yields the
    pipe and the time the attack is under way; ends the process after."""
    ours, theirs = multiprocessing.Pipe()
    child = multiprocessing.get_context("fork").Process(target=target, args=(theirs, *args),
                                                        daemon=True)
    child.start()
    try:
        if not ours.poll(60):
            raise AssertionError(f"{target.__name__} did not get under way")
        word, started = ours.recv()
        assert word == "ready", word
        yield ours, started
    finally:
        child.join(timeout=30)
        if child.is_alive():
            child.kill()
            child.join()


def findings(pipe, stop=True, seconds=60):
    """What the attacking side found, asking it to stop first if stop."""
    if stop:
        pipe.send("stop")
    if not pipe.poll(seconds):
        raise AssertionError("the attacking side sent no findings")
    return pipe.recv()


def told_to_stop(pipe, seconds=0):
    return pipe.poll(seconds) and pipe.recv() == "stop"


def read_until(sockets, received, deadline):
    """Reads whatever the open ones of sockets (non-blocking) have into
    their received buffers until the monotonic deadline; a socket the
    process closed is set to None."""
    with selectors.DefaultSelector() as watch:
        for k, s in enumerate(sockets):
            if s is not None:
                watch.register(s, selectors.EVENT_READ, k)
        while watch.get_map() and time.monotonic() < deadline:
            for key, _ in watch.select(deadline - time.monotonic()):
                try:
                    chunk = key.fileobj.recv(1 << 20)
                except BlockingIOError:
                    continue
                except OSError:
                    chunk = b""
                if chunk:
                    received[key.data] += chunk
                    continue
                watch.unregister(key.fileobj)
                key.fileobj.close()
                sockets[key.data] = None


def ends_params_before_the_limit(pipe, address, count, step, steps):
    """count kept connections, each inside a request: every step seconds
    each ends its parameters (and the request) together with the first byte
    of its next request, so that it is never idle and never silent for the
    time limit. Reads every answer at once."""
    whole = fc.request(1, keep=True)
    params_end = whole.index(fc.record(fc.PARAMS, 1))
    sockets = []
    for _ in range(count):
        c = fc.connect_patiently(address)
        c.send(whole[:params_end])
        c.sock.setblocking(False)
        sockets.append(c.sock)
    received = [bytearray() for _ in sockets]
    started = time.monotonic()
    pipe.send(("ready", started))
    for k in range(1, steps + 1):
        read_until(sockets, received, started + k * step)
        piece = (whole[params_end:] if k == 1 else whole[1:]) + whole[:1]
        for s in sockets:
            with contextlib.suppress(OSError):
                if s is not None:
                    s.send(piece)
    read_until(sockets, received, time.monotonic() + 0.3)
    answered = sum(len(fc.take_answers(r)[0]) for r in received)
    for s in sockets:
        if s is not None:
            s.close()
    pipe.send({"answered": answered, "closed": sockets.count(None)})


def pipelines_and_reads_slowly(pipe, address, requests, chunk, every, receive_buffer):
    """One connection that pipelines requests (ids 1, 2, ...) and reads at
    most chunk bytes every every seconds until told to stop, then reads the
    rest at once."""
    c = fc.Connection(address, timeout=30, receive_buffer=receive_buffer)
    stream = b"".join(fc.request(1 + i, keep=True) for i in range(requests))
    sender = threading.Thread(target=send_ignoring_close, args=(c.sock, stream), daemon=True)
    sender.start()
    data = bytearray()
    pipe.send(("ready", time.monotonic()))
    while not told_to_stop(pipe, every):
        data += c.sock.recv(chunk)
    read_slowly = len(fc.take_answers(data)[0])
    answers = read_answers(c.sock, data, requests)
    c.close()
    pipe.send({"read slowly": read_slowly, "in order": in_order(answers), "answers": len(answers),
               "outputs": {out for _, out, _, _ in answers}})


def pipelines_a_burst(pipe, address, requests):
    """One connection that pipelines requests (ids 1, 2, ...) and reads
    every answer as fast as it can."""
    c = fc.Connection(address, timeout=30)
    stream = b"".join(fc.request(1 + i % 65535, keep=True) for i in range(requests))
    sender = threading.Thread(target=send_ignoring_close, args=(c.sock, stream), daemon=True)
    started = time.monotonic()
    sender.start()
    pipe.send(("ready", started))
    answers = read_answers(c.sock, bytearray(), requests)
    c.close()
    pipe.send({"seconds": time.monotonic() - started, "answers": len(answers),
               "in order": in_order(answers, 65535),
               "outputs": {out for _, out, _, _ in answers}})


def send_ignoring_close(sock, data):
    with contextlib.suppress(OSError):
        sock.sendall(data)


def read_answers(sock, data, count):
    """Reads sock until count whole answers are in (data holds those read
    so far) or the process ends the connection; returns the answers."""
    answers, at = fc.take_answers(data)
    del data[:at]
    while len(answers) < count:
        try:
            chunk = sock.recv(1 << 20)
        except OSError:
            break
        if not chunk:
            break
        data += chunk
        more, at = fc.take_answers(data)
        answers += more
        del data[:at]
    return answers


def in_order(answers, wrap=1 << 16):
    """True when the answers' request ids are 1, 2, ... in turn, each
    complete with app status 0."""
    return all(rid == 1 + k % wrap and (app, protocol) == (0, fc.REQUEST_COMPLETE)
               for k, (rid, _, app, protocol) in enumerate(answers))


def pipelines_and_never_reads(pipe, address, count, requests, receive_buffer):
    """count connections that each pipeline requests and read nothing,
    sending on whenever the process takes more, until told to stop. (A
    peer that reads nothing may never see the process close its end: the
    close waits behind the unsent answers.)"""
    stream = b"".join(fc.request(1, keep=True) for _ in range(requests))
    sockets, sent = [], []
    for _ in range(count):
        c = fc.connect_patiently(address, receive_buffer=receive_buffer)
        c.sock.setblocking(False)
        sockets.append(c.sock)
        sent.append(0)

    def push():
        for k, s in enumerate(sockets):
            if sent[k] < len(stream):
                with contextlib.suppress(OSError):
                    sent[k] += s.send(stream[sent[k]:])
    push()
    pipe.send(("ready", time.monotonic()))
    while not told_to_stop(pipe, 0.02):
        push()
    for s in sockets:
        s.close()
    pipe.send({"requests sent": sum(sent) // len(fc.request(1, keep=True))})


def posts_slowly(pipe, port, count, size, every):
    """count clients that each POST size bytes to the badge through a web
    server on port, one byte every every seconds, then read their answers:
    (status, body) each."""
    clients = []
    for _ in range(count):
        s = socket.create_connection(("127.0.0.1", port), timeout=30)
        s.sendall(b"POST /fcgi/badge HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
                  b"Content-Type: application/octet-stream\r\nContent-Length: %d\r\n\r\n" % size)
        clients.append(s)
    pipe.send(("ready", time.monotonic()))
    for _ in range(size):
        time.sleep(every)
        for s in clients:
            with contextlib.suppress(OSError):
                s.sendall(b"x")
    answers = []
    for s in clients:
        try:
            reply = http.client.HTTPResponse(s)
            reply.begin()
            answers.append((reply.status, reply.read()))
        except OSError as e:
            answers.append((repr(e), b""))
        s.close()
    pipe.send({"answers": answers})


# The well-behaved side, in this process.

def well_behaved(ask, until, busy=None):
    """ask() -> (right answer?, seconds), one after another, SPACING apart,
    until the monotonic time until or, with busy, until busy() is false:
    (their latencies, how many got a wrong answer or none)."""
    latencies, missed = [], 0
    while time.monotonic() < until and (busy is None or busy()):
        right, seconds = ask()
        latencies.append(seconds)
        missed += not right
        time.sleep(SPACING)
    return latencies, missed


def fastcgi_asker(address, expected, timeout):
    def ask():
        out, seconds = fc.timed_request(address, timeout=timeout)
        return out == expected, seconds
    return ask


def http_asker(port, gif, timeout):
    def ask():
        status, body, seconds = badge_server.timed_get(port, "/fcgi/badge", timeout)
        return (status, body) == (200, gif), seconds
    return ask


def check_prompt(attack, latencies, missed):
    slowest = max(latencies, default=0)
    fc.check(latencies and not missed and slowest < PROMPT,
             f"{attack}: every well-behaved request beside it answered within "
             f"{PROMPT * 1000:.0f} ms ({len(latencies)} asked, {missed} not answered, "
             f"slowest {slowest * 1000:.1f} ms)")


def connections_held(pid):
    """How many connections the process holds: its sockets but the listener."""
    sockets = 0
    for name in os.listdir(f"/proc/{pid}/fd"):
        with contextlib.suppress(OSError):
            sockets += os.readlink(f"/proc/{pid}/fd/{name}").startswith("socket:")
    return sockets - 1


def connections_fall_to(pid, count, deadline):
    """Waits until the process holds at most count connections, or the
    monotonic deadline; returns how many it holds."""
    while connections_held(pid) > count and time.monotonic() < deadline:
        time.sleep(0.02)
    return connections_held(pid)


def attacker_counts(address):
    """16, and the process's places less one where it has more."""
    places = fc.max_connections(address)
    return sorted({16, max(16, places - 1)})


def slow_params(program, expected):
    """Answers must not restart the time limit of connections that stay
    busy: each attacker ends its parameters just before the limit would
    close it, with the first byte of its next request."""
    step = LIMIT - 0.5
    steps = 4
    with fc.badge_process(program, env=ENV) as (process, path, _):
        for count in attacker_counts(path):
            with attacking(ends_params_before_the_limit, path, count, step,
                           steps) as (pipe, started):
                # From past the limit, counted from the accept, to the attack's end.
                time.sleep(max(0, started + LIMIT + 0.2 - time.monotonic()))
                ask = fastcgi_asker(path, expected, timeout=steps * step + 2)
                latencies, missed = well_behaved(ask, started + steps * step - 0.3)
                found = findings(pipe, stop=False)
            check_prompt(f"{count} connections ending their parameters just before the limit, "
                         f"{found['answered']} answered", latencies, missed)
        fc.check(process.poll() is None, "the process goes on")


def slow_reader(program, expected):
    """One connection that pipelines 2,000 requests and takes 64 KB of its
    answers every 0.2 s: the others are served meanwhile, and it gets every
    answer, in order, byte for byte. On a Unix socket, and over TCP with
    small buffers, where the socket takes part of an answer at a time."""
    for transport, tcp, buffers in (("on a Unix socket", False, None), ("over TCP", True, 4096)):
        with fc.badge_process(program, env=ENV, tcp=tcp, send_buffer=buffers) as (process,
                                                                                  address, _):
            with attacking(pipelines_and_reads_slowly, address, 2000, 65536, 0.2,
                           buffers) as (pipe, started):
                time.sleep(0.3)
                latencies, missed = well_behaved(fastcgi_asker(address, expected, timeout=6),
                                                 started + 3)
                found = findings(pipe)
            check_prompt(f"one connection pipelining 2,000 requests and reading slowly "
                         f"{transport} ({found['read slowly']} answers read slowly)",
                         latencies, missed)
            fc.check(found["answers"] == 2000 and found["in order"] and
                     found["outputs"] == {expected},
                     f"the slow reader {transport} gets all 2,000 answers in order, byte for byte "
                     f"({found['answers']} answers)")
            fc.check(process.poll() is None, f"the process goes on ({transport})")


def burst(program, expected, requests=100000):
    """One connection that pipelines 100,000 requests and reads every
    answer at once: the others get their turns meanwhile."""
    with fc.badge_process(program, env=ENV) as (process, path, _):
        with attacking(pipelines_a_burst, path, requests) as (pipe, started):
            latencies, missed = well_behaved(fastcgi_asker(path, expected, timeout=30),
                                             started + 60, busy=lambda: not pipe.poll())
            found = findings(pipe, stop=False)
        check_prompt(f"one connection pipelining {requests:,} requests, read at once "
                     f"(all answered in {found['seconds']:.2f} s)", latencies, missed)
        fc.check(found["answers"] == requests and found["in order"] and
                 found["outputs"] == {expected},
                 f"the burst gets all {requests:,} answers in order, byte for byte "
                 f"({found['answers']:,} answers)")
        fc.check(process.poll() is None, "the process goes on")


def non_readers(program, expected):
    """Connections that pipeline and read nothing: the process's writes to
    them never hold the others, and each is closed once it has taken no
    output for the time limit. On a Unix socket, and on TCP with small
    buffers (a blocked write inside an answer)."""
    for transport, tcp, buffers in (("on a Unix socket", False, None), ("over TCP", True, 4096)):
        with fc.badge_process(program, env=ENV, tcp=tcp, send_buffer=buffers) as (process,
                                                                                  address, _):
            for count in attacker_counts(address):
                connections_fall_to(process.pid, 0, time.monotonic() + 5)
                with attacking(pipelines_and_never_reads, address, count, 300,
                               buffers) as (pipe, started):
                    time.sleep(0.3)
                    latencies, missed = well_behaved(fastcgi_asker(address, expected, LIMIT * 3),
                                                     started + LIMIT - 0.3)
                    # What the process still holds before the limit, and when it let go.
                    held, held_at = connections_held(process.pid), time.monotonic() - started
                    left = connections_fall_to(process.pid, 0, started + LIMIT + 2)
                    released = time.monotonic() - started
                    findings(pipe)
                check_prompt(f"{count} connections pipelining and never reading {transport}",
                             latencies, missed)
                fc.check(held == count and left == 0,
                         f"the process holds the {count} non-readers {transport} until the time "
                         f"limit and then closes them ({held} held at {held_at:.2f} s, "
                         f"{left} left at {released:.2f} s)")
            fc.check(process.poll() is None, f"the process goes on ({transport})")


def apache_slow_posts(program, expected, count=17):
    """17 clients POST bodies one byte every 0.4 s through Apache's
    mod_proxy_fcgi, which forwards each byte as it comes, in a record of
    its own: a GET meanwhile is answered at once, and every POST gets its
    badge."""
    gif = expected[len(HEADER):]
    with badge_server.fastcgi_behind(badge_server.apache_fastcgi, program, ENV,
                                     LIMIT * 3) as (process, _, port, _):
        ask = http_asker(port, gif, timeout=LIMIT * 3)
        fc.check(ask()[0], "Apache mod_proxy_fcgi answers the badge")
        size, every = 10, 0.4
        with attacking(posts_slowly, port, count, size, every) as (pipe, started):
            time.sleep(0.5)
            latencies, missed = well_behaved(ask, started + size * every - 0.5)
            answers = findings(pipe, stop=False, seconds=size * every + 30)["answers"]
        check_prompt(f"{count} slow POSTs through Apache", latencies, missed)
        fc.check(answers == [(200, gif)] * count,
                 f"each slow POST gets its badge "
                 f"({sum(a == (200, gif) for a in answers)} of {count}; "
                 f"others: {sorted({str(s) for s, _ in answers if s != 200})})")
        fc.check(process.poll() is None, "the process goes on")


def nginx_kept_pool(program, expected, seconds=5):
    """nginx with the guide's kept pool (fastcgi_keep_conn, keepalive 8 in
    each of 4 workers) before one process, 40 concurrent clients for 5 s:
    nginx logs no error, every request is answered, and one made directly
    to the process meanwhile is answered at once. The process's time limit
    is its default here, as the guide sets it."""
    with badge_server.fastcgi_behind(badge_server.nginx_fastcgi, program,
                                     timeout=5) as (process, address, port, root):
        ask = http_asker(port, expected[len(HEADER):], timeout=5)
        fc.check(ask()[0], "nginx answers the badge")
        load = subprocess.Popen(["wrk", "-t", "4", "-c", "40", "-d", f"{seconds}s",
                                 f"http://127.0.0.1:{port}/fcgi/badge"],
                                stdout=subprocess.PIPE, text=True)
        time.sleep(0.5)
        latencies, missed = well_behaved(fastcgi_asker(address, expected, timeout=5),
                                         time.monotonic() + seconds - 1)
        report = load.communicate(timeout=seconds + 30)[0]
        check_prompt("nginx's kept pool under 40 concurrent clients", latencies, missed)
        errors = [line for line in report.splitlines()
                  if "Socket errors" in line or "Non-2xx" in line]
        rate = [line for line in report.splitlines() if line.startswith("Requests/sec")]
        fc.check(load.returncode == 0 and rate and not errors,
                 f"wrk: every request answered ({rate}; {errors})")
        with open(f"{root}/error.log", errors="replace") as f:
            log = f.read().splitlines()
        fc.check(not log, f"nginx's error log has no line ({len(log)} lines: {log[:3]})")
        fc.check(process.poll() is None, "the process goes on")


def main(program, only=()):
    cases = (slow_params, slow_reader, burst, non_readers, apache_slow_posts, nginx_kept_pool)
    return fc.run_cases(cases, program, fc.cgi_answer(program), only)


if __name__ == "__main__":
    # Further arguments name the cases to run (all by default).
    sys.exit(main(os.path.abspath(sys.argv[1]), sys.argv[2:]))
