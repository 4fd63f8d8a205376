"""badge-status as a CGI program behind lighttpd on 127.0.0.1, fetched with
curl: the report for a request from this host, as lines and as JSON, with
the CGI header the web server passes on; nothing but one line why for
every request that must get nothing (status_door.py): a proxy or
client-address header, another Host, Origin or Referer, a method other
than GET or HEAD (405), and HEAD's header alone, also from a server that
leaves GATEWAY_INTERFACE unset. Then the same from a second network
namespace through nginx, with the known limit shown. And the badge beside
it answers the same bytes with a query string, with or without "=".

lighttpd passes a request's headers as HTTP_* variables, so a proxy header
sent by curl is what badge-status sees from a real proxy.
"""
import os
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import badge_server  # noqa: E402
import status_door  # noqa: E402


def main(badge, status_program):
    with tempfile.TemporaryDirectory(prefix="badge-status-cgi-") as scratch:
        # A web server that sets every CGI variable but GATEWAY_INTERFACE.
        without_gateway = os.path.join(scratch, "badge-status-without-gateway")
        with open(without_gateway, "w") as f:
            f.write('#!/bin/sh\nunset GATEWAY_INTERFACE\nexec "$(dirname "$0")/badge-status"\n')
        os.chmod(without_gateway, 0o755)
        with badge_server.serve(badge, more_programs=[
                (status_program, "badge-status"),
                (without_gateway, "badge-status-without-gateway")]) as port:
            base = f"http://127.0.0.1:{port}/cgi-bin"
            lines, report = badge_server.fetch_status_report(f"{base}/badge-status")
            assert "status text: (Not installed here)" in lines, lines
            assert lines[-1] == "exit status: 1", lines[-1:]
            assert report["decision"]["statusText"] == "(Not installed here)", report["decision"]

            refused = status_door.check_local_routes(f"{base}/badge-status", port,
                                                     f"{base}/badge-status-without-gateway")
            print(f"lighttpd: badge-status 200 text and JSON from 127.0.0.1, {refused} requests "
                  "refused with one line (403, 405), HEAD the header alone")
            status_door.check_from_another_namespace("/cgi-bin/badge-status", port, "lighttpd")

            code, _, plain = badge_server.fetch(f"{base}/badge")
            assert code == 200 and plain.startswith(b"GIF87a"), code
            for query in ("json", "a+b", "json=1", "%2D%2Djson"):
                code, _, answer = badge_server.fetch(f"{base}/badge?{query}")
                assert (code, answer) == (200, plain), f"?{query}: {code}, {len(answer)} bytes"
    print("lighttpd: the badge unchanged by four query strings")


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
