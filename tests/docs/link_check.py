#!/usr/bin/env python3
"""Every link of the repository's Markdown documents leads somewhere: a
relative link to a file or folder that exists, and a link with #anchor to a
heading of the document it names (the anchor as the usual Markdown
renderers make it: lower case, punctuation dropped, spaces as hyphens).
Links to web addresses are not followed. Code blocks and code spans are
not read.

Usage: link_check.py ROOT
"""
import os
import re
import sys

SKIP = {".git", "build", "dist", "node_modules"}
LINK = re.compile(r"!?\[[^\]]*\]\(([^)\s]+)(?:\s+\"[^\"]*\")?\)")


def markdown_files(root):
    for folder, folders, files in os.walk(root):
        folders[:] = sorted(name for name in folders if name not in SKIP)
        for name in sorted(files):
            if name.endswith(".md"):
                yield os.path.join(folder, name)


def prose(text):
    """The document without its code blocks and code spans."""
    text = re.sub(r"^```.*?^```", "", text, flags=re.M | re.S)
    return re.sub(r"`[^`\n]*`", "", text)


def anchors(path):
    """The anchors of a document's headings."""
    with open(path, encoding="utf-8") as f:
        text = re.sub(r"^```.*?^```", "", f.read(), flags=re.M | re.S)
    found = set()
    for heading in re.findall(r"^#{1,6} (.+?)\s*#*$", text, re.M):
        slug = re.sub(r"[^\w\- ]", "", heading.strip().lower()).replace(" ", "-")
        found.add(slug)
    return found


def check(root):
    failures = []
    for path in markdown_files(root):
        with open(path, encoding="utf-8") as f:
            text = prose(f.read())
        shown = os.path.relpath(path, root)
        for target in LINK.findall(text):
            if re.match(r"[a-z]+:", target):
                continue  # a web address or mail link
            file, _, anchor = target.partition("#")
            linked = os.path.normpath(os.path.join(os.path.dirname(path), file)) if file else path
            if not os.path.exists(linked):
                failures.append(f"{shown}: the link {target} leads to nothing")
            elif anchor and (not linked.endswith(".md") or anchor not in anchors(linked)):
                failures.append(f"{shown}: the link {target} names no heading of "
                                f"{os.path.relpath(linked, root)}")
    return failures


def main():
    root = os.path.abspath(sys.argv[1])
    failures = check(root)
    for failure in failures:
        print(failure)
    count = len(list(markdown_files(root)))
    print(f"{count} documents: " + ("every link leads somewhere" if not failures
                                   else f"{len(failures)} broken links"))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
