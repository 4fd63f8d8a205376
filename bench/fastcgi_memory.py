"""The badge as a FastCGI application: its resident size after 1,000 and
after 100,000 requests on one kept connection, every answer checked against
the first. Goal: the two within 1 MB (1024 KB) of each other.
Usage: fastcgi_memory.py BADGE_PROGRAM [REQUESTS]"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests",
                                "support"))
import fastcgi_client as fc  # noqa: E402


def resident_kb(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise SystemExit("no VmRSS")


def main(program, total):
    with fc.badge_process(program) as (process, path, _):
        c = fc.Connection(path)
        c.send(fc.request(1, keep=True))
        first = c.answer()[0]
        sizes = {}
        done = 1
        for target in (1000, total):
            while done < target:
                n = min(50, target - done)
                c.send(b"".join(fc.request(1 + (done + i) % 1000, keep=True) for i in range(n)))
                for _ in range(n):
                    if c.answer()[0] != first:
                        raise SystemExit(f"answer {done + 1} differs from the first")
                    done += 1
            sizes[target] = resident_kb(process.pid)
        c.close()
    early, late = sizes[1000], sizes[total]
    print(f"resident after 1,000 requests: {early} KB; after {total:,}: {late} KB; "
          f"difference {late - early} KB (goal within 1024 KB): "
          f"{'met' if abs(late - early) <= 1024 else 'NOT met'}")


if __name__ == "__main__":
    main(os.path.abspath(sys.argv[1]), int(sys.argv[2]) if len(sys.argv) > 2 else 100000)
