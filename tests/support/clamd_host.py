"""A private ClamAV daemon for the tests: Debian's clamd started and stopped
by the test on its own socket, configuration and database folder in a
temporary directory, never the system's daemon, socket or
/etc/clamav/clamd.conf. The database is built here with sigtool (no
database can be downloaded), with its build time chosen by the test, so
that its age is exact; and a stand-in peer answers PONG on a socket but
names no database in VERSION, which clamd itself never does.

    with clamd_host.running_clamd(built_at=clamd_host.days_ago(46)) as host:
        environment = {"BADGE_CLAMD_CONF": host.config}
        ...

A host is a plain record (`ClamdHost`): its folder, the clamd.conf the
badge is to read, the socket (a path, or (address, port) for TCP), the
database folder and file, the database's build time in seconds since
1970 (None when there is none) and, for a real daemon, its process.
"""
import calendar
import contextlib
import dataclasses
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time

CLAMD = "/usr/sbin/clamd"
SIGTOOL = "/usr/bin/sigtool"
FAKETIME = "/usr/bin/faketime"
START_SECONDS = 120  # loading one signature takes well under a second; a loaded CI machine more
DAY = 86400
VERSION = 27400  # the database version the hosts are built with unless a test names another


@dataclasses.dataclass
class ClamdHost:
    root: str
    config: str
    socket: object  # the LocalSocket path, or (TCPAddr, TCPSocket)
    database_dir: str
    database: str = None  # the database file, None when the folder holds none
    built_at: int = None  # the database header's build time (seconds since 1970, UTC)
    version: int = None
    process: subprocess.Popen = None
    log: str = None


def require_packages():
    """Stops the test with the packages to install when one is missing."""
    missing = [f"{path} (Debian package {package})"
               for path, package in ((CLAMD, "clamav-daemon"), (SIGTOOL, "clamav"),
                                     (FAKETIME, "faketime"))
               if not os.access(path, os.X_OK)]
    if missing:
        raise SystemExit("not installed: " + ", ".join(missing))


def days_ago(days, hours=0, seconds=0, now=None):
    """A build time that many days, hours and seconds before now, whole seconds."""
    now = int(time.time()) if now is None else now
    return now - days * DAY - hours * 3600 - seconds


def build_database(folder, built_at, version=VERSION, name="daily.cud"):
    """Builds an unsigned ClamAV database named name in folder whose header
    records built_at as its build time: one MD5 signature of a small file
    (sigtool --md5), a COPYING file beside it, then sigtool --build under
    faketime frozen at that second. Returns the database's path. The work
    happens in a folder of its own, so that sigtool reads no installed
    database (--datadir) and leaves its side files there."""
    require_packages()
    work = tempfile.mkdtemp(prefix="badge-sigtool-")
    try:
        sample = os.path.join(work, "sample.txt")
        with open(sample, "w") as f:
            f.write(f"badge test sample {version}\n")
        base = os.path.splitext(name)[0]
        with open(os.path.join(work, base + ".hdb"), "wb") as f:
            subprocess.run([SIGTOOL, "--md5", sample], stdout=f, check=True, timeout=60)
        with open(os.path.join(work, "COPYING"), "w") as f:
            f.write("Test signatures of the badge's test suite, free to copy.\n")
        os.makedirs(os.path.join(work, "datadir"))
        moment = time.strftime("%Y-%m-%d %H:%M:%S", time.gmtime(built_at))
        environment = dict(os.environ, TZ="UTC")
        result = subprocess.run(
            [FAKETIME, "-f", moment, SIGTOOL, f"--build={name}", "--unsigned",
             f"--cvd-version={version}", f"--datadir={work}/datadir"],
            cwd=work, env=environment, input=b"badge tests\n",  # the builder's name
            capture_output=True, timeout=120)
        built = os.path.join(work, name)
        if result.returncode != 0 or not os.path.exists(built):
            raise SystemExit(f"sigtool --build failed ({result.returncode}): "
                             f"{(result.stdout + result.stderr).decode(errors='replace')}")
        if header_build_time(built) != built_at:
            raise SystemExit(f"sigtool wrote build time {header_build_time(built)}, "
                             f"asked for {built_at} (faketime not in effect?)")
        os.makedirs(folder, exist_ok=True)
        target = os.path.join(folder, name)
        shutil.move(built, target)
        return target
    finally:
        shutil.rmtree(work, ignore_errors=True)


def header_fields(path):
    """The fields of a database's 512-byte "ClamAV-VDB:" header."""
    with open(path, "rb") as f:
        head = f.read(512)
    return head.rstrip(b" \0").decode("ascii").split(":")


def header_build_time(path):
    """The build time, the header's last field."""
    return int(header_fields(path)[-1])


def write_config(root, socket_, database_dir, extra=()):
    """A clamd.conf for a private daemon: its socket (a path for
    LocalSocket, (address, port) for TCPSocket/TCPAddr), its database
    folder, in the foreground, with its pid file, log and temporary files in
    root, no VirusEvent and no User (as root the daemon stays root; the
    files it needs are root's). extra: more lines as they go into the file."""
    lines = [f"DatabaseDirectory {database_dir}",
             "Foreground yes",
             f"PidFile {root}/clamd.pid",
             f"LogFile {root}/clamd.log",
             "LogTime yes",
             f"TemporaryDirectory {root}",
             "FixStaleSocket yes",
             "Bytecode no"]
    if isinstance(socket_, str):
        lines.insert(0, f"LocalSocket {socket_}")
    else:
        lines[0:0] = [f"TCPSocket {socket_[1]}", f"TCPAddr {socket_[0]}"]
    path = os.path.join(root, "clamd.conf")
    with open(path, "w") as f:
        f.write("# A private clamd of the badge's tests\n" + "\n".join([*lines, *extra]) + "\n")
    return path


def free_tcp_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def ask(host_socket, command, timeout=5):
    """Sends one NUL-terminated command (b"zPING", b"zVERSION") and returns
    the reply up to its NUL, or None when nothing answers."""
    family = socket.AF_UNIX if isinstance(host_socket, str) else socket.AF_INET
    try:
        with socket.socket(family, socket.SOCK_STREAM) as s:
            s.settimeout(timeout)
            s.connect(host_socket)
            s.sendall(command + b"\0")
            reply = b""
            while not reply.endswith(b"\0"):
                chunk = s.recv(4096)
                if not chunk:
                    break
                reply += chunk
            return reply.rstrip(b"\0")
    except OSError:
        return None


def host_folder():
    """A private folder whose socket path stays far below sun_path's 108
    bytes whatever TMPDIR is: the socket lives in it as "clamd.sock"."""
    root = tempfile.mkdtemp(prefix="badge-clamd-", dir="/tmp")
    os.chmod(root, 0o755)  # the web server's account reaches the socket (its own mode decides)
    return root


def start_clamd(host):
    """Starts the daemon of host (its configuration written) and waits until
    it answers PONG; fails with the end of its log when it does not."""
    require_packages()
    out = open(os.path.join(host.root, "clamd.out"), "wb")
    host.process = subprocess.Popen([CLAMD, "-c", host.config], stdin=subprocess.DEVNULL,
                                    stdout=out, stderr=subprocess.STDOUT, start_new_session=True)
    out.close()
    deadline = time.monotonic() + START_SECONDS
    while ask(host.socket, b"zPING", timeout=2) != b"PONG":
        if host.process.poll() is not None or time.monotonic() > deadline:
            stop_clamd(host)
            raise SystemExit(f"clamd did not answer PONG on {host.socket}:\n{daemon_output(host)}")
        time.sleep(0.05)
    return host


def daemon_output(host):
    text = ""
    for name in ("clamd.out", "clamd.log"):
        with contextlib.suppress(OSError), open(os.path.join(host.root, name), errors="replace") as f:
            text += f"--- {name} ---\n" + "".join(f.readlines()[-20:])
    return text


def stop_clamd(host, kill=False):
    """Stops the daemon: SIGTERM (clamd removes its socket), or with kill
    SIGKILL, which leaves the socket file behind with nothing listening."""
    process = host.process
    if process is None or process.poll() is not None:
        return
    process.send_signal(signal.SIGKILL if kill else signal.SIGTERM)
    try:
        process.wait(timeout=30)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait(timeout=30)


def remove_databases(host):
    """Deletes every file of the database folder while the daemon runs on
    with what it loaded: the host then records no update."""
    for name in os.listdir(host.database_dir):
        os.unlink(os.path.join(host.database_dir, name))
    host.database, host.built_at = None, None


@contextlib.contextmanager
def private_host(built_at=None, version=VERSION, tcp=False, extra_config=()):
    """The folder, configuration and database of a host, without a daemon:
    built_at None gives an empty database folder."""
    root = host_folder()
    try:
        database_dir = os.path.join(root, "db")
        os.makedirs(database_dir)
        address = ("127.0.0.1", free_tcp_port()) if tcp else os.path.join(root, "clamd.sock")
        host = ClamdHost(root=root, config=write_config(root, address, database_dir, extra_config),
                         socket=address, database_dir=database_dir,
                         log=os.path.join(root, "clamd.log"))
        if built_at is not None:
            host.database = build_database(database_dir, built_at, version)
            host.built_at, host.version = built_at, version
        yield host
    finally:
        stop_clamd(host)
        shutil.rmtree(root, ignore_errors=True)


@contextlib.contextmanager
def running_clamd(built_at=None, version=VERSION, tcp=False, extra_config=()):
    """A real clamd on a private socket with a database built at built_at
    (default: one hour ago), answering PONG when this yields; stopped and
    its folder removed afterwards."""
    built_at = days_ago(0, hours=1) if built_at is None else built_at
    with private_host(built_at, version, tcp, extra_config) as host:
        yield start_clamd(host)


def version_reply(host):
    """What clamd's zVERSION answers for host's database, as clamd 1.4
    writes it: "ClamAV 1.4.6/27400/Tue Nov 10 12:00:00 2026" (the date in
    the daemon's local time zone, ctime's form)."""
    reply = ask(host.socket, b"zVERSION")
    return reply.decode(errors="replace") if reply is not None else None


@contextlib.contextmanager
def stand_in_peer(built_at=None, replies=None):
    """A host whose socket answers zPING with PONG but whose VERSION names no
    database ("ClamAV 1.4.6"), with a database folder as running_clamd
    makes it (built_at default one hour ago), so that the badge gets as far
    as asking. replies maps a command (b"zPING") to its reply bytes
    (NUL included), or to None for a peer that never answers it (the
    connection is held until the client closes it or the host ends); any
    other command is answered with "UNKNOWN COMMAND". Every connection is
    served in a thread of its own."""
    replies = {b"zPING": b"PONG\0", b"zVERSION": b"ClamAV 1.4.6\0",
               **(replies or {})}
    built_at = days_ago(0, hours=1) if built_at is None else built_at
    with private_host(built_at) as host:
        listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        listener.bind(host.socket)
        os.chmod(host.socket, 0o666)  # as clamd leaves its own: any account may connect
        listener.listen(64)
        listener.settimeout(0.2)
        stopping = threading.Event()
        host.commands = []

        def serve(connection):
            with connection:
                connection.settimeout(10)
                command = b""
                with contextlib.suppress(OSError):
                    while b"\0" not in command and b"\n" not in command and len(command) < 1024:
                        chunk = connection.recv(1024)
                        if not chunk:
                            break
                        command += chunk
                    command = command.split(b"\0")[0].split(b"\n")[0]
                    host.commands.append(command)
                    reply = replies.get(command, b"UNKNOWN COMMAND\0")
                    if reply is None:
                        connection.settimeout(0.2)
                        while not stopping.is_set():
                            try:
                                if not connection.recv(1024):
                                    return
                            except TimeoutError:
                                continue
                        return
                    connection.sendall(reply)

        def accept():
            while not stopping.is_set():
                try:
                    connection, _ = listener.accept()
                except TimeoutError:
                    continue
                except OSError:
                    return
                threading.Thread(target=serve, args=(connection,), daemon=True).start()

        thread = threading.Thread(target=accept, daemon=True)
        thread.start()
        try:
            yield host
        finally:
            stopping.set()
            thread.join(timeout=5)
            listener.close()


def utc_seconds(year, month, day, hour=0, minute=0, second=0):
    """Seconds since 1970 of a UTC date and time."""
    return calendar.timegm((year, month, day, hour, minute, second, 0, 0, 0))
