"""THIRD-PARTY-NOTICES.txt read as its reader needs it: every notice
("== title ==") gives, for each copyright it names, the licence the code is
used under, as text. A copyright line alone grants nothing.

A licence text is the paragraph right after a line that begins with
"Copyright": it grants or names the terms ("Permission is hereby granted",
"are permitted", "licensed under", "distributed under"), and when it ends
with a colon ("The exception reads:"), the text it announces follows before
the next copyright line.
"""
import re

GRANT = re.compile(r"\bpermission\b|\bpermitted\b|\blicensed under\b|\bdistributed under\b",
                   re.I)


def notices(text):
    """(title, body) of every notice, in order."""
    parts = re.split(r"^== (.+) ==$", text.replace("\r\n", "\n"), flags=re.M)
    return list(zip(parts[1::2], parts[2::2]))


def paragraphs(body):
    return [paragraph.strip() for paragraph in re.split(r"\n\s*\n", body) if paragraph.strip()]


def copyrights_without_licence(body):
    """The copyright lines of a notice's body that no licence text follows."""
    missing = []
    found = paragraphs(body)
    for at, paragraph in enumerate(found):
        if not paragraph.startswith("Copyright"):
            continue
        holder = paragraph.splitlines()[0]
        following = found[at + 1:]
        if not following or following[0].startswith("Copyright") or \
                not GRANT.search(following[0]):
            missing.append(holder)
        elif following[0].endswith(":") and \
                (len(following) < 2 or following[1].startswith("Copyright")):
            missing.append(holder)
    return missing


def notice_problems(text):
    """Every notice that lacks a licence text, as lines."""
    problems = []
    for title, body in notices(text):
        if not any(paragraph.startswith("Copyright") for paragraph in paragraphs(body)) and \
                not GRANT.search(body):
            problems.append(f'the notice "{title}" gives no licence')
        for holder in copyrights_without_licence(body):
            problems.append(f'the notice "{title}": "{holder}" is followed by no licence text')
    return problems
