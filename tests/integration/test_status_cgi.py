"""badge-status as a CGI program behind lighttpd on 127.0.0.1, fetched with
curl: its door opened with --open as the administrator opens it, then the
report for a request from this host with the door's key, as lines and as
JSON, with the CGI header the web server passes on; nothing but one line
why for every request that must get nothing (status_door.py): a proxy or
client-address header, another Host, Origin or Referer, a method other
than GET or HEAD (405), and HEAD's header alone, also from a server that
leaves GATEWAY_INTERFACE unset. Then the same from a second network
namespace through nginx, the two front ends that make a request look local
refused without the key and served with it; then the door itself (no key,
another key, another account's grant) and --close. And the badge beside it
answers the same bytes with a query string, with or without "=".

lighttpd passes a request's headers as HTTP_* variables, so a proxy header
sent by curl is what badge-status sees from a real proxy.
"""
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import badge_server  # noqa: E402
import status_door  # noqa: E402


def run_in(folder):
    """badge-status as the administrator runs it on this host, from the
    folder the web server runs it in."""
    def run(options):
        result = subprocess.run([os.path.join(folder, "badge-status"), *options],
                                capture_output=True, text=True, timeout=60,
                                env={"PATH": os.environ.get("PATH", "/usr/bin:/bin")})
        return result.returncode, result.stdout, result.stderr
    return run


def main(badge, status_program):
    with tempfile.TemporaryDirectory(prefix="badge-status-cgi-") as scratch:
        # A web server that sets every CGI variable but GATEWAY_INTERFACE.
        without_gateway = os.path.join(scratch, "badge-status-without-gateway")
        with open(without_gateway, "w") as f:
            f.write('#!/bin/sh\nunset GATEWAY_INTERFACE\nexec "$(dirname "$0")/badge-status"\n')
        os.chmod(without_gateway, 0o755)
        server_root = os.path.join(scratch, "server")
        os.makedirs(server_root)
        cgi_bin = os.path.join(server_root, "htdocs", "cgi-bin")
        with badge_server.serve(badge, root=server_root, more_programs=[
                (status_program, "badge-status"),
                (without_gateway, "badge-status-without-gateway")]) as port:
            base = f"http://127.0.0.1:{port}/cgi-bin"
            run = run_in(cgi_bin)
            status_door.expect_refused("before --open", badge_server.fetch(f"{base}/badge-status"),
                                       start=status_door.DOOR_CLOSED + "it is closed")
            key = status_door.open_door(run)
            grant = os.path.join(cgi_bin, "badge-status.grant")
            mode = os.stat(grant).st_mode & 0o777
            assert mode == 0o644, oct(mode)
            lines, report = badge_server.fetch_status_report(f"{base}/badge-status", key)
            assert "status text: (Not installed here)" in lines, lines
            assert lines[-1] == "exit status: 1", lines[-1:]
            assert report["decision"]["statusText"] == "(Not installed here)", report["decision"]

            refused = status_door.check_local_routes(f"{base}/badge-status", port,
                                                     f"{base}/badge-status-without-gateway", key)
            print(f"lighttpd: badge-status 200 text and JSON from 127.0.0.1 with the door's key, "
                  f"{refused} requests refused with one line (403, 405), HEAD the header alone")
            status_door.check_from_another_namespace("/cgi-bin/badge-status", port, "lighttpd",
                                                     key)
            # Writable by others: a grant anyone could have rewritten.
            os.chmod(grant, 0o666)
            status_door.expect_refused(
                "a grant writable by others",
                badge_server.fetch(status_door.keyed(f"{base}/badge-status", key)),
                start=status_door.DOOR_CLOSED + "its grant file may be written by other accounts")
            os.chmod(grant, 0o644)
            made = status_door.check_door(f"{base}/badge-status", key, grant, run)
            print(f"lighttpd: the door: {made + 1} requests without the key, with another or "
                  "with a grant not the administrator's refused; closed by --close")

            code, _, plain = badge_server.fetch(f"{base}/badge")
            assert code == 200 and plain.startswith(b"GIF87a"), code
            for query in ("json", "a+b", "json=1", "%2D%2Djson"):
                code, _, answer = badge_server.fetch(f"{base}/badge?{query}")
                assert (code, answer) == (200, plain), f"?{query}: {code}, {len(answer)} bytes"
    print("lighttpd: the badge unchanged by four query strings")


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
