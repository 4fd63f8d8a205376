"""Per-request time of the Windows badge under Wine: as a CGI program (one
`wine badge.exe` per request, timed from start to exit) against the same
.exe as a FastCGI application started as IIS starts one
(tests/windows/fastcgi_host), timed per request by the host on a kept
connection. Prints medians and their ratio. With BASELINE=BADGE_EXE an
earlier build's FastCGI requests are timed too, taking turns with this one.

Wine's process start is not Windows': it says little about what a CGI
request costs on a real host, where an anti-virus product may also inspect
every new process. The FastCGI figure is the badge's own work plus a named
pipe round trip.

Usage: [BASELINE=BADGE_EXE] fastcgi_wine.py BADGE_EXE FASTCGI_HOST_EXE [CGI_RUNS] [FASTCGI_REQUESTS]
Runs in $WINEPREFIX when set, else in a new prefix of its own."""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time


def fastcgi_times(host, badge, env, answer, requests):
    """Milliseconds per request on a kept connection, as the host times
    them, and what the process said after the shutdown event."""
    process = subprocess.Popen(["wine", host, badge, "badge.exe"], env=env,
                               stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                               stderr=subprocess.DEVNULL, text=True)
    assert process.stdout.readline().strip() == "started"
    times = []
    for i in range(requests):
        process.stdin.write(f"request 1 {answer}\n")
        process.stdin.flush()
        line = process.stdout.readline().split()
        if not line or line[0] != "answer":
            raise SystemExit(f"request {i + 1}: {line}")
        times.append(float(line[5]))
    process.stdin.write("shutdown\n")
    process.stdin.flush()
    exited = process.stdout.readline().strip()
    process.stdin.write("quit\n")
    process.stdin.close()
    process.wait(timeout=60)
    return times, exited


def main(badge, host, cgi_runs, fastcgi_requests, baseline):
    work = tempfile.mkdtemp(prefix="badge-wine-bench-")
    env = dict(os.environ, WINEDEBUG="-all")
    if "WINEPREFIX" not in env:
        env["WINEPREFIX"] = os.path.join(work, "prefix")
        subprocess.run(["wineboot", "-i"], env=env, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, check=True, timeout=300)
    subprocess.run(["wineserver", "-p"], env=env, check=False)
    try:
        out = os.path.join(work, "out")
        cgi = []
        for _ in range(cgi_runs):
            with open(out, "wb") as f:
                started = time.monotonic()
                subprocess.run(["wine", badge], env=env, stdout=f, stderr=subprocess.DEVNULL,
                               stdin=subprocess.DEVNULL, check=True, timeout=60)
                cgi.append((time.monotonic() - started) * 1000)
        with open(out, "rb") as f:
            cgi_answer = f.read()

        answer = os.path.join(work, "answer")
        fastcgi, exited = fastcgi_times(host, badge, env, answer, fastcgi_requests)
        with open(answer, "rb") as f:
            if f.read() != cgi_answer:
                raise SystemExit("the FastCGI answer differs from the CGI program's")
        before = []
        if baseline:
            # The earlier build and this one take turns, a batch at a time.
            fastcgi = []
            for _ in range(3):
                before += fastcgi_times(host, baseline, env, answer, fastcgi_requests)[0]
                fastcgi += fastcgi_times(host, badge, env, answer, fastcgi_requests)[0]
    finally:
        subprocess.run(["wineserver", "-k"], env=env, check=False)
        shutil.rmtree(work, ignore_errors=True)
    c, f = statistics.median(cgi), statistics.median(fastcgi)
    print(f"under Wine: CGI {c:.1f} ms per request (median of {cgi_runs}, process start to exit); "
          f"FastCGI {f * 1000:.0f} us (median of {len(fastcgi)} on a kept connection); "
          f"ratio {c / f:.0f}x; after the shutdown event: {exited}")
    if before:
        b = statistics.median(before)
        print(f"FastCGI, the earlier build beside it: {b * 1000:.0f} us per request, this one "
              f"{f * 1000:.0f} us (medians of {len(before)} each, in turns)")
    print("(Wine's process start is not Windows': the CGI figure says little about a real host)")


if __name__ == "__main__":
    main(os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2]),
         int(sys.argv[3]) if len(sys.argv) > 3 else 20,
         int(sys.argv[4]) if len(sys.argv) > 4 else 500,
         os.path.abspath(os.environ["BASELINE"]) if os.environ.get("BASELINE") else None)
