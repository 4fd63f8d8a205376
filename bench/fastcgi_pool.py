"""Starts COUNT copies of a FastCGI program on one listening Unix socket, as
spawn-fcgi or lighttpd's bin-path start them (the socket as standard input,
an environment of only the NAME=VALUE words given before PROGRAM, the
arguments given after it), prints their process ids on one line, and ends
them when it is sent SIGTERM or SIGINT.
Usage: fastcgi_pool.py SOCKET COUNT [NAME=VALUE...] PROGRAM [ARGUMENT...]"""
import os
import signal
import socket
import subprocess
import sys


def main(path, count, environment, program, arguments):
    listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    listener.bind(path)
    # Web servers other than root (Apache's worker user) connect too.
    os.chmod(path, 0o777)
    listener.listen(1024)
    children = [subprocess.Popen([program, *arguments], stdin=listener.fileno(),
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=environment,
                                 cwd="/")
                for _ in range(count)]
    listener.close()
    print(" ".join(str(c.pid) for c in children), flush=True)
    def stop(*_):
        raise SystemExit(0)
    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    try:
        while True:
            signal.pause()
    finally:
        for c in children:
            c.terminate()
        for c in children:
            try:
                c.wait(timeout=10)
            except subprocess.TimeoutExpired:
                c.kill()
        os.unlink(path)


if __name__ == "__main__":
    words = sys.argv[3:]
    settings = 0
    while settings < len(words) and "=" in words[settings] and not words[settings].startswith("/"):
        settings += 1
    environment = dict(word.split("=", 1) for word in words[:settings])
    main(sys.argv[1], int(sys.argv[2]), environment, os.path.abspath(words[settings]),
         words[settings + 1:])
