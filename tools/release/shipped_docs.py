"""The administrator's documents as the release archive carries them: each
Markdown document of the repository becomes a plain text file of its own,
read in Notepad on any Windows.

- A document must be ASCII, so that no code page can show it wrong (and it
  needs no byte order mark).
- `badge-VERSION-windows.zip` becomes the archive's own name, and every
  other word VERSION the version, so that the text names what the reader
  holds.
- A link to another shipped document becomes its text and the archive's
  name of that document in brackets; a link within the document its text.
  A link to anything else cannot be followed from the archive, and stops
  the packing.
- Lines between `<!-- repository only -->` and `<!-- end repository only -->`
  (each alone on its line) stay in the repository: they speak of what the
  archive does not hold (the native build, the tests), and the archive's
  text leaves them out, markers included. Rendered Markdown hides the
  markers and shows the lines. A marker left open, closed twice or nested
  stops the packing.
- Line ends become CR LF, and blank lines at either end go.

The monitoring configurations go in byte for byte, ASCII with their LF line
ends: their readers are Prometheus, which reads LF on Linux and Windows
alike, and Nagios, which runs on Unix; the files are copied to the
monitoring server, not read on the web host.
"""
import re

# Repository document -> archive entry, in the order the archive holds them.
DOCUMENTS = (("docs/install.md", "INSTALL.txt"),
             ("docs/troubleshooting.md", "TROUBLESHOOTING.txt"),
             ("docs/monitoring.md", "MONITORING.txt"))
# Plain text files that go in as they are, with CR LF line ends.
TEXTS = (("LICENSE", "LICENSE"),
         ("THIRD-PARTY-NOTICES.txt", "THIRD-PARTY-NOTICES.txt"))
# Monitoring configurations that go in byte for byte (LF line ends).
CONFIGURATIONS = (("docs/badge.rules.yml", "badge.rules.yml"),
                  ("docs/badge-nagios.cfg", "badge-nagios.cfg"))
ARCHIVE_NAME_TOKEN = "badge-VERSION-windows.zip"
LINK = re.compile(r"(!?)\[([^\]]+)\]\(([^)\s]+)\)")
REPOSITORY_ONLY = "<!-- repository only -->"
END_REPOSITORY_ONLY = "<!-- end repository only -->"


class DocumentError(Exception):
    """What makes a document unfit to ship, as one line."""


def archive_name(version, signed):
    """The release archive's file name; a signed one is named apart, so that
    neither replaces the other."""
    return f"badge-{version}-windows{'-signed' if signed else ''}.zip"


def _render_link(match, source):
    image, text, target = match.groups()
    if image:
        raise DocumentError(f"{source}: a picture ({target}) cannot be shown in a text file")
    if target.startswith("#"):
        return text
    document = target.split("#", 1)[0]
    entries = {path.rsplit("/", 1)[-1]: entry for path, entry in DOCUMENTS}
    if document in entries:
        return f"{text} ({entries[document]})"
    raise DocumentError(f"{source}: the link to {target} points outside the archive")


def shipped_lines(lines, source):
    """The lines of a Markdown document without its repository-only
    blocks. Where a block stood between two blank lines, one of them goes
    with it."""
    kept = []
    opened_at = None
    just_closed = False
    for number, line in enumerate(lines, 1):
        marker = line.strip()
        if marker == REPOSITORY_ONLY:
            if opened_at is not None:
                raise DocumentError(f"{source}: line {number} opens a repository-only block "
                                    f"inside the one of line {opened_at}")
            opened_at = number
        elif marker == END_REPOSITORY_ONLY:
            if opened_at is None:
                raise DocumentError(f"{source}: line {number} closes a repository-only block "
                                    "that is not open")
            opened_at = None
            just_closed = True
            continue
        elif opened_at is None and \
                not (just_closed and not marker and (not kept or not kept[-1].strip())):
            kept.append(line)
        just_closed = False
    if opened_at is not None:
        raise DocumentError(f"{source}: the repository-only block of line {opened_at} is not "
                            "closed")
    return kept


def render_text(text, source, version, name, markdown=True):
    """A document's text as the archive holds it (bytes); a plain text
    (markdown False) only gets its line ends."""
    bad = [number for number, line in enumerate(text.splitlines(), 1)
           if any(ord(c) > 127 for c in line)]
    if bad:
        raise DocumentError(f"{source}: line {bad[0]} is not ASCII")
    lines = []
    fenced = False
    for line in shipped_lines(text.splitlines(), source) if markdown else text.splitlines():
        if markdown:
            if line.startswith("```"):
                fenced = not fenced
            line = line.replace(ARCHIVE_NAME_TOKEN, name)
            line = re.sub(r"\bVERSION\b", version, line)
            if not fenced:
                line = LINK.sub(lambda m: _render_link(m, source), line)
        lines.append(line)
    while lines and not lines[0].strip():
        lines.pop(0)
    while lines and not lines[-1].strip():
        lines.pop()
    if not lines:
        raise DocumentError(f"{source} is empty")
    return "".join(line + "\r\n" for line in lines).encode("ascii")


def shipped_files(root, version, signed):
    """(entry name, bytes) of every document and text the archive carries,
    read from the repository at root."""
    name = archive_name(version, signed)
    files = []
    for path, entry in DOCUMENTS + TEXTS:
        try:
            with open(f"{root}/{path}", encoding="utf-8") as f:
                text = f.read()
        except (OSError, UnicodeDecodeError) as error:
            raise DocumentError(f"cannot read {path}: {error}")
        files.append((entry, render_text(text, path, version, name,
                                         markdown=path.endswith(".md"))))
    for path, entry in CONFIGURATIONS:
        try:
            with open(f"{root}/{path}", "rb") as f:
                data = f.read()
        except OSError as error:
            raise DocumentError(f"cannot read {path}: {error}")
        if any(byte > 127 for byte in data) or b"\r" in data or not data.endswith(b"\n"):
            raise DocumentError(f"{path} must be ASCII with LF line ends, the last one too")
        files.append((entry, data))
    return files
