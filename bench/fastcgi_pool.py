"""Starts COUNT copies of a FastCGI program on one listening Unix socket, as
spawn-fcgi or lighttpd's bin-path start them (the socket as standard input,
an empty environment, the arguments given after PROGRAM), prints their
process ids on one line, and ends them when it is sent SIGTERM or SIGINT.
Usage: fastcgi_pool.py SOCKET COUNT PROGRAM [ARGUMENT...]"""
import os
import signal
import socket
import subprocess
import sys


def main(path, count, program, arguments):
    listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    listener.bind(path)
    # Web servers other than root (Apache's worker user) connect too.
    os.chmod(path, 0o777)
    listener.listen(1024)
    children = [subprocess.Popen([program, *arguments], stdin=listener.fileno(),
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env={},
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
    main(sys.argv[1], int(sys.argv[2]), os.path.abspath(sys.argv[3]), sys.argv[4:])
