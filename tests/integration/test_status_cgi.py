"""badge-status as a CGI program behind lighttpd on 127.0.0.1, fetched with
curl: the report for a request from this host, as lines and as JSON, with
the CGI header the web server passes on; 403 and one line for a request
that came through a proxy. And the badge beside it answers the same bytes
with a query string, with or without "=".

lighttpd passes a request's headers as HTTP_* variables, so a proxy header
sent by curl is what badge-status sees from a real proxy.
"""
import sys

import badge_server

REFUSAL = "badge-status answers only requests made on this host itself: "


def main(badge, status_program):
    with badge_server.serve(badge, more_programs=[(status_program, "badge-status")]) as port:
        base = f"http://127.0.0.1:{port}/cgi-bin"
        lines, report = badge_server.fetch_status_report(f"{base}/badge-status")
        assert "status text: (Not installed here)" in lines, lines
        assert lines[-1] == "exit status: 1", lines[-1:]
        assert report["decision"]["statusText"] == "(Not installed here)", report["decision"]

        for header in ("X-Forwarded-For: 192.0.2.7", "Forwarded: for=192.0.2.7",
                       "Via: 1.1 proxy"):
            code, headers, body = badge_server.fetch(f"{base}/badge-status", headers=[header])
            text = body.decode()
            assert code == 403, (header, code, text)
            assert headers.get("cache-control") == "no-store", headers
            assert text.startswith(REFUSAL) and text.count("\n") == 1, text
            assert "registry" not in text, text

        code, _, plain = badge_server.fetch(f"{base}/badge")
        assert code == 200 and plain.startswith(b"GIF87a"), code
        for query in ("json", "a+b", "json=1", "%2D%2Djson"):
            code, _, answer = badge_server.fetch(f"{base}/badge?{query}")
            assert (code, answer) == (200, plain), f"?{query}: {code}, {len(answer)} bytes"
    print("lighttpd: badge-status 200 text and JSON from 127.0.0.1, 403 through each proxy "
          "header; the badge unchanged by four query strings")


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
