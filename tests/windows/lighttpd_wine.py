#!/usr/bin/env python3
"""Requests end to end through a real web server: lighttpd on 127.0.0.1
runs the Windows badge .exe under Wine as its CGI program, curl fetches it,
Pillow decodes it. badge-status.exe, beside it, answers a request from
127.0.0.1 with its report, as lines and as JSON, once its door is open
(badge-status.exe --open, run under Wine in the folder lighttpd runs it
from, the key taken from the URL it prints), and every request that must
get nothing with one line why (tests/support/status_door.py), from this
host and from a second network namespace through nginx, where the two
front ends that make a request look local are refused without the key and
served with it (the known limit); then the door itself and --close.

lighttpd passes a CGI program almost none of its own environment, so the
.exe is started through a small wrapper that names the Wine prefix; for
badge-status-without-gateway.exe (a copy of badge-status.exe) it also
unsets GATEWAY_INTERFACE, as a web server that leaves it out would. The
prefix is made for this test and its Wine server started before lighttpd:
Wine's background services, started by the first program of a prefix,
would otherwise inherit the CGI's output pipe and hold the response open.
"""
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import badge_server  # noqa: E402
import status_door  # noqa: E402


def check_status_report(port, cgi_bin, env):
    """badge-status.exe's CGI answers to requests from 127.0.0.1, and to
    those that must get nothing, from here and from another namespace;
    cgi_bin is the folder lighttpd runs it from, env Wine's environment."""
    def run(options):
        result = subprocess.run(["wine", os.path.join(cgi_bin, "badge-status.exe"), *options],
                                env=env, stdin=subprocess.DEVNULL, capture_output=True,
                                timeout=120)
        return (result.returncode, result.stdout.decode(errors="replace").replace("\r\n", "\n"),
                result.stderr.decode(errors="replace"))

    base = f"http://127.0.0.1:{port}/cgi-bin"
    status_door.expect_refused("before --open", badge_server.fetch(f"{base}/badge-status.exe"),
                               start=status_door.DOOR_CLOSED + "it is closed")
    key = status_door.open_door(run)
    lines, report = badge_server.fetch_status_report(f"{base}/badge-status.exe", key)
    assert "status text: (Not installed here)" in lines and lines[-1] == "exit status: 1", lines
    assert report["decision"]["templateFound"] is True, report["decision"]
    print(f"lighttpd + Wine: badge-status.exe 200 for 127.0.0.1 with the door's key, "
          f"{len(lines)} lines and JSON, running as {report['account']}")
    refused = status_door.check_local_routes(f"{base}/badge-status.exe", port,
                                             f"{base}/badge-status-without-gateway.exe", key)
    print(f"lighttpd + Wine: {refused} requests refused with one line (403, 405), HEAD the "
          "header alone")
    status_door.check_from_another_namespace("/cgi-bin/badge-status.exe", port, "lighttpd + Wine",
                                             key)
    made = status_door.check_door(f"{base}/badge-status.exe", key,
                                  os.path.join(cgi_bin, "badge-status.grant"), run)
    print(f"lighttpd + Wine: the door: {made} requests without the key, with another or with a "
          "grant not the administrator's refused; closed by --close")


def main(program, status_program):
    root = tempfile.mkdtemp(prefix="badge-wine-cgi-")
    prefix = os.path.join(root, "prefix")
    env = dict(os.environ, WINEPREFIX=prefix, WINEDEBUG="-all")
    quiet = dict(env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                 stderr=subprocess.DEVNULL)
    try:
        subprocess.run(["wineboot", "-i"], check=True, timeout=300, **quiet)
        # The server that made the prefix ends by itself; then one that stays.
        subprocess.run(["wineserver", "-w"], timeout=120, **quiet)
        subprocess.run(["wineserver", "-p"], check=True, **quiet)
        wrapper = os.path.join(root, "run-under-wine")
        with open(wrapper, "w") as f:
            f.write(f"#!/bin/sh\nexport WINEPREFIX='{prefix}' WINEDEBUG=-all\n"
                    "case \"$1\" in *-without-gateway.exe) unset GATEWAY_INTERFACE ;; esac\n"
                    "exec wine \"$@\"\n")
        os.chmod(wrapper, 0o755)

        server_root = os.path.join(root, "server")
        os.makedirs(server_root)
        with badge_server.serve(program, cgi_name="badge.exe", interpreter=wrapper,
                                root=server_root,
                                more_programs=[(status_program, "badge-status.exe"),
                                               (status_program,
                                                "badge-status-without-gateway.exe")]) as port:
            status, headers, body = badge_server.fetch(
                f"http://127.0.0.1:{port}/cgi-bin/badge.exe")
            check_status_report(port, os.path.join(server_root, "htdocs", "cgi-bin"), env)
        assert status == 200, status
        assert headers.get("content-type", "").lower() == "image/gif", headers
        # Binary all the way: a single CR LF pair would make "\r\r\n" here.
        assert b"\r\r\n" not in body[:16] and body.startswith(b"GIF87a"), body[:16]
        assert body.endswith(b"\x00\x3b"), body[-4:]
        badge_server.check_badge_gif(body)
        print(f"lighttpd + Wine: 200, {headers['content-type']}, {len(body)} bytes, "
              "17 frames of 111 x 58, loop 29285")
    finally:
        # The server and every Wine process of the prefix end before the
        # folder goes, so that none writes into it while it is removed.
        subprocess.run(["wineserver", "-k"], timeout=60, **quiet)
        subprocess.run(["wineserver", "-w"], timeout=60, **quiet)
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
