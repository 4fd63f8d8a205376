"""What both release tests do alike: take the last commit's time, run
`make dist` in a checkout, and end with their list of problems."""
import os
import subprocess


def commit_time(source):
    """The last commit's time, seconds since 1970: every entry's date."""
    result = subprocess.run(["git", "-C", source, "log", "-1", "--format=%ct"],
                            capture_output=True, text=True, check=True)
    return int(result.stdout)


def make_dist(tree, epoch, *settings):
    """Runs `make dist` in tree with the given epoch and more make settings
    ("NAME=value"); returns all it printed. Stops the test when it fails."""
    jobs = min(6, os.cpu_count() or 1)
    result = subprocess.run(["make", "-C", tree, "--no-print-directory", "dist", f"JOBS={jobs}",
                             f"SOURCE_DATE_EPOCH={epoch}", *settings],
                            stdin=subprocess.DEVNULL, capture_output=True, text=True)
    said = result.stdout + result.stderr
    if result.returncode != 0:
        raise SystemExit(f"make dist in {tree} failed:\n{said}")
    return said


def finish(failures, test, passed):
    """Prints each problem and the test's last line; the exit status."""
    for failure in failures:
        print(failure)
    print(f"{test}: " + (passed if not failures else f"{len(failures)} problems"))
    return 1 if failures else 0
