"""The native badge's FastCGI process behind the web servers whose habits
held it: nginx with fastcgi_keep_conn and an upstream keepalive pool (four
workers park idle kept connections in the process), and Apache's
mod_proxy_fcgi, which streams a request body as the client sends it. One
badge process serves each; the servers' timeouts are short, so that a
request the process would hold fails in seconds."""
import contextlib
import http.client
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import badge_server  # noqa: E402
import fastcgi_client as fc  # noqa: E402

TIMEOUT = 3  # seconds: the web servers' FastCGI timeouts and the process's time limit
ENV = {"BADGE_FASTCGI_TIME_LIMIT": str(TIMEOUT)}
HEADER = b"Content-type: Image/gif\r\n\r\n"


def binary(name, package):
    for path in (shutil.which(name), f"/usr/sbin/{name}"):
        if path and os.access(path, os.X_OK):
            return path
    raise SystemExit(f"{name} is not installed (Debian package {package})")


def wait_for_port(port, process, seconds=10):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if process.poll() is not None:
            raise AssertionError(f"the web server ended with status {process.returncode}")
        with contextlib.suppress(OSError), socket.create_connection(("127.0.0.1", port), 0.2):
            return
        time.sleep(0.05)
    raise AssertionError(f"nothing listens on port {port}")


@contextlib.contextmanager
def running(command, port, root):
    process = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.STDOUT)
    try:
        wait_for_port(port, process)
        yield
    finally:
        if process.poll() is None:
            process.terminate()
        try:
            process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
        log = os.path.join(root, "error.log")
        if fc.failures and os.path.exists(log):
            with open(log, errors="replace") as f:
                print("--- web server log (end) ---\n" + "".join(f.readlines()[-15:]), flush=True)


def timed_get(port, path="/fcgi/badge", timeout=TIMEOUT * 3):
    start = time.monotonic()
    try:
        status, _, body = get(port, path, timeout)
    except OSError as e:
        status, body = repr(e), b""
    return status, body, time.monotonic() - start


def get(port, path, timeout):
    c = http.client.HTTPConnection("127.0.0.1", port, timeout=timeout)
    try:
        c.request("GET", path)
        r = c.getresponse()
        return r.status, dict(r.getheaders()), r.read()
    finally:
        c.close()


def nginx_keepalive(program, gif):
    nginx = binary("nginx", "nginx")
    root = tempfile.mkdtemp(prefix="badge-nginx-")
    try:
        with fc.badge_process(program, env=ENV, tcp=True) as (process, address, _):
            port = badge_server.free_port()
            user = "user root root;" if os.geteuid() == 0 else ""
            temps = "".join(f"{kind}_temp_path {root}/{kind};\n"
                            for kind in ("client_body", "fastcgi", "proxy", "uwsgi", "scgi"))
            with open(os.path.join(root, "nginx.conf"), "w") as f:
                f.write(f"""
{user}
worker_processes 4;
daemon off;
pid {root}/nginx.pid;
error_log {root}/error.log;
events {{ worker_connections 256; }}
http {{
    access_log off;
    {temps}
    upstream badge {{
        server {address[0]}:{address[1]};
        keepalive 8;
    }}
    server {{
        listen 127.0.0.1:{port};
        location = /fcgi/badge {{
            fastcgi_pass badge;
            fastcgi_keep_conn on;
            fastcgi_connect_timeout {TIMEOUT}s;
            fastcgi_send_timeout {TIMEOUT}s;
            fastcgi_read_timeout {TIMEOUT}s;
            fastcgi_param REQUEST_METHOD $request_method;
            fastcgi_param SCRIPT_NAME $fastcgi_script_name;
            fastcgi_param QUERY_STRING $query_string;
            fastcgi_param SERVER_PROTOCOL $server_protocol;
            fastcgi_param GATEWAY_INTERFACE CGI/1.1;
        }}
    }}
}}
""")
            command = [nginx, "-p", root, "-e", f"{root}/error.log", "-c", f"{root}/nginx.conf"]
            with running(command, port, root):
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
    finally:
        shutil.rmtree(root, ignore_errors=True)


def apache_trickled_body(program, gif):
    apache = binary("apache2", "apache2")
    modules = "/usr/lib/apache2/modules"
    root = tempfile.mkdtemp(prefix="badge-apache-")
    try:
        with fc.badge_process(program, env=ENV, tcp=True) as (process, address, _):
            port = badge_server.free_port()
            user = "User nobody\nGroup nogroup" if os.geteuid() == 0 else ""
            with open(os.path.join(root, "httpd.conf"), "w") as f:
                f.write(f"""
ServerRoot {root}
ServerName 127.0.0.1
Listen 127.0.0.1:{port}
PidFile {root}/httpd.pid
DefaultRuntimeDir {root}
ErrorLog {root}/error.log
LogLevel warn
{user}
LoadModule mpm_event_module {modules}/mod_mpm_event.so
LoadModule authz_core_module {modules}/mod_authz_core.so
LoadModule proxy_module {modules}/mod_proxy.so
LoadModule proxy_fcgi_module {modules}/mod_proxy_fcgi.so
Timeout {TIMEOUT * 3}
ProxyPass "/fcgi/badge" "fcgi://{address[0]}:{address[1]}/" timeout={TIMEOUT * 3}
""")
            command = [apache, "-f", f"{root}/httpd.conf", "-DFOREGROUND"]
            with running(command, port, root):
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
    finally:
        shutil.rmtree(root, ignore_errors=True)


def main(program, only=()):
    gif = fc.cgi_answer(program)[len(HEADER):]
    return fc.run_cases((nginx_keepalive, apache_trickled_body), program, gif, only)


if __name__ == "__main__":
    # Further arguments name the cases to run (both by default).
    sys.exit(main(os.path.abspath(sys.argv[1]), sys.argv[2:]))
