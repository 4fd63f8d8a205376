"""Who gets badge-status's report through a real web server, for the
native and the Wine tests alike: the door opened with --open, every request
that must get nothing, sent with curl from this host straight to lighttpd,
and the same requests from a second network namespace through a local
nginx.

Every request here but those that test the door itself carries the open
door's key, so that each refusal is the one its case is about. Without the
key, or with another, the answer is 403 whatever else the request is; a
grant file of another account (as root) opens nothing, and --close shuts
the door.

From the namespace (ip netns and a veth pair; needs root, as CI runs) the
requests go through four nginx front ends on this host, each proxying to
lighttpd on 127.0.0.1: one that sets X-Real-IP, one that passes the
client's Host header on, one that sets Host to $host (the client sending
"Host: localhost"), and one that sets nothing at all. The first two are
refused by what they send. The last two make a request from anywhere look
exactly like one made on this host (REMOTE_ADDR 127.0.0.1, Host a loopback
name, no header of their own): without the key they are refused, with it
they get the whole report. That is the known limit, printed as such:
whoever holds the key gets the report within the door's minutes.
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
DOOR_CLOSED = "badge-status answers only while its door is open: "
NO_KEY = DOOR_CLOSED + "this request does not carry the opening's key"

# Client-address and forwarding headers, each of which must be refused.
PROXY_HEADERS = ("X-Forwarded-For: 192.0.2.7", "Forwarded: for=192.0.2.7", "Via: 1.1 proxy",
                 "X-Real-IP: 192.0.2.7", "Client-IP: 192.0.2.7", "True-Client-IP: 192.0.2.7",
                 "X-Cluster-Client-IP: 192.0.2.7", "CF-Connecting-IP: 192.0.2.7",
                 "Forwarded-For: 192.0.2.7", "X-Forwarded: for=192.0.2.7",
                 "X-Forwarded-Host: evil.example", "X-Original-Forwarded-For: 192.0.2.7",
                 "X-Forwarded-Proto: http", "X-Real-IP: 127.0.0.1",
                 "X-ProxyUser-Ip: 192.0.2.7", "X-Azure-ClientIP: 192.0.2.7",
                 "X-Originating-IP: 192.0.2.7", "X-Remote-Addr: 192.0.2.7",
                 "X-Envoy-External-Address: 192.0.2.7", "X-AppEngine-User-IP: 192.0.2.7",
                 "X-Host: evil.example", "X-Original-Host: evil.example")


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


def expect_refused(what, answer, code=403, reason="", start=None):
    """The request got code, no-store and one line why (starting as the
    refusal does, or with start, and holding reason), and not a byte of the
    report."""
    status, fields, body = answer
    text = body.decode(errors="replace")
    assert status == code, (what, status, text)
    assert fields.get("cache-control") == "no-store", (what, fields)
    want = start or (REFUSAL if code == 403 else METHOD_REFUSAL)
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


def open_door(run, minutes=10):
    """run(options) runs badge-status on this host as the administrator
    would and returns (exit status, standard output, standard error): it
    opens the door with --open and must print two lines, the last the URL
    with the key. Returns the key."""
    status, out, err = run(["--open", str(minutes)])
    lines = out.splitlines()
    assert status == 0 and not err and len(lines) == 2, (status, out, err)
    assert lines[0].startswith(f"The door is open for {minutes} minutes, until "), lines
    url, _, key = lines[1].partition("?key=")
    assert url.startswith("http://localhost/badge-status/") and len(key) == 64, lines[1]
    return key


def keyed(url, key):
    return f"{url}?key={key}"


def check_local_routes(url, port, without_gateway_url, key):
    """From this host straight to lighttpd at url (on 127.0.0.1:port):
    each route that must get nothing, each with the door's key.
    without_gateway_url is badge-status started by a server that leaves
    GATEWAY_INTERFACE unset. Returns the number of requests made."""
    made = 0
    for header in PROXY_HEADERS:
        name = "HTTP_" + header.split(":")[0].upper().replace("-", "_")
        expect_refused(header, request(keyed(url, key), headers=[header]), reason=name)
        made += 1
    for header, reason in (("Host: evil.example", "Host"),
                           (f"Host: evil.example:{port}", "Host"),
                           ("Host: localhost.evil.example", "Host"),
                           ("Origin: http://evil.example", "Origin"),
                           ("Origin: null", "Origin"),
                           ("Referer: http://evil.example/rebind.html", "Referer")):
        expect_refused(header, request(keyed(url, key), headers=[header]), reason=reason)
        made += 1
    for method in ("POST", "PUT", "DELETE", "OPTIONS"):
        expect_refused(method, request(keyed(url, key), method=method, data="x=1"), 405,
                       f"is {method}.")
        made += 1
    # HEAD: the header GET would have and no report, nothing asked.
    status, fields, body = request(keyed(url, key), method="HEAD")
    assert (status, body) == (200, b""), (status, body)
    assert fields.get("content-type") == "text/plain; charset=utf-8", fields
    # A page of this host may fetch the report.
    expect_report("Origin of this host",
                  request(keyed(url, key), headers=[f"Origin: http://127.0.0.1:{port}",
                                                    f"Referer: http://localhost:{port}/"]))
    # A server without GATEWAY_INTERFACE: still a CGI answer, refused for
    # another Host, the report with its header for a request of this host.
    expect_refused("no GATEWAY_INTERFACE, Host evil.example",
                   request(keyed(without_gateway_url, key), headers=["Host: evil.example"]),
                   reason="Host")
    expect_report("no GATEWAY_INTERFACE", request(keyed(without_gateway_url, key)))
    return made + 4


def check_door(url, key, grant, run):
    """The door itself, from this host: no key, another key, the key cut
    short, and HEAD without the key get 403 and how to open the door;
    the key gets the report. As root: a grant file that another account
    owns opens nothing. Then run(["--close"]) closes the door for the key.
    grant is the grant file's path. Returns the number of requests made."""
    made = 0
    for what, query in (("no key", ""), ("json, no key", "?json"),
                        ("another key", "?key=" + "0" * 64),
                        ("the key cut short", f"?key={key[:-1]}"),
                        ("the key in capitals", f"?key={key.upper()}")):
        if what == "the key in capitals" and key.upper() == key:
            continue
        answer = request(url + query)
        expect_refused(what, answer, start=NO_KEY)
        assert key not in answer[2].decode(errors="replace"), what
        made += 1
    status, fields, body = request(url, method="HEAD")
    assert (status, body) == (403, b""), (status, body)
    expect_report("the key", request(keyed(url, key)))
    made += 2
    if os.geteuid() == 0:
        owner = os.stat(grant).st_uid
        os.chown(grant, 65534, -1)
        try:
            expect_refused("a grant of another account", request(keyed(url, key)),
                           start=DOOR_CLOSED + "its grant file is not owned by an administrator")
        finally:
            os.chown(grant, owner, -1)
        expect_report("the grant its own again", request(keyed(url, key)))
        made += 2
    status, out, err = run(["--close"])
    assert (status, out, err) == (0, "The door is closed.\n", ""), (status, out, err)
    assert not os.path.exists(grant), grant
    expect_refused("after --close", request(keyed(url, key)), start=DOOR_CLOSED + "it is closed")
    return made + 1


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


# The four front ends: what each adds to the request it passes on, and the
# headers the client sends it.
FRONT_ENDS = {
    "sets X-Real-IP": "proxy_set_header X-Real-IP $remote_addr;",
    "passes Host on": "proxy_set_header Host $http_host;",
    "sets Host to $host": "proxy_set_header Host $host;",
    "sets nothing": "",
}
CLIENT_HEADERS = {"sets Host to $host": ["Host: localhost"]}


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


def check_from_another_namespace(path, lighttpd_port, label, key):
    """The requests from a second network namespace through each nginx
    front end to lighttpd's path, the door open with key. Prints the known
    limit as it is met."""
    if os.geteuid() != 0:
        print(f"{label}: requests from a second network namespace not made: they need root "
              "(ip netns), as CI runs")
        return
    with second_namespace() as (netns, host_side, namespace_side), \
            nginx_front_ends(host_side, lighttpd_port) as ports:
        url = f"http://{host_side}:{{port}}{path}"
        bare = url.format(port=ports["sets nothing"])
        for header in PROXY_HEADERS:
            name = "HTTP_" + header.split(":")[0].upper().replace("-", "_")
            expect_refused(f"{header} through nginx",
                           request(keyed(bare, key), headers=[header], netns=netns), reason=name)
        expect_refused("through nginx that sets X-Real-IP",
                       request(keyed(url.format(port=ports["sets X-Real-IP"]), key), netns=netns),
                       reason="HTTP_X_REAL_IP")
        expect_refused("through nginx that passes Host on",
                       request(keyed(url.format(port=ports["passes Host on"]), key), netns=netns),
                       reason="Host")
        for method in ("POST", "PUT", "DELETE", "OPTIONS"):
            expect_refused(f"{method} through nginx that sets nothing",
                           request(keyed(bare, key), method=method, data="x=1", netns=netns), 405)
        # The two that look local: the door alone keeps them out.
        served = []
        for front_end in ("sets nothing", "sets Host to $host"):
            front = url.format(port=ports[front_end])
            headers = CLIENT_HEADERS.get(front_end, [])
            for what, query in (("no key", ""), ("another key", "?key=" + "f" * 64)):
                answer = request(front + query, headers=headers, netns=netns)
                expect_refused(f"through nginx that {front_end}, {what}", answer, start=NO_KEY)
                assert key not in answer[2].decode(errors="replace"), front_end
            lines = expect_report(f"through nginx that {front_end}, with the key",
                                  request(keyed(front, key), headers=headers, netns=netns))
            served.append(f"{front_end} ({len(lines)} lines)")
        print(f"{label}: from {namespace_side} in another network namespace, refused through "
              "nginx that sets X-Real-IP, through one that passes Host on, with each proxy "
              "header and each other method; through nginx that sets nothing and one that "
              "sets Host to $host (the client sending Host: localhost) refused without the "
              "door's key; KNOWN LIMIT: with the key the request looks local and gets the whole "
              f"report: {', '.join(served)}")
