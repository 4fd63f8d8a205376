"""Per-request time of the Windows badge under Wine: as a CGI program (one
`wine badge.exe` per request, timed from start to exit) against the same
.exe as a FastCGI application started as IIS starts one
(tests/windows/fastcgi_host), timed per request by the host on a kept
connection. Prints medians and their ratio.

Wine's process start is not Windows': it says little about what a CGI
request costs on a real host, where an anti-virus product may also inspect
every new process. The FastCGI figure is the badge's own work plus a named
pipe round trip.

Usage: fastcgi_wine.py BADGE_EXE FASTCGI_HOST_EXE [CGI_RUNS] [FASTCGI_REQUESTS]
Runs in $WINEPREFIX when set, else in a new prefix of its own."""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time


def main(badge, host, cgi_runs, fastcgi_requests):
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

        process = subprocess.Popen(["wine", host, badge, "badge.exe"], env=env,
                                   stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                   stderr=subprocess.DEVNULL, text=True)
        assert process.stdout.readline().strip() == "started"
        fastcgi = []
        answer = os.path.join(work, "answer")
        for i in range(fastcgi_requests):
            process.stdin.write(f"request 1 {answer}\n")
            process.stdin.flush()
            line = process.stdout.readline().split()
            if not line or line[0] != "answer":
                raise SystemExit(f"request {i + 1}: {line}")
            fastcgi.append(float(line[5]))
        process.stdin.write("shutdown\n")
        process.stdin.flush()
        exited = process.stdout.readline().strip()
        process.stdin.write("quit\n")
        process.stdin.close()
        process.wait(timeout=60)
        with open(answer, "rb") as f:
            if f.read() != cgi_answer:
                raise SystemExit("the FastCGI answer differs from the CGI program's")
    finally:
        subprocess.run(["wineserver", "-k"], env=env, check=False)
        shutil.rmtree(work, ignore_errors=True)
    c, f = statistics.median(cgi), statistics.median(fastcgi)
    print(f"under Wine: CGI {c:.1f} ms per request (median of {cgi_runs}, process start to exit); "
          f"FastCGI {f:.2f} ms (median of {fastcgi_requests} on a kept connection); "
          f"ratio {c / f:.0f}x; after the shutdown event: {exited}")
    print("(Wine's process start is not Windows': the CGI figure says little about a real host)")


if __name__ == "__main__":
    main(os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2]),
         int(sys.argv[3]) if len(sys.argv) > 3 else 20,
         int(sys.argv[4]) if len(sys.argv) > 4 else 500)
