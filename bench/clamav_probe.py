#!/usr/bin/env python3
"""The ClamAV probe's cost per request beside two bare PING round trips,
against a private clamd (tests/support/clamd_host.py) on a fresh database.
The bench is pinned to one CPU (BENCH_CPU, or the first this script may
use); clamd is not, so that its threads do not wait for the bench's CPU.

Usage: bench/clamav_probe.py BENCH_PROGRAM [ROUNDS] [PER_ROUND]
"""
import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests",
                                "support"))
import clamd_host  # noqa: E402


def pinned(command):
    if not shutil.which("taskset"):
        return command
    cpu = os.environ.get("BENCH_CPU") or str(min(os.sched_getaffinity(0)))
    return ["taskset", "-c", cpu, *command]


def main(program, *counts):
    clamd_host.require_packages()
    with clamd_host.running_clamd() as host:
        return subprocess.run(pinned([program, host.config, host.socket, *counts])).returncode


if __name__ == "__main__":
    if len(sys.argv) < 2:
        raise SystemExit(__doc__)
    sys.exit(main(*sys.argv[1:]))
