"""The badge process's own CPU time per FastCGI request, user and system,
read from the kernel's accounts of the process (/proc/PID/stat for the
split, /proc/PID/schedstat for the total in nanoseconds): on one kept
connection (requests pipelined 50 at a time) and on a new connection per
request. The client is Python; its own time is not counted. With a second
program (an earlier build), both take turns, round after round, and the
medians are printed side by side. Every answer must be the first's bytes.
Usage: fastcgi_cpu.py PROGRAM [BASELINE] [KEPT_REQUESTS] [NEW_REQUESTS] [ROUNDS]"""
import os
import statistics
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests",
                                "support"))
import fastcgi_client as fc  # noqa: E402

TICK = os.sysconf("SC_CLK_TCK")


def cpu(pid):
    """(user seconds, system seconds, total seconds from schedstat)"""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    with open(f"/proc/{pid}/schedstat") as f:
        total = int(f.read().split()[0]) / 1e9
    return int(fields[11]) / TICK, int(fields[12]) / TICK, total


def kept(path, count, first):
    c = fc.Connection(path)
    done = 0
    while done < count:
        n = min(50, count - done)
        c.send(b"".join(fc.request(1 + (done + i) % 1000, keep=True) for i in range(n)))
        for _ in range(n):
            if c.answer()[0] != first:
                raise SystemExit("an answer on the kept connection differs from the first")
        done += n
    c.close()


def new(path, count, first):
    for _ in range(count):
        c = fc.Connection(path)
        c.send(fc.request(1))
        if c.answer()[0] != first:
            raise SystemExit("an answer on a new connection differs from the first")
        c.close()


def measure(program, kept_count, new_count):
    """µs per request (user, system, total) on a kept connection and on new ones."""
    with fc.badge_process(program) as (process, path, _):
        c = fc.Connection(path)
        c.send(fc.request(1))
        first = c.answer()[0]
        c.close()
        kept(path, 1000, first)  # warm up
        figures = []
        for run, count in ((kept, kept_count), (new, new_count)):
            before = cpu(process.pid)
            run(path, count, first)
            after = cpu(process.pid)
            figures.append(tuple((a - b) / count * 1e6 for a, b in zip(after, before)))
        return first, figures


def main(programs, kept_count, new_count, rounds):
    results = {p: [] for p in programs}
    answers = {}
    for _ in range(rounds):
        for p in programs:
            answers[p], figures = measure(p, kept_count, new_count)
            results[p].append(figures)
    print(f"badge process CPU per FastCGI request, us (median of {rounds} rounds; "
          f"{kept_count:,} requests on one kept connection, {new_count:,} on new connections)")
    print(f"{'program':<10} {'connection':<10} {'user':>7} {'system':>7} {'user+sys':>9} "
          f"{'schedstat':>9}")
    for name, p in zip(("badge", "baseline"), programs):
        for k, connection in enumerate(("kept", "new")):
            u = statistics.median(r[k][0] for r in results[p])
            s = statistics.median(r[k][1] for r in results[p])
            t = statistics.median(r[k][2] for r in results[p])
            us = statistics.median(r[k][0] + r[k][1] for r in results[p])
            print(f"{name:<10} {connection:<10} {u:7.1f} {s:7.1f} {us:9.1f} {t:9.1f}")
    if len(programs) == 2 and answers[programs[0]] != answers[programs[1]]:
        raise SystemExit("the two programs answer different bytes")
    kept_total = statistics.median(r[0][0] + r[0][1] for r in results[programs[0]])
    print(f"goal: at most 3 us user+system per cached request on a kept connection: "
          f"{kept_total:.1f} us, {'met' if kept_total <= 3 else 'NOT met'}")


if __name__ == "__main__":
    args = sys.argv[1:]
    progs = [os.path.abspath(a) for a in args[:2] if not a.isdigit()]
    numbers = [int(a) for a in args if a.isdigit()]
    main(progs, *(numbers + [100000, 20000, 3][len(numbers):]))
