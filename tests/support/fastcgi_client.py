"""A small FastCGI client and launcher for the tests, written from the
FastCGI protocol: it starts the badge as a web server would (a
listening Unix socket as its standard input), speaks records to it, and
reads its answers back record by record."""
import contextlib
import os
import socket
import struct
import subprocess
import tempfile
import time

failures = []


def check(condition, what):
    """Prints one check's outcome; a failed one is kept in failures."""
    print(f"{'ok' if condition else 'FAILED'}: {what}", flush=True)
    if not condition:
        failures.append(what)


def absent_clamd_conf(work):
    """BADGE_CLAMD_CONF naming a clamd.conf that does not exist in work, so
    that a host's own ClamAV never changes what the badge answers."""
    return {"BADGE_CLAMD_CONF": os.path.join(work, "absent-clamd.conf")}


def cgi_answer(program):
    """What the program answers as a CGI program (header and badge)."""
    with tempfile.TemporaryDirectory(prefix="badge-cgi-") as work:
        result = subprocess.run([program], env=absent_clamd_conf(work), stdin=subprocess.DEVNULL,
                                capture_output=True, timeout=30)
    assert result.returncode == 0 and not result.stderr, result
    return result.stdout


def run_cases(cases, program, expected, only=()):
    """Runs each case(program, expected), or those named in only; a case
    that raises fails as a whole. The exit status: 1 when any check failed."""
    for case in cases:
        if only and case.__name__ not in only:
            continue
        try:
            case(program, expected)
        except (OSError, AssertionError) as e:
            check(False, f"{case.__name__}: {e!r}")
    print(f"{len(failures)} failed" if failures else "all checks passed")
    return 1 if failures else 0


BEGIN_REQUEST, ABORT_REQUEST, END_REQUEST, PARAMS, STDIN, STDOUT, STDERR, DATA = range(1, 9)
GET_VALUES, GET_VALUES_RESULT, UNKNOWN_TYPE = 9, 10, 11
RESPONDER, AUTHORIZER, FILTER = 1, 2, 3
KEEP_CONN = 1
REQUEST_COMPLETE, CANT_MPX_CONN, OVERLOADED, UNKNOWN_ROLE = range(4)


def record(kind, request_id, content=b"", padding=0, version=1):
    return struct.pack(">BBHHBB", version, kind, request_id, len(content), padding, 0) + \
        content + b"\0" * padding


def pair(name, value=b""):
    def length(n):
        return bytes([n]) if n < 128 else struct.pack(">I", n | 0x80000000)
    return length(len(name)) + length(len(value)) + name + value


def parse_pairs(data):
    pairs, at = [], 0

    def length():
        nonlocal at
        if data[at] < 128:
            at += 1
            return data[at - 1]
        at += 4
        return struct.unpack(">I", data[at - 4:at])[0] & 0x7FFFFFFF
    while at < len(data):
        n, v = length(), length()
        pairs.append((data[at:at + n], data[at + n:at + n + v]))
        at += n + v
    return pairs


CGI_PARAMS = {b"GATEWAY_INTERFACE": b"CGI/1.1", b"REQUEST_METHOD": b"GET",
              b"SCRIPT_NAME": b"/badge", b"QUERY_STRING": b"", b"SERVER_PROTOCOL": b"HTTP/1.1",
              b"REMOTE_ADDR": b"127.0.0.1"}


def request(request_id, keep=False, params=None, body=b""):
    """The records of one responder request."""
    params = CGI_PARAMS if params is None else params
    data = record(BEGIN_REQUEST, request_id, struct.pack(">HB5x", RESPONDER, KEEP_CONN if keep else 0))
    encoded = b"".join(pair(k, v) for k, v in params.items())
    for at in range(0, len(encoded), 65535):
        data += record(PARAMS, request_id, encoded[at:at + 65535])
    data += record(PARAMS, request_id)
    for at in range(0, len(body), 65535):
        data += record(STDIN, request_id, body[at:at + 65535])
    return data + record(STDIN, request_id)


class Connection:
    """A connection to path, a Unix socket, or to a (host, port) pair."""
    def __init__(self, path, timeout=30, receive_buffer=None):
        family = socket.AF_UNIX if isinstance(path, str) else socket.AF_INET
        self.sock = socket.socket(family, socket.SOCK_STREAM)
        if receive_buffer:
            self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)
        self.sock.settimeout(timeout)
        self.sock.connect(path)
        self.pending = b""

    def send(self, data):
        self.sock.sendall(data)

    def read_record(self):
        """(type, request id, content), or None at the end of the connection."""
        while True:
            if len(self.pending) >= 8:
                version, kind, rid, length, padding, _ = struct.unpack(">BBHHBB", self.pending[:8])
                whole = 8 + length + padding
                if len(self.pending) >= whole:
                    assert version == 1, version
                    assert (length + padding) % 8 == 0, (length, padding)
                    content = self.pending[8:8 + length]
                    self.pending = self.pending[whole:]
                    return kind, rid, content
            chunk = self.sock.recv(65536)
            if not chunk:
                assert not self.pending, f"connection ended inside a record: {self.pending[:16]!r}"
                return None
            self.pending += chunk

    def answer(self):
        """Reads one request's answer: (stdout, stderr, app status, protocol
        status, the other records seen on the way)."""
        out, err, others = b"", b"", []
        while True:
            got = self.read_record()
            if got is None:
                raise AssertionError("the connection ended before END_REQUEST")
            kind, rid, content = got
            if kind == STDOUT:
                assert len(content) <= 65535
                out += content
            elif kind == STDERR:
                err += content
            elif kind == END_REQUEST:
                app, protocol = struct.unpack(">IB3x", content)
                return out, err, app, protocol, others
            else:
                others.append(got)

    def closed(self):
        """True when the application closes the connection (nothing more to read)."""
        return self.read_record() is None

    def close(self):
        self.sock.close()


@contextlib.contextmanager
def badge_process(program, cwd=None, env=None, tcp=False, send_buffer=None):
    """Starts program as lighttpd's bin-path or spawn-fcgi would: a listening
    socket as its standard input (a Unix one, or with tcp one on 127.0.0.1,
    whose send buffer size the accepted connections take), nothing else
    open, the environment env (by default only a BADGE_CLAMD_CONF that names
    no file, see absent_clamd_conf). Yields (process, address, listening
    socket); ends the process after."""
    work = tempfile.mkdtemp(prefix="badge-fastcgi-")
    path = os.path.join(work, "badge.sock")
    if tcp:
        listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        if send_buffer:
            listener.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, send_buffer)
        listener.bind(("127.0.0.1", 0))
        address = listener.getsockname()
    else:
        listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        listener.bind(path)
        address = path
    listener.listen(64)
    process = subprocess.Popen([program], stdin=listener.fileno(), stdout=subprocess.DEVNULL,
                               stderr=subprocess.PIPE, env={**absent_clamd_conf(work), **(env or {})},
                               cwd=cwd or work)
    try:
        yield process, address, listener
    finally:
        if process.poll() is None:
            process.kill()
        process.wait(timeout=10)
        listener.close()
        with contextlib.suppress(OSError):
            os.unlink(path)
        os.rmdir(work)


def wait_exit(process, seconds=10):
    deadline = time.monotonic() + seconds
    while process.poll() is None and time.monotonic() < deadline:
        time.sleep(0.01)
    return process.poll()


def connect_patiently(address, timeout=30, receive_buffer=None, seconds=10):
    """A Connection to address; while the listener's queue is full (the
    process has not taken the ones before yet, and a Unix socket's connect
    then fails at once), connect is tried again for up to seconds."""
    deadline = time.monotonic() + seconds
    while True:
        try:
            return Connection(address, timeout=timeout, receive_buffer=receive_buffer)
        except BlockingIOError:
            if time.monotonic() > deadline:
                raise
            time.sleep(0.001)


def timed_request(address, keep=False, timeout=30):
    """(stdout, seconds) of one request on a new connection, timed from the
    connect to its END_REQUEST; (None, seconds) when it got no answer. The
    connection is returned too when kept."""
    start = time.monotonic()
    c = Connection(address, timeout=timeout)
    try:
        c.send(request(1, keep=keep))
        out = c.answer()[0]
    except (OSError, AssertionError):
        out = None
    seconds = time.monotonic() - start
    if keep:
        return out, seconds, c
    c.close()
    return out, seconds


def max_connections(address):
    """FCGI_MAX_CONNS as the application answers GET_VALUES on a new connection."""
    c = Connection(address, timeout=10)
    try:
        c.send(record(GET_VALUES, 0, pair(b"FCGI_MAX_CONNS")))
        kind, _, content = c.read_record()
        assert kind == GET_VALUES_RESULT, kind
        return int(dict(parse_pairs(content))[b"FCGI_MAX_CONNS"])
    finally:
        c.close()


def take_answers(data, at=0):
    """The whole answers in data (a bytes-like buffer of records) from
    offset at: a list of (request id, stdout, app status, protocol status),
    and the offset after the last whole answer. Reads by offset, without
    copying the rest, so that a client reading megabytes of pipelined
    answers keeps up; a record that belongs to no answer, or an answer with
    STDERR, raises AssertionError."""
    answers = []
    stdout = []
    start = at
    while len(data) - at >= 8:
        version, kind, rid, length, padding, _ = struct.unpack_from(">BBHHBB", data, at)
        end = at + 8 + length + padding
        if end > len(data):
            break
        assert version == 1 and (length + padding) % 8 == 0, (version, length, padding)
        if kind == STDOUT:
            stdout.append(bytes(data[at + 8:at + 8 + length]))
        elif kind == END_REQUEST:
            app, protocol = struct.unpack_from(">IB", data, at + 8)
            answers.append((rid, b"".join(stdout), app, protocol))
            stdout = []
            start = end
        else:
            raise AssertionError(f"record type {kind} in an answer")
        at = end
    return answers, start
