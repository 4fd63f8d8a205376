#!/usr/bin/env python3
"""The release archive is reproducible: two checkouts of the same sources in
directories of different names and depths, each built from scratch with
`make dist` one after the other (so at different times), give byte-identical
programs and a byte-identical archive, and no program holds the path of the
checkout it was built in. The first checkout's archive is then checked as a
release (check_archive.py) and left for the signing test.

Usage: two_checkouts.py --source ROOT --work DIR --version V
"""
import argparse
import os
import shutil
import subprocess
import sys
import time
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from check_archive import check_archive  # noqa: E402
from release_run import commit_time, finish, make_dist  # noqa: E402

PROGRAMS = ["badge/badge.exe", "badge_status/badge-status.exe"]
BUILDS = ["build/mingw32", "build/mingw"]


def checkout(source, target):
    """The sources as they are in the working tree: tracked files and new
    ones not ignored (so that a change not yet committed is what is built)."""
    listed = subprocess.run(["git", "-C", source, "ls-files", "-z", "-co", "--exclude-standard"],
                            capture_output=True, check=True).stdout.split(b"\0")
    shutil.rmtree(target, ignore_errors=True)
    for name in filter(None, (entry.decode() for entry in listed)):
        origin = os.path.join(source, name)
        if os.path.isfile(origin):
            os.makedirs(os.path.dirname(os.path.join(target, name)), exist_ok=True)
            shutil.copy2(origin, os.path.join(target, name))


def path_forms(path):
    """A directory's path as a program could hold it: as given, with
    backslashes, as ANSI and as UTF-16 text."""
    forms = set()
    for text in (path, path.replace("/", "\\")):
        forms.add(text.encode())
        forms.add(text.encode("utf-16-le"))
    return forms


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--source", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--version", required=True)
    args = parser.parse_args()
    epoch = commit_time(args.source)
    trees = [os.path.join(args.work, "first"),
             os.path.join(args.work, "second checkout", "a level deeper")]
    for tree in trees:
        checkout(args.source, tree)
    failures = []
    for number, tree in enumerate(trees):
        if number:
            time.sleep(2)  # a link time stamp, if there were one, would differ
        started = time.strftime("%H:%M:%S")
        said = make_dist(tree, epoch)
        print(f"{tree}: built from {started} to {time.strftime('%H:%M:%S')}: "
              f"{said.strip().splitlines()[-1]}", flush=True)

    archive = f"dist/badge-{args.version}-windows.zip"
    for name in [archive] + [f"{build}/{program}" for build in BUILDS for program in PROGRAMS]:
        contents = []
        for tree in trees:
            with open(os.path.join(tree, name), "rb") as f:
                contents.append(f.read())
        if contents[0] != contents[1]:
            failures.append(f"{name} differs between the two checkouts")
        for tree, data in zip(trees, contents):
            for form in path_forms(os.path.abspath(tree)) | path_forms(args.source):
                if form in data:
                    failures.append(f"{name} holds the build path {form!r}")
    with zipfile.ZipFile(os.path.join(trees[0], archive)) as z:
        print("archive:", ", ".join(f"{i.filename} {i.file_size}" for i in z.infolist()))

    failures += check_archive(os.path.join(trees[0], archive), args.version, epoch, args.source)
    shutil.rmtree(trees[1], ignore_errors=True)
    return finish(failures, "two checkouts", "the same archive, a release")


if __name__ == "__main__":
    sys.exit(main())
