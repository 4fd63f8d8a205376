"""No client holds the native badge's FastCGI process: it holds several
connections and reads whichever has bytes, so that kept idle connections,
stalled ones, a slowly streamed body or a peer that reads nothing never
hold up a request on another connection. Busy connections and writes that
make no progress end after the time limit (set short here through
BADGE_FASTCGI_TIME_LIMIT), SIGTERM ends the process within that time even
while a write is blocked, and an answer under way is finished for a peer
that reads it. A web server that hangs up before its answer, and a slow
reader behind a small send buffer, change nothing for the next request."""
import os
import signal
import socket
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import fastcgi_client as fc  # noqa: E402

LIMIT = 3  # seconds: the process's time limit in these tests
PLACES = 256  # connections one process holds
ENV = {"BADGE_FASTCGI_TIME_LIMIT": str(LIMIT)}
# An answer that waited for a blocker to be closed comes after the limit;
# one that did not wait comes well before it.
PROMPT = LIMIT - 1


def closed_by_process(c, within):
    """Seconds until the process closed c (reads return nothing or reset),
    or None when it stayed open for within seconds."""
    start = time.monotonic()
    c.sock.settimeout(0.2)
    while time.monotonic() - start < within:
        try:
            if c.sock.recv(65536) == b"":
                return time.monotonic() - start
        except socket.timeout:
            continue
        except ConnectionResetError:
            return time.monotonic() - start
    return None


def kept_idle_connections(program, expected):
    with fc.badge_process(program, env=ENV) as (process, path, _):
        # Every place taken in connection order, then each connection
        # answered once and kept idle, the last one first: the one idle
        # longest holds the last place, and many go idle within the same
        # millisecond.
        kept = [fc.connect_patiently(path, timeout=PROMPT) for _ in range(PLACES)]
        answered = 0
        for c in reversed(kept):
            c.sock.settimeout(PROMPT)
            try:
                c.send(fc.request(1, keep=True))
                answered += c.answer()[0] == expected
            except (OSError, AssertionError):
                break
        fc.check(answered == PLACES, f"{PLACES} kept connections, each answered ({answered})")
        out, seconds = fc.timed_request(path, timeout=PROMPT)
        fc.check(out == expected and seconds < PROMPT,
                 f"with every place kept idle a new connection is answered at once ({seconds:.2f} s)")
        fc.check(closed_by_process(kept[-1], 1) is not None,
                 "the connection kept idle longest gave its place to the new one")
        still = [k for k in range(PLACES - 16, PLACES - 1) if closed_by_process(kept[k], 0.01) is None]
        fc.check(len(still) == 15, f"and only that one: the 15 idle next longest are open ({still})")
        time.sleep(LIMIT + 0.5)
        # Idle past the limit, then busy: the limit runs from the first byte.
        c = kept[0]
        whole = fc.request(2, keep=True)
        c.send(whole[:20])
        time.sleep(LIMIT / 2)
        c.send(whole[20:])
        fc.check(c.answer()[0] == expected,
                 "a connection idle past the time limit, then sent a request in two pieces "
                 f"{LIMIT / 2} s apart, is answered")
        for c in kept:
            c.close()


def every_place_busy(program, expected):
    """Every place inside a request: a new connection cuts none of them and
    waits in the listener's queue (it is neither taken nor closed) until a
    place is free."""
    # A long limit: the busy connections must not run out of it here.
    with fc.badge_process(program, env={"BADGE_FASTCGI_TIME_LIMIT": "60"}) as (process, path, _):
        busy = []
        for _ in range(PLACES):
            c = fc.connect_patiently(path, timeout=PROMPT)
            whole = fc.request(1, keep=True)
            c.send(whole[:30])
            busy.append((c, whole))
        time.sleep(0.3)
        late = fc.connect_patiently(path, timeout=PROMPT)
        late.send(fc.request(1))
        fc.check(closed_by_process(late, 0.5) is None,
                 f"with all {PLACES} places busy a new connection is not taken and closed")
        answered = 0
        for c, whole in busy:
            c.send(whole[30:])
            try:
                answered += c.answer()[0] == expected
            except (OSError, AssertionError):
                pass
        fc.check(answered == PLACES,
                 f"none of the busy connections was cut for it: {answered} of {PLACES} answered")
        late.sock.settimeout(PROMPT)
        try:
            out = late.answer()[0]
        except (OSError, AssertionError):
            out = None
        fc.check(out == expected, "and once places are idle again the waiting connection is answered")
        late.close()
        for c, _ in busy:
            c.close()


def answers_restart_the_limit(program, expected):
    """The time limit of a busy connection starts anew with an answer that
    leaves no record begun, and not with one after which a record is begun."""
    step = LIMIT / 3
    with fc.badge_process(program, env=ENV) as (process, path, _):
        # Never idle: each send ends one request and holds the whole
        # FCGI_BEGIN_REQUEST of the next.
        c = fc.Connection(path, timeout=PROMPT)
        begin = len(fc.record(fc.BEGIN_REQUEST, 1, bytes(8)))
        c.send(fc.request(1, keep=True)[:begin])
        answers = 0
        start = time.monotonic()
        for n in range(1, 9):
            time.sleep(step)
            try:
                c.send(fc.request(n, keep=True)[begin:] + fc.request(n + 1, keep=True)[:begin])
                answers += c.answer()[0] == expected
            except (OSError, AssertionError):
                break
        fc.check(answers == 8, f"a connection answered every {step:.1f} s, never idle, is served "
                               f"past its limit ({answers} of 8 answers, "
                               f"{time.monotonic() - start:.1f} s)")
        c.close()

        # The answer comes a little before the limit, with one byte of the
        # next request: the limit keeps running from when it went busy.
        c = fc.Connection(path, timeout=LIMIT * 3)
        whole = fc.request(1, keep=True)
        params_end = whole.index(fc.record(fc.PARAMS, 1))
        start = time.monotonic()
        c.send(whole[:params_end])
        time.sleep(LIMIT - 1)
        c.send(whole[params_end:] + fc.request(2, keep=True)[:1])
        try:
            out = c.answer()[0]
        except (OSError, AssertionError):
            out = None
        fc.check(out == expected, "its answer, just before the limit")
        closed = closed_by_process(c, LIMIT * 2)
        after = time.monotonic() - start
        fc.check(closed is not None and after < LIMIT + 0.7,
                 f"a connection inside a record after its answer is closed one limit after it "
                 f"went busy ({after:.2f} s)")
        c.close()


def closing_request_with_its_body(program, expected):
    """A request without FCGI_KEEP_CONN whose body ended before its
    parameters: its connection ends with its answer."""
    with fc.badge_process(program, env=ENV) as (process, path, _):
        c = fc.Connection(path, timeout=PROMPT)
        whole = fc.request(1)
        begin = len(fc.record(fc.BEGIN_REQUEST, 1, bytes(8)))
        stdin_end = fc.record(fc.STDIN, 1)
        assert whole.endswith(stdin_end)
        c.send(whole[:begin] + stdin_end + whole[begin:-len(stdin_end)])
        try:
            out = c.answer()[0]
        except (OSError, AssertionError):
            out = None
        fc.check(out == expected, "a closing request whose body came first is answered")
        fc.check(closed_by_process(c, 1) is not None, "and its connection is closed after the answer")
        c.close()


def pipelined_with_a_record_begun(program, expected):
    """Requests sent at once with the beginning of one more: each whole one
    is answered, whatever the peer does with the rest."""
    with fc.badge_process(program, env=ENV) as (process, path, _):
        c = fc.Connection(path, timeout=PROMPT)
        c.send(b"".join(fc.request(i, keep=True) for i in (1, 2, 3)) + fc.request(4, keep=True)[:5])
        answers = []
        try:
            for _ in range(3):
                answers.append(c.answer()[0])
        except (OSError, AssertionError):
            pass
        fc.check(answers == [expected] * 3,
                 f"three whole requests and a record begun: three answers at once ({len(answers)})")
        c.close()


def stalled_peers(program, expected):
    with fc.badge_process(program, env=ENV) as (process, path, _):
        start = time.monotonic()
        nothing = fc.Connection(path)
        half_record = fc.Connection(path)
        half_record.send(fc.request(1)[:5])
        inside_request = fc.Connection(path)
        inside_request.send(fc.request(1)[:30])
        time.sleep(0.2)
        out, seconds = fc.timed_request(path, timeout=PROMPT)
        fc.check(out == expected and seconds < PROMPT,
                 f"a request beside three stalled connections is answered at once ({seconds:.2f} s)")
        for name, c in (("sends nothing", nothing), ("stops inside a record", half_record),
                        ("stops inside a request", inside_request)):
            closed = closed_by_process(c, LIMIT + 3)
            after = time.monotonic() - start
            fc.check(closed is not None and LIMIT - 0.5 <= after <= LIMIT + 3,
                     f"a peer that {name} is closed after the time limit ({after:.2f} s)")
            c.close()
        fc.check(process.poll() is None, "the process goes on")


def slow_body(program, expected):
    with fc.badge_process(program, env=ENV) as (process, path, _):
        c = fc.Connection(path, timeout=PROMPT)
        whole = fc.request(1, keep=True, body=b"b" * 10)
        body_at = whole.index(fc.record(fc.PARAMS, 1)) + 8
        c.send(whole[:body_at])
        start = time.monotonic()
        try:
            out = c.answer()[0]
        except (OSError, AssertionError):
            out = None
        fc.check(out == expected, f"the answer comes at the end of PARAMS, before the body "
                                  f"({time.monotonic() - start:.2f} s)")
        # The body then trickles in while another connection is served.
        rest = whole[body_at:]
        c.send(rest[:10])
        other, seconds = fc.timed_request(path, timeout=PROMPT)
        fc.check(other == expected and seconds < PROMPT,
                 f"a request beside a trickled body is answered at once ({seconds:.2f} s)")
        for at in range(10, len(rest), 3):
            c.send(rest[at:at + 3])
            time.sleep(0.02)
        c.send(fc.request(2, keep=True))
        fc.check(c.answer()[0] == expected, "after its body, the kept connection's next request")
        c.close()


def reads_nothing(program, expected, many=300):
    """A connection that sends many requests at once and reads no answer:
    its write blocks once the socket's buffers are full."""
    with fc.badge_process(program, env=ENV) as (process, path, _):
        c = fc.Connection(path)
        start = time.monotonic()
        c.send(b"".join(fc.request(1, keep=True) for _ in range(many)))
        time.sleep(0.3)
        out, seconds = fc.timed_request(path, timeout=LIMIT * 3)
        fc.check(out == expected and seconds < PROMPT,
                 f"beside a connection that reads nothing, the next request is answered at once "
                 f"({seconds:.2f} s)")
        # Reading would make room, which is progress: the peer reads only
        # once the limit is past, and must then find the end of what was
        # sent before all its answers.
        time.sleep(max(0, start + LIMIT + 1 - time.monotonic()))
        answers = 0
        try:
            while c.answer():
                answers += 1
        except (OSError, AssertionError):
            pass
        fc.check(0 < answers < many,
                 f"and the connection that read nothing is closed after the limit, between "
                 f"answers ({answers} of {many} answers sent)")
        c.close()

    with fc.badge_process(program, env=ENV) as (process, path, _):
        c = fc.Connection(path)
        c.send(b"".join(fc.request(1, keep=True) for _ in range(many)))
        time.sleep(0.3)
        start = time.monotonic()
        process.send_signal(signal.SIGTERM)
        status = fc.wait_exit(process, LIMIT + 3)
        seconds = time.monotonic() - start
        fc.check(status == 0 and seconds <= LIMIT + 2,
                 f"SIGTERM while a write is blocked: exit status 0 within the limit ({seconds:.2f} s)")
        c.close()

    # Over TCP with small buffers the blocked write is inside an answer (a
    # Unix socket takes a badge-sized write whole or not at all).
    with fc.badge_process(program, env=ENV, tcp=True, send_buffer=4096) as (process, address, _):
        c = fc.Connection(address, timeout=LIMIT, receive_buffer=4096)
        c.send(b"".join(fc.request(1, keep=True) for _ in range(many)))
        time.sleep(0.3)
        process.send_signal(signal.SIGTERM)
        time.sleep(0.2)
        answers = []
        try:
            while True:
                answers.append(c.answer())
        except (OSError, AssertionError):
            pass  # the end of the connection, or of its records
        fc.check(len(answers) >= 1 and all(a[0] == expected and a[2] == 0 for a in answers) and
                 c.pending == b"",
                 f"SIGTERM during an answer: the peer that reads gets it whole "
                 f"({len(answers)} whole answers, {len(c.pending)} bytes of a cut record)")
        fc.check(fc.wait_exit(process) == 0, "and the process then ends with status 0")
        c.close()


def peers_that_hang_up(program, expected):
    with fc.badge_process(program, env=ENV) as (process, path, _):
        for _ in range(50):
            c = fc.Connection(path)
            c.send(fc.request(1))
            c.close()
        out, _ = fc.timed_request(path, timeout=LIMIT * 3)
        fc.check(out == expected and process.poll() is None,
                 "50 peers that hang up right after their request: the process still answers")


def read_slowly(program, expected, count, chunk, every):
    """count pipelined requests over TCP behind small buffers, their answers
    read chunk bytes every so many seconds: (the answers read back, seconds
    the reading took)."""
    with fc.badge_process(program, env=ENV, tcp=True, send_buffer=4096) as (process, address, _):
        c = fc.Connection(address, receive_buffer=4096)
        c.send(b"".join(fc.request(i, keep=True) for i in range(1, count + 1)))
        # One answer: its STDOUT record padded to 8 bytes, the empty one, END_REQUEST.
        answer_size = 8 + len(expected) + (8 - len(expected) % 8) % 8 + 8 + 16
        start = time.monotonic()
        data = b""
        c.sock.settimeout(LIMIT)
        while len(data) < count * answer_size:
            time.sleep(every)
            try:
                got = c.sock.recv(chunk)
            except socket.timeout:
                break
            if not got:
                break
            data += got
        seconds = time.monotonic() - start
        c.pending = data
        answers = []
        try:
            for _ in range(count):
                answers.append(c.answer())
        except (OSError, AssertionError):
            pass
        c.close()
        return answers, seconds


def slow_reader(program, expected):
    answers, _ = read_slowly(program, expected, 30, 700, 0.003)
    fc.check(len(answers) == 30 and all(a[0] == expected for a in answers),
             f"a slow reader behind a small send buffer: 30 answers byte for byte "
             f"({len(answers)} read back)")


def slowly_reading_server(program, expected, count=8):
    """A peer that reads its answers slowly, a little at a time: each write
    that makes progress starts the limit anew, so that answers that take
    longer than the limit to go out still go out whole."""
    answers, seconds = read_slowly(program, expected, count, 1500, 0.4)
    fc.check(len(answers) == count and all(a[0] == expected for a in answers) and
             seconds > LIMIT + 0.5,
             f"a peer reading 1500 bytes every 0.4 s gets {count} answers whole over "
             f"{seconds:.1f} s, longer than the limit ({len(answers)} read back)")


# accept and accept4 by machine, for /proc/PID/syscall.
ACCEPT_CALLS = {"x86_64": (43, 288), "aarch64": (202, 242)}.get(os.uname().machine, ())


def in_accept(pid):
    """True when the process sits in accept (per /proc/PID/syscall)."""
    try:
        with open(f"/proc/{pid}/syscall") as f:
            call = f.read().split()[0]
    except (OSError, IndexError):
        return False
    return call.isdigit() and int(call) in ACCEPT_CALLS


def processes_sharing_a_listener(program, expected, processes=4, kept_count=12, rounds=40):
    """Several processes on one listening socket, as spawn-fcgi or
    lighttpd's max-procs start them: each wakes when a connection comes, and
    those that lose it to another must go back to their own connections
    rather than wait in accept for the next one."""
    work = tempfile.mkdtemp(prefix="badge-fastcgi-pool-")
    path = os.path.join(work, "badge.sock")
    listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    listener.bind(path)
    listener.listen(64)
    pool = [subprocess.Popen([program], stdin=listener.fileno(), stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL, env={**fc.absent_clamd_conf(work), **ENV},
                             cwd=work)
            for _ in range(processes)]
    kept = []
    try:
        for _ in range(kept_count):
            out, _, c = fc.timed_request(path, keep=True, timeout=PROMPT)
            kept.append(c)
            if out != expected:
                break
        fc.check(len(kept) == kept_count and out == expected,
                 f"{processes} processes on one listener: {kept_count} kept connections answered")
        late = []
        for round in range(rounds):
            out, _ = fc.timed_request(path, timeout=PROMPT)
            if out != expected:
                late.append(f"round {round}: the new connection")
            # One that lost the connection and waits in accept stays there
            # (a process that wins it passes through accept at once).
            time.sleep(0.05)
            waiting = [p.pid for p in pool if in_accept(p.pid)]
            if waiting:
                late.append(f"round {round}: waiting in accept: {waiting}")
            for k, c in enumerate(kept):
                c.sock.settimeout(PROMPT)
                try:
                    c.send(fc.request(2, keep=True))
                    ok = c.answer()[0] == expected
                except (OSError, AssertionError):
                    ok = False
                if not ok:
                    late.append(f"round {round}: kept connection {k}")
                    break
            if late:
                break
        fc.check(not late, "after each new connection no process waits in accept, and every kept "
                           f"connection is answered at once ({late or 'all answered'})")
    finally:
        for c in kept:
            c.close()
        for p in pool:
            p.kill()
            p.wait(timeout=10)
        listener.close()
        os.unlink(path)
        os.rmdir(work)


def main(program, only=()):
    return fc.run_cases((kept_idle_connections, every_place_busy, answers_restart_the_limit,
                         closing_request_with_its_body, pipelined_with_a_record_begun,
                         stalled_peers, slow_body, reads_nothing, peers_that_hang_up, slow_reader,
                         slowly_reading_server, processes_sharing_a_listener),
                        program, fc.cgi_answer(program), only)


if __name__ == "__main__":
    # Further arguments name the cases to run (all by default).
    sys.exit(main(os.path.abspath(sys.argv[1]), sys.argv[2:]))
