"""A lighttpd on 127.0.0.1 serving the badge CGI, for the integration tests.

The config is generated into a temporary directory: the CGI program is
copied to /cgi-bin/badge, the templates and a test page sit next to it as
static files.
"""
import contextlib
import http.client
import io
import json
import os
import shutil
import socket
import subprocess
import tempfile
import time

import web_servers
from web_servers import free_port

PAGE = """<!doctype html>
<html><head><title>badge</title>
<style>body{margin:0;background:#fff} img{display:block}</style></head>
<body><img id="badge" src="/cgi-bin/badge"></body></html>
"""


def lighttpd_binary():
    return web_servers.binary("lighttpd", "lighttpd")


@contextlib.contextmanager
def serve(program, static_files=(), cgi_name="badge", interpreter="", more_programs=(),
          fastcgi_processes=0, root=None, clamd_conf=None):
    """Yields the port of a running lighttpd; stops it afterwards. The CGI
    program is /cgi-bin/<cgi_name>, started through interpreter if given;
    more_programs are (path, name) pairs of further CGI programs there.
    With fastcgi_processes, the program also answers /fcgi/badge as a
    FastCGI application (mod_fastcgi's bin-path) in that many processes.
    root: an empty folder of the caller's for the server's files (the
    programs then lie in root/htdocs/cgi-bin), left to the caller.
    The programs read the clamd.conf clamd_conf names (BADGE_CLAMD_CONF);
    by default one that does not exist, so that a host's own ClamAV never
    changes what the tests see."""
    made_root = root is None
    if made_root:
        root = tempfile.mkdtemp(prefix="badge-lighttpd-")
    clamd_conf = clamd_conf or os.path.join(root, "absent-clamd.conf")
    try:
        docs = os.path.join(root, "htdocs")
        os.makedirs(os.path.join(docs, "cgi-bin"))
        for path, name in ((program, cgi_name), *more_programs):
            shutil.copy(path, os.path.join(docs, "cgi-bin", name))
        for path in static_files:
            shutil.copy(path, docs)
        with open(os.path.join(docs, "index.html"), "w") as f:
            f.write(PAGE)
        port = free_port()
        fastcgi = ""
        if fastcgi_processes:
            fastcgi = f"""
server.modules += ("mod_fastcgi")
fastcgi.server = ("/fcgi/badge" => ((
    "bin-path" => "{docs}/cgi-bin/{cgi_name}",
    "socket" => "{root}/badge.sock",
    "max-procs" => {fastcgi_processes},
    "check-local" => "disable",
    "bin-environment" => ("BADGE_CLAMD_CONF" => "{clamd_conf}")
)))
"""
        config = os.path.join(root, "lighttpd.conf")
        with open(config, "w") as f:
            f.write(f"""
server.modules = ("mod_cgi", "mod_setenv")
setenv.add-environment = ("BADGE_CLAMD_CONF" => "{clamd_conf}")
server.document-root = "{docs}"
server.bind = "127.0.0.1"
server.port = {port}
server.errorlog = "{root}/error.log"
server.max-connections = 256
index-file.names = ("index.html")
mimetype.assign = (".gif" => "image/gif", ".html" => "text/html")
$HTTP["url"] =~ "^/cgi-bin/" {{
    cgi.assign = ("" => "{interpreter}")
}}
{fastcgi}""")
        server = subprocess.Popen([lighttpd_binary(), "-D", "-f", config])
        try:
            deadline = time.time() + 20
            while True:
                try:
                    with socket.create_connection(("127.0.0.1", port), timeout=1):
                        break
                except OSError:
                    if server.poll() is not None or time.time() > deadline:
                        raise SystemExit("lighttpd did not start: " + read(root, "error.log"))
                    time.sleep(0.05)
            yield port
        finally:
            server.terminate()
            server.wait(timeout=10)
    finally:
        if made_root:
            shutil.rmtree(root, ignore_errors=True)


def read(root, name):
    try:
        with open(os.path.join(root, name)) as f:
            return f.read()
    except OSError:
        return ""


def get(port, path, timeout=30):
    """(status, headers as a dict with lower-case names, body)."""
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=timeout)
    try:
        connection.request("GET", path)
        response = connection.getresponse()
        body = response.read()
        headers = {k.lower(): v for k, v in response.getheaders()}
        return response.status, headers, body
    finally:
        connection.close()


def timed_get(port, path, timeout=30):
    """(status, body, seconds) of a GET, timed to the end of its body; the
    status is the error's text when there was no answer."""
    start = time.monotonic()
    try:
        status, _, body = get(port, path, timeout)
    except OSError as e:
        status, body = repr(e), b""
    return status, body, time.monotonic() - start


def fetch(url, headers=()):
    """(status code, headers as a dict with lower-case names, body), fetched
    with curl, as a client outside the test would; headers are more request
    header lines ("Name: value")."""
    extra = [word for header in headers for word in ("-H", header)]
    result = subprocess.run(["curl", "-s", "-D", "-", "-o", "-", "--max-time", "60", *extra, url],
                            capture_output=True, check=True)
    head, _, body = result.stdout.partition(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    headers = {k.strip().lower(): v.strip()
               for k, v in (line.split(":", 1) for line in lines[1:] if ":" in line)}
    return int(lines[0].split()[1]), headers, body


def fetch_status_report(url, key):
    """badge-status's two CGI answers at url with the open door's key, the
    report's lines and (with json beside the key) its JSON form, each 200
    with its content type and no-store, the lines starting with the account
    the JSON names. Returns (lines, report)."""
    code, headers, body = fetch(f"{url}?key={key}")
    assert code == 200, (code, body)
    assert headers.get("content-type") == "text/plain; charset=utf-8", headers
    assert headers.get("cache-control") == "no-store", headers
    lines = body.decode().splitlines()
    assert lines and lines[0].startswith("account: "), lines[:1]
    code, headers, body = fetch(f"{url}?json&key={key}")
    assert code == 200, (code, body)
    assert headers.get("content-type") == "application/json", headers
    assert headers.get("cache-control") == "no-store", headers
    report = json.loads(body)
    assert report["account"] == lines[0][len("account: "):], report["account"]
    return lines, report


def check_badge_gif(body):
    """The badge as Pillow opens it: a GIF of 17 frames of 111 x 58 that
    loops 29285 times."""
    from PIL import Image

    image = Image.open(io.BytesIO(body))
    assert image.format == "GIF", image.format
    assert image.size == (111, 58), image.size
    assert image.n_frames == 17, image.n_frames
    assert image.info.get("loop") == 29285, image.info.get("loop")


def log_tail(path, lines=15):
    """The last lines of a web server's log, for a failure's report."""
    try:
        with open(path, errors="replace") as f:
            return "".join(f.readlines()[-lines:])
    except OSError:
        return ""


@contextlib.contextmanager
def fastcgi_behind(configure, program, env=None, timeout=5):
    """One badge process as a FastCGI application on 127.0.0.1
    (fastcgi_client.badge_process with env) behind a web server that
    configure(root, port, backend, timeout) sets up (nginx_fastcgi,
    apache_fastcgi) in a folder of its own, root. Yields (the process, its
    address, the server's port, root); prints the end of the server's
    root/error.log when a check failed meanwhile."""
    import fastcgi_client

    root = tempfile.mkdtemp(prefix="badge-web-server-")
    failed_before = len(fastcgi_client.failures)
    try:
        with fastcgi_client.badge_process(program, env=env, tcp=True) as (process, backend, _):
            port = free_port()
            with web_servers.running(configure(root, port, backend, timeout), port, root):
                yield process, backend, port, root
    finally:
        if len(fastcgi_client.failures) > failed_before:
            print("--- web server log (end) ---\n" + log_tail(f"{root}/error.log"), flush=True)
        shutil.rmtree(root, ignore_errors=True)


def nginx_fastcgi(root, port, backend, timeout, workers=4, keepalive=8):
    """Writes root/nginx.conf for nginx on 127.0.0.1:port passing
    /fcgi/badge to the FastCGI backend (host, port) with fastcgi_keep_conn
    and an upstream keepalive pool of that many connections per worker, its
    FastCGI timeouts of timeout seconds and its error log in
    root/error.log; returns the command that runs it."""
    user = "user root root;" if os.geteuid() == 0 else ""
    temps = "".join(f"{kind}_temp_path {root}/{kind};\n"
                    for kind in ("client_body", "fastcgi", "proxy", "uwsgi", "scgi"))
    with open(os.path.join(root, "nginx.conf"), "w") as f:
        f.write(f"""
{user}
worker_processes {workers};
daemon off;
pid {root}/nginx.pid;
error_log {root}/error.log;
events {{ worker_connections 256; }}
http {{
    access_log off;
    {temps}
    upstream badge {{
        server {backend[0]}:{backend[1]};
        keepalive {keepalive};
    }}
    server {{
        listen 127.0.0.1:{port};
        location = /fcgi/badge {{
            fastcgi_pass badge;
            fastcgi_keep_conn on;
            fastcgi_connect_timeout {timeout}s;
            fastcgi_send_timeout {timeout}s;
            fastcgi_read_timeout {timeout}s;
            fastcgi_param REQUEST_METHOD $request_method;
            fastcgi_param SCRIPT_NAME $fastcgi_script_name;
            fastcgi_param QUERY_STRING $query_string;
            fastcgi_param SERVER_PROTOCOL $server_protocol;
            fastcgi_param GATEWAY_INTERFACE CGI/1.1;
        }}
    }}
}}
""")
    nginx = web_servers.binary("nginx", "nginx")
    return [nginx, "-p", root, "-e", f"{root}/error.log", "-c", f"{root}/nginx.conf"]


def apache_fastcgi(root, port, backend, timeout):
    """Writes root/httpd.conf for Apache (event MPM) on 127.0.0.1:port
    passing /fcgi/badge to the FastCGI backend (host, port) through
    mod_proxy_fcgi, with timeouts of timeout seconds and its error log in
    root/error.log; returns the command that runs it."""
    return web_servers.apache_conf(
        root, port, ("mpm_event", "authz_core", "proxy", "proxy_fcgi"),
        f"""Timeout {timeout}
ProxyPass "/fcgi/badge" "fcgi://{backend[0]}:{backend[1]}/" timeout={timeout}
""")
