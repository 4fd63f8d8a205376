"""Who gets badge-status's report through a real web server, for the
native and the Wine tests alike: every request that must get nothing, sent
with curl from this host straight to lighttpd, and the same requests from a
second network namespace through a local nginx.

From the namespace (ip netns and a veth pair; needs root, as CI runs) the
requests go through three nginx front ends on this host, each proxying to
lighttpd on 127.0.0.1: one that sets X-Real-IP, one that passes the
client's Host on, and one that sets nothing at all. The first two are
refused; the third gets the full report. That is the known limit: such a
proxy makes a request from anywhere look exactly like one made on this
host (REMOTE_ADDR 127.0.0.1, Host the proxy's own upstream name, no header
of its own), so nothing the program is given tells them apart. The test
asserts the report comes through and says so, rather than leaving the
case out; docs/troubleshooting.md gives the fix (map the folder for
minutes only).
"""
import contextlib
import os
import shutil
import socket
import subprocess
import tempfile
import time

REFUSAL = "badge-status answers only requests made on this host itself: "
METHOD_REFUSAL = "badge-status answers only GET and HEAD requests: "

# Client-address and forwarding headers, each of which must be refused.
PROXY_HEADERS = ("X-Forwarded-For: 192.0.2.7", "Forwarded: for=192.0.2.7", "Via: 1.1 proxy",
                 "X-Real-IP: 192.0.2.7", "Client-IP: 192.0.2.7", "True-Client-IP: 192.0.2.7",
                 "X-Cluster-Client-IP: 192.0.2.7", "CF-Connecting-IP: 192.0.2.7",
                 "Forwarded-For: 192.0.2.7", "X-Forwarded: for=192.0.2.7",
                 "X-Forwarded-Host: evil.example", "X-Original-Forwarded-For: 192.0.2.7",
                 "X-Forwarded-Proto: http", "X-Real-IP: 127.0.0.1")


def request(url, headers=(), method=None, data=None, netns=None):
    """(status code, headers as a dict with lower-case names, body) as curl
    gets them; method HEAD asks with -I; netns runs curl in that network
    namespace."""
    command = ["curl", "-s", "--max-time", "60"]
    if method == "HEAD":
        command += ["-I"]
    else:
        command += ["-D", "-", "-o", "-"]
        if method:
            command += ["-X", method]
    if data is not None:
        command += ["--data-binary", data]
    for header in headers:
        command += ["-H", header]
    if netns:
        command = ["ip", "netns", "exec", netns, *command]
    result = subprocess.run([*command, url], capture_output=True, check=True)
    head, _, body = result.stdout.partition(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    fields = {k.strip().lower(): v.strip()
              for k, v in (line.split(":", 1) for line in lines[1:] if ":" in line)}
    return int(lines[0].split()[1]), fields, body


def expect_refused(what, answer, code=403, reason=""):
    """The request got code, no-store and one line why (starting as the
    refusal does and holding reason), and not a byte of the report."""
    status, fields, body = answer
    text = body.decode(errors="replace")
    assert status == code, (what, status, text)
    assert fields.get("cache-control") == "no-store", (what, fields)
    want = REFUSAL if code == 403 else METHOD_REFUSAL
    assert text.startswith(want) and text.count("\n") == 1 and text.endswith("\n"), (what, text)
    assert reason in text, (what, reason, text)
    for word in ("registry", "account:", "scanner", "\"decision\""):
        assert word not in text, (what, text)
    if code == 405:
        assert fields.get("allow") == "GET, HEAD", (what, fields)


def expect_report(what, answer):
    status, fields, body = answer
    text = body.decode(errors="replace")
    assert status == 200, (what, status, text)
    assert fields.get("content-type") == "text/plain; charset=utf-8", (what, fields)
    lines = text.splitlines()
    assert lines and lines[0].startswith("account: ") and lines[-1].startswith("exit status: "), \
        (what, lines[:1], lines[-1:])
    return lines


def check_local_routes(url, port, without_gateway_url):
    """From this host straight to lighttpd at url (on 127.0.0.1:port):
    each route that must get nothing. without_gateway_url is badge-status
    started by a server that leaves GATEWAY_INTERFACE unset. Returns the
    number of requests made."""
    made = 0
    for header in PROXY_HEADERS:
        name = "HTTP_" + header.split(":")[0].upper().replace("-", "_")
        expect_refused(header, request(url, headers=[header]), reason=name)
        made += 1
    for header, reason in (("Host: evil.example", "Host"),
                           (f"Host: evil.example:{port}", "Host"),
                           ("Host: localhost.evil.example", "Host"),
                           ("Origin: http://evil.example", "Origin"),
                           ("Origin: null", "Origin"),
                           ("Referer: http://evil.example/rebind.html", "Referer")):
        expect_refused(header, request(url, headers=[header]), reason=reason)
        made += 1
    for method in ("POST", "PUT", "DELETE", "OPTIONS"):
        expect_refused(method, request(url, method=method, data="x=1"), 405, f"is {method}.")
        made += 1
    # HEAD: the header GET would have and no report, nothing asked.
    status, fields, body = request(url, method="HEAD")
    assert (status, body) == (200, b""), (status, body)
    assert fields.get("content-type") == "text/plain; charset=utf-8", fields
    # A page of this host may fetch the report.
    expect_report("Origin of this host",
                  request(url, headers=[f"Origin: http://127.0.0.1:{port}",
                                        f"Referer: http://localhost:{port}/"]))
    # A server without GATEWAY_INTERFACE: still a CGI answer, refused for
    # another Host, the report with its header for a request of this host.
    expect_refused("no GATEWAY_INTERFACE, Host evil.example",
                   request(without_gateway_url, headers=["Host: evil.example"]), reason="Host")
    expect_report("no GATEWAY_INTERFACE", request(without_gateway_url))
    return made + 4


def free_port(address):
    with socket.socket() as s:
        s.bind((address, 0))
        return s.getsockname()[1]


def wait_listening(address, port, process, log):
    deadline = time.time() + 20
    while True:
        try:
            with socket.create_connection((address, port), timeout=1):
                return
        except OSError:
            if process.poll() is not None or time.time() > deadline:
                with open(log) as f:
                    raise SystemExit(f"nginx did not start: {f.read()}")
            time.sleep(0.05)


def ip(*words, netns=None):
    command = ["ip", *(("-n", netns) if netns else ()), *words]
    subprocess.run(command, check=True, capture_output=True)


@contextlib.contextmanager
def second_namespace():
    """Yields (namespace, address on this host's side, the namespace's own
    address): a network namespace joined to this one by a veth pair, with
    a /30 of 10.200.0.0/10 chosen by process number so that runs side by
    side do not meet. Removed afterwards."""
    pid = os.getpid()
    netns = f"badge-door-{pid}"
    outside, inside = f"bdh{pid % 100000}", f"bdn{pid % 100000}"
    prefix = f"10.{200 + (pid >> 14) % 50}.{(pid >> 6) % 256}"
    host_side, namespace_side = f"{prefix}.{pid % 64 * 4 + 1}", f"{prefix}.{pid % 64 * 4 + 2}"
    ip("netns", "add", netns)
    try:
        ip("link", "add", outside, "type", "veth", "peer", "name", inside)
        ip("link", "set", inside, "netns", netns)
        ip("addr", "add", f"{host_side}/30", "dev", outside)
        ip("link", "set", outside, "up")
        ip("addr", "add", f"{namespace_side}/30", "dev", inside, netns=netns)
        ip("link", "set", inside, "up", netns=netns)
        ip("link", "set", "lo", "up", netns=netns)
        yield netns, host_side, namespace_side
    finally:
        subprocess.run(["ip", "link", "del", outside], capture_output=True)
        subprocess.run(["ip", "netns", "del", netns], capture_output=True)


# The three front ends: what each adds to the request it passes on.
FRONT_ENDS = {
    "sets X-Real-IP": "proxy_set_header X-Real-IP $remote_addr;",
    "passes Host on": "proxy_set_header Host $http_host;",
    "sets nothing": "",
}


@contextlib.contextmanager
def nginx_front_ends(address, upstream_port):
    """Yields {front end: port}: nginx listening on address, one server per
    FRONT_ENDS entry, each proxying to 127.0.0.1:upstream_port."""
    nginx = shutil.which("nginx") or "/usr/sbin/nginx"
    if not os.access(nginx, os.X_OK):
        raise SystemExit("nginx is not installed (Debian package nginx)")
    root = tempfile.mkdtemp(prefix="badge-nginx-")
    os.chmod(root, 0o755)
    ports = {name: free_port(address) for name in FRONT_ENDS}
    servers = "".join(f"""
    server {{
        listen {address}:{ports[name]};
        location / {{
            proxy_pass http://127.0.0.1:{upstream_port};
            {more}
        }}
    }}""" for name, more in FRONT_ENDS.items())
    temp_paths = "".join(f"    {kind}_temp_path {root}/{kind};\n"
                         for kind in ("client_body", "proxy", "fastcgi", "uwsgi", "scgi"))
    log = os.path.join(root, "error.log")
    config = os.path.join(root, "nginx.conf")
    with open(config, "w") as f:
        f.write(f"""daemon off;
pid {root}/nginx.pid;
error_log {log};
events {{ worker_connections 64; }}
http {{
    access_log off;
{temp_paths}{servers}
}}
""")
    server = subprocess.Popen([nginx, "-p", root, "-e", log, "-c", config],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        for port in ports.values():
            wait_listening(address, port, server, log)
        yield ports
    finally:
        server.terminate()
        server.wait(timeout=10)
        shutil.rmtree(root, ignore_errors=True)


def check_from_another_namespace(path, lighttpd_port, label):
    """The requests from a second network namespace through each nginx
    front end to lighttpd's path. Prints the known limit as it is met."""
    if os.geteuid() != 0:
        print(f"{label}: requests from a second network namespace not made: they need root "
              "(ip netns), as CI runs")
        return
    with second_namespace() as (netns, host_side, namespace_side), \
            nginx_front_ends(host_side, lighttpd_port) as ports:
        url = f"http://{host_side}:{{port}}{path}"
        for header in PROXY_HEADERS:
            name = "HTTP_" + header.split(":")[0].upper().replace("-", "_")
            expect_refused(f"{header} through nginx",
                           request(url.format(port=ports["sets nothing"]), headers=[header],
                                   netns=netns), reason=name)
        expect_refused("through nginx that sets X-Real-IP",
                       request(url.format(port=ports["sets X-Real-IP"]), netns=netns),
                       reason="HTTP_X_REAL_IP")
        expect_refused("through nginx that passes Host on",
                       request(url.format(port=ports["passes Host on"]), netns=netns),
                       reason="Host")
        bare = url.format(port=ports["sets nothing"])
        for method in ("POST", "PUT", "DELETE", "OPTIONS"):
            expect_refused(f"{method} through nginx that sets nothing",
                           request(bare, method=method, data="x=1", netns=netns), 405)
        lines = expect_report("through nginx that sets nothing", request(bare, netns=netns))
        print(f"{label}: from {namespace_side} in another network namespace, refused through "
              "nginx that sets X-Real-IP, through one that passes Host on, with each proxy "
              "header and each other method; KNOWN LIMIT: through nginx on this host that "
              "sets nothing the request looks local and gets the whole report "
              f"({len(lines)} lines)")
