#!/usr/bin/env python3
"""THIRD-PARTY-NOTICES.txt names every piece of the toolchain's runtime that
the link put into the programs. What was linked is read from the programs'
link maps (ld -Map): every archive a member was taken from and every object
file loaded from outside the build, and for the archives whose members carry
licences of their own (OWN_LICENCES), the members themselves. Each of them
must be on a "Linked from:" line of the notices, a member as
"archive(member.o ...)". And every notice must give the licence text of each
copyright it names, not only the copyright line (tools/release/notices.py).

Usage: runtime_notices.py --notices THIRD-PARTY-NOTICES.txt --build DIR MAP...
"""
import argparse
import os
import re
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                "..", "..", "tools", "release"))
from notices import notice_problems  # noqa: E402

# Members of the mingw-w64 runtime library whose sources carry a licence of
# their own beside the runtime's (the gdtoa number conversions and the
# formatted output built on them, Lucent / David M. Gay; strtok_r, BSD), by
# the stem of the member's name.
OWN_LICENCES = {
    "libmingwex.a": {
        "arithchk", "dmisc", "dtoa", "g_dfmt", "gdtoa", "gethex", "g_ffmt", "g__fmt", "gmisc",
        "g_xfmt", "hd_init", "hexnan", "misc", "qnan", "smisc", "strtodg", "strtodnrp",
        "strtof", "strtopx", "sum", "ulp", "mingw_pformat", "strtok_r",
    },
}


def linked(map_text, build):
    """(archives, objects, members): the toolchain's archives and object
    files the link took something from, and (archive, member stem) pairs."""
    archives, objects, members = set(), set(), set()
    for archive, member in re.findall(r"^(\S+\.a)\((\S+?)\)$", map_text, re.M):
        if not os.path.isabs(archive) or archive.startswith(build):
            continue  # the project's own libraries
        name = os.path.basename(archive)
        archives.add(name)
        stem = member.rsplit("-", 1)[-1]
        if stem.endswith(".o"):
            members.add((name, stem[:-2]))
    for loaded in re.findall(r"^LOAD (\S+\.o)$", map_text, re.M):
        if os.path.isabs(loaded) and not loaded.startswith(build):
            objects.add(os.path.basename(loaded))
    return archives, objects, members


def named(notices):
    """(names, members) that the notices' "Linked from:" lines give."""
    names, members = set(), set()
    for line in re.findall(r"^Linked from: (.+)$", notices, re.M):
        for entry in re.findall(r"[^,\s(]+(?:\([^)]*\))?", line):
            found = re.fullmatch(r"([^(]+)\(([^)]*)\)", entry)
            if found:
                for member in found.group(2).split():
                    members.add((found.group(1), member.removesuffix(".o")))
            else:
                names.add(entry)
    return names, members


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--notices", required=True)
    parser.add_argument("--build", required=True, help="the build directory")
    parser.add_argument("maps", nargs="+")
    args = parser.parse_args()
    with open(args.notices, encoding="ascii") as f:
        text = f.read()
    names, noticed_members = named(text)
    failures = [f"{args.notices}: {problem}" for problem in notice_problems(text)]
    build = os.path.abspath(args.build)
    for path in args.maps:
        with open(path) as f:
            archives, objects, members = linked(f.read(), build)
        if not archives:
            failures.append(f"{path}: no archive of the toolchain in the link map")
        for name in sorted((archives | objects) - names):
            failures.append(f"{path}: {name} is linked in, and no notice names it")
        for archive, stem in sorted(members):
            if stem in OWN_LICENCES.get(archive, ()) and (archive, stem) not in noticed_members:
                failures.append(f"{path}: {archive}({stem}.o) is linked in, and no notice "
                                "names it")
        print(f"{os.path.basename(path)}: {', '.join(sorted(archives | objects))}")
    for failure in failures:
        print(failure)
    print("notices: " + ("every runtime library linked in is named, with its licence"
                         if not failures
                         else f"{len(failures)} problems"))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
