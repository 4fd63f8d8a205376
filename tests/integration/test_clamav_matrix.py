"""The native badge on a Linux host with ClamAV, scenario by scenario,
against a real clamd (tests/support/clamd_host.py) and through real web
servers (tests/support/web_servers.py): as CGI through lighttpd, nginx
with fcgiwrap and Apache, and as FastCGI through lighttpd (bin-path),
nginx (a process started as spawn-fcgi starts one) and Apache (a process
spawn-fcgi starts). Every server is
started once and keeps running; the environment each passes to the badge
names one clamd.conf path, a link that each scenario points at its own
host's configuration, so that the FastCGI processes also see the host
change between their requests.

For each scenario every server's answer must be the badge that the native
driver renders for the same answers and one of the seconds the requests
took (tests/windows/render_badge), and badge-status must agree: its JSON
report and its lines (the same badge and status text), its exit status,
--check as Nagios 4 records it, and --prometheus as promtool accepts it
and node_exporter's textfile collector serves it. As root it runs as
nobody too, as a web server's account would. Last, a peer that accepts
and never answers: every request gives up after 5 s, and a FastCGI
process answers the next one at once, asking nothing for 30 s.

The badge runs in a time zone 14 hours ahead of UTC, so that the local
time of the 46-day rule and the database's month/year, and the UTC time of
the clock digits, are told apart: the fresh database is built one hour
before a UTC month begins, which is already the new month locally.
"""
import contextlib
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import clamd_host  # noqa: E402
import monitoring_peers  # noqa: E402
import web_servers  # noqa: E402

HEADER = b"Content-type: Image/gif\r\n\r\n"
LOCAL_OFFSET = 14 * 3600
TZ = "KIR-14"  # POSIX form of UTC+14 without DST: needs no zone database
PROTECTED, NOT_INSTALLED, UPDATE_NOW, NOT_RUNNING, NOT_ENABLED = 1, 2, 3, 4, 5
HUNG = "clamd accepts but never answers PING"
CALL_LIMIT = 5  # seconds the badge waits for clamd
SHOWN = {PROTECTED: "protected", NOT_INSTALLED: "not_installed", UPDATE_NOW: "update_now",
         NOT_RUNNING: "not_running", NOT_ENABLED: "not_enabled"}
WARNING_TEXTS = {NOT_INSTALLED: "(Not installed here)", UPDATE_NOW: "Update now",
                 NOT_RUNNING: "(Not running here)", NOT_ENABLED: "(Not enabled here)"}


def before_a_month_begins(now):
    """One hour before the start of the latest UTC month that began at least
    two hours ago: less than 46 days back, and already the next month in
    the badge's local time."""
    year, month = time.gmtime(now)[:2]
    start = clamd_host.utc_seconds(year, month, 1)
    if now - start < 2 * 3600:
        year, month = (year - 1, 12) if month == 1 else (year, month - 1)
        start = clamd_host.utc_seconds(year, month, 1)
    return start - 3600


def local_month_year(seconds):
    fields = time.gmtime(seconds + LOCAL_OFFSET)
    return fields.tm_year, fields.tm_mon


# Each scenario: (name, badge row, how its host is made). A maker is a
# context manager yielding the host (clamd_host.ClamdHost).
@contextlib.contextmanager
def fresh_database(tcp=False):
    with clamd_host.running_clamd(built_at=before_a_month_begins(int(time.time())), tcp=tcp) as host:
        yield host


@contextlib.contextmanager
def database_of_age(days, hours=0):
    with clamd_host.running_clamd(built_at=clamd_host.days_ago(days, hours)) as host:
        yield host


@contextlib.contextmanager
def no_database_folder_empty():
    with clamd_host.private_host(built_at=None) as host:  # clamd refuses to start without one
        yield host


@contextlib.contextmanager
def database_removed_under_running_clamd():
    with fresh_database() as host:
        clamd_host.remove_databases(host)
        yield host


@contextlib.contextmanager
def clamd_stopped(kill):
    with fresh_database() as host:
        clamd_host.stop_clamd(host, kill=kill)
        assert os.path.exists(host.socket) == kill, "SIGTERM removes the socket, SIGKILL leaves it"
        yield host


@contextlib.contextmanager
def pong_without_database():
    with clamd_host.stand_in_peer(built_at=before_a_month_begins(int(time.time()))) as host:
        yield host


@contextlib.contextmanager
def clamd_never_answers():
    with clamd_host.stand_in_peer(built_at=before_a_month_begins(int(time.time())),
                                  replies={b"zPING": None}) as host:
        yield host


SCENARIOS = [
    ("fresh database, clamd up", PROTECTED, lambda: fresh_database()),
    ("fresh database, clamd on TCP", PROTECTED, lambda: fresh_database(tcp=True)),
    ("no database, folder empty, no clamd", NOT_INSTALLED, no_database_folder_empty),
    ("database removed, clamd runs on", NOT_INSTALLED, database_removed_under_running_clamd),
    ("database exactly 46 days old", UPDATE_NOW, lambda: database_of_age(46)),
    ("database 45 days 23 hours old", PROTECTED, lambda: database_of_age(45, 23)),
    ("clamd stopped, socket gone", NOT_RUNNING, lambda: clamd_stopped(kill=False)),
    ("clamd killed, socket left, refused", NOT_RUNNING, lambda: clamd_stopped(kill=True)),
    ("PONG but no database in VERSION", NOT_ENABLED, pong_without_database),
    # Last: it leaves each FastCGI process holding clamd back for 30 s.
    (HUNG, NOT_RUNNING, clamd_never_answers),
]


def rendered(renderer, row, year, month, clock):
    result = subprocess.run([renderer, str(row), str(year), str(month), clock],
                            capture_output=True, check=True, timeout=60)
    return result.stdout


def utc_clocks(before, after):
    return [time.strftime("%H%M%S", time.gmtime(second))
            for second in range(int(before), int(after) + 1)]


def expected_answers(renderer, row, host, before, after):
    """Every response the native driver gives for row in the seconds from
    before to after."""
    year, month = local_month_year(host.built_at) if host.built_at else (2026, 1)
    clocks = utc_clocks(before, after) if row == PROTECTED else ["120000"]
    return {rendered(renderer, row, year, month, clock) for clock in clocks}


def status_text_problem(row, host, text, before, after):
    if row != PROTECTED:
        return None if text == WARNING_TEXTS[row] else \
            f"status text {text!r}, the badge's is {WARNING_TEXTS[row]!r}"
    year, month = local_month_year(host.built_at)
    prefix = f"Updated: {month:02d}/{year % 100:02d} "
    if text.startswith(prefix) and text[len(prefix):] in utc_clocks(before, after):
        return None
    return f"status text {text!r}, not {prefix!r} and the UTC clock"


def fetch(url):
    with urllib.request.urlopen(url, timeout=60) as response:
        return response.status, response.headers.get("Content-Type", ""), response.read()


def badge_problems(name, url, renderer, row, host, within=None):
    """What is wrong with the answer at url; within: (least, most) seconds
    it may take."""
    problems = []
    before = time.time()
    try:
        status, content_type, body = fetch(url)
    except OSError as error:
        return [f"{name}: {error!r}"]
    after = time.time()
    if within and not within[0] <= after - before <= within[1]:
        problems.append(f"{name}: answered in {after - before:.1f} s, not {within[0]} to "
                        f"{within[1]} s")
    if status != 200 or content_type.lower() != "image/gif":
        problems.append(f"{name}: {status} {content_type!r}")
    answers = expected_answers(renderer, row, host, before, after)
    if HEADER + body not in answers:
        problems.append(f"{name}: not the native driver's badge {SHOWN[row]} ({len(body)} bytes)")
    return problems


NOBODYS_COPIES = {}


def copy_for_nobody(program):
    """The program copied into a folder that nobody may enter: the build
    tree may lie in a folder only its owner can enter (a clone in a
    mktemp -d folder), as no web server account's program does."""
    if program not in NOBODYS_COPIES:
        folder = tempfile.mkdtemp(prefix="badge-nobody-")
        os.chmod(folder, 0o755)
        copy = os.path.join(folder, os.path.basename(program))
        shutil.copy(program, copy)
        os.chmod(copy, 0o755)
        NOBODYS_COPIES[program] = copy
    return NOBODYS_COPIES[program]


def run_status(status_program, environment, arguments, as_nobody=False):
    command = [status_program, *arguments]
    cwd = None
    if as_nobody:
        command = ["/usr/sbin/runuser", "-u", "nobody", "--", "/usr/bin/env",
                   copy_for_nobody(status_program), *arguments]
        cwd = "/"
    before = time.time()
    result = subprocess.run(command, env=environment, capture_output=True, timeout=60, cwd=cwd)
    return result, before, time.time()


def report_problems(status_program, environment, row, host, as_nobody=False):
    """badge-status's JSON report, its lines and its exit status against the row."""
    who = "as nobody, " if as_nobody else ""
    problems = []
    want_exit = 0 if row == PROTECTED else 1
    want_badge = "protected" if row == PROTECTED else "warning"
    result, before, after = run_status(status_program, environment, ["--json"], as_nobody)
    if result.returncode != want_exit or result.stderr:
        problems.append(f"{who}--json: exit {result.returncode}, {result.stderr[-300:]!r}")
    try:
        report = json.loads(result.stdout)
    except ValueError as error:
        return problems + [f"{who}--json is no JSON: {error}"]
    decision = report.get("decision") or {}
    if report.get("product") != "clamav":
        problems.append(f"{who}--json: product {report.get('product')!r}, ClamAV was asked")
    if decision.get("badge") != want_badge:
        problems.append(f"{who}--json: badge {decision.get('badge')!r}, the badge is {want_badge}")
    problem = status_text_problem(row, host, decision.get("statusText", ""), before, after)
    if problem:
        problems.append(f"{who}--json: {problem}")
    result, before, after = run_status(status_program, environment, [], as_nobody)
    lines = result.stdout.decode(errors="replace").splitlines()
    if result.returncode != want_exit:
        problems.append(f"{who}lines: exit {result.returncode}")
    if f"badge: {want_badge}" not in lines:
        problems.append(f"{who}lines: no \"badge: {want_badge}\"")
    texts = [line[len("status text: "):] for line in lines if line.startswith("status text: ")]
    problem = status_text_problem(row, host, texts[0] if texts else "", before, after)
    if problem:
        problems.append(f"{who}lines: {problem}")
    return problems


def check_problems(nagios, row, host):
    """--check as Nagios records it: the state, the badge's text first."""
    before = time.time()
    state, output, performance = nagios.check("badge_clamav")
    after = time.time()
    want_state = "OK" if row == PROTECTED else "WARNING"
    problems = []
    prefix = f"BADGE {want_state} - "
    if state != want_state or not output.startswith(prefix):
        return [f"Nagios recorded {state} {output!r}"]
    text = output[len(prefix):]
    if "ClamAV: " not in text:
        problems.append(f"Nagios: the line names no ClamAV: {output!r}")
    if row == PROTECTED:
        text = text[len("protected ("):].split(")")[0] if text.startswith("protected (") else text
    else:
        text = text.split(":")[0]
    problem = status_text_problem(row, host, text, before, after)
    if problem:
        problems.append(f"Nagios: {problem} in {output!r}")
    age_known = row != NOT_INSTALLED
    if performance.startswith("definitions_age_days=U") == age_known:
        problems.append(f"Nagios performance data {performance!r}")
    elif age_known:
        # The warning threshold turns on the day the badge does.
        value, _, thresholds = performance.partition("=")[2].partition(";")
        if thresholds != "45;;0" or (int(value) > 45) != (row == UPDATE_NOW):
            problems.append(f"Nagios performance data {performance!r} for the badge {row}")
    return problems


def metrics_problems(status_program, environment, exporter, prom, row):
    result, _, _ = run_status(status_program, environment, ["--prometheus", prom])
    problems = []
    if result.returncode != (0 if row == PROTECTED else 1) or result.stdout or result.stderr:
        problems.append(f"--prometheus: exit {result.returncode}, {result.stdout + result.stderr!r}")
    code, said = monitoring_peers.promtool_check(prom)
    if code != 0:
        problems.append(f"promtool check metrics: {said}")
    samples = exporter.scrape()
    products = (samples.get('badge_product{product="clamav"}'),
                samples.get('badge_product{product="windows"}'))
    if products != ("1", "0"):
        problems.append(f"badge_product clamav, windows: {products}")
    return problems + monitoring_peers.badge_problems(
        samples, SHOWN[row], row in (PROTECTED, NOT_RUNNING, NOT_ENABLED), row != NOT_INSTALLED,
        monitoring_peers.program_version([status_program]))


def point(link, target):
    """Points link at target at once (a rename over the old link)."""
    temporary = link + ".new"
    with contextlib.suppress(FileNotFoundError):
        os.unlink(temporary)
    os.symlink(target, temporary)
    os.replace(temporary, link)


def main(badge, status_program, renderer, only=()):
    clamd_host.require_packages()
    failures = []
    work = tempfile.mkdtemp(prefix="badge-clamav-matrix-", dir="/tmp")
    os.chmod(work, 0o755)
    try:
        link = os.path.join(work, "clamd.conf")
        environment = {"BADGE_CLAMD_CONF": link, "TZ": TZ}
        textfiles = os.path.join(work, "textfile")
        os.makedirs(textfiles)
        prom = os.path.join(textfiles, "badge.prom")
        check_command = f"/usr/bin/env BADGE_CLAMD_CONF={link} TZ={TZ} {status_program} --check"
        with contextlib.ExitStack() as stack:
            servers = {name: stack.enter_context(start(badge, environment))
                       for name, start in web_servers.SERVERS.items()}
            nagios = stack.enter_context(monitoring_peers.Nagios(
                os.path.join(work, "nagios"), {"badge_clamav": check_command}))
            exporter = stack.enter_context(monitoring_peers.NodeExporter(textfiles))
            for name, row, make in SCENARIOS:
                if only and name not in only:
                    continue
                with make() as host:
                    point(link, host.config)
                    problems = []
                    for server, url in servers.items():
                        if name != HUNG:
                            problems += badge_problems(server, url, renderer, row, host)
                            continue
                        # Each request waits for clamd as long as the limit,
                        # then gives up; a FastCGI process then asks clamd
                        # nothing for 30 s and answers at once.
                        problems += badge_problems(server, url, renderer, row, host,
                                                   (CALL_LIMIT - 0.5, CALL_LIMIT + 3))
                        if server.endswith("_fastcgi"):
                            problems += badge_problems(f"{server}, held back", url, renderer,
                                                       row, host, (0, 1.5))
                    problems += report_problems(status_program, environment, row, host)
                    if os.geteuid() == 0:
                        problems += report_problems(status_program, environment, row, host,
                                                    as_nobody=True)
                    problems += check_problems(nagios, row, host)
                    problems += metrics_problems(status_program, environment, exporter, prom, row)
                print(f"{name}: {SHOWN[row]} through {', '.join(servers)}, badge-status agrees: "
                      f"{'ok' if not problems else 'FAILED: ' + '; '.join(problems)}", flush=True)
                if problems:
                    failures.append(name)
    finally:
        shutil.rmtree(work, ignore_errors=True)
        for copy in NOBODYS_COPIES.values():
            shutil.rmtree(os.path.dirname(copy), ignore_errors=True)
    if failures:
        raise SystemExit(f"failed: {failures}")


if __name__ == "__main__":
    # Further arguments name the scenarios to run (all by default).
    main(*(os.path.abspath(path) for path in sys.argv[1:4]), sys.argv[4:])
