#!/usr/bin/env python3
"""The Windows badge under Wine, scenario by scenario.

For each scenario a fresh Wine prefix gets the registry value written or
deleted (in the native and the 32-bit view) with `wine reg`, our stand-in
scanner service is started in the chosen mode or not at all, and the .exe
runs as a web server would run it. Every response must be exactly the CGI
header and a 17-frame 111 x 58 GIF that Pillow decodes, standard error must
be empty, and the bytes must equal what the native build's driver renders
for the same answers and clock (tests/windows/render_badge).

In every scenario badge-status.exe runs as well, on the same host and with
the service in the same mode, once with --json and once for its lines: it
must ask the service what the badge asked, decide for the same badge with
the same status text, find its template, say what the scanner's answer
means and the registry value's type, name the account it runs as, and exit
with 0 for the protected badge and 1 for a warning one. It also runs as a
CGI program (the variables a web server sets): a request from a loopback
address gets the report and HEAD its header; one from elsewhere, through a
proxy, with another Host or Origin, or with fullwidth digits that the ANSI
code page would make ASCII gets 403, another method 405; and the badge
answers the same bytes with a query string and arguments. Copied into
folders with Latin, Cyrillic and CJK names and run as accounts of such
names, badge-status names its module and account in UTF-8.

In every scenario badge-status.exe also writes --prometheus metrics, which
promtool accepts and node_exporter's textfile collector serves, and a
private Nagios 4 runs badge-status.exe --check through Wine as a service
check: the state and text Nagios records, and the metrics served, must
name the badge's row and agree with the JSON report of the same host.

In every scenario the badge also answers as a FastCGI application, started
as IIS's FastCGI module starts one (tests/windows/fastcgi_host): two
requests, on a kept and then a closing connection, each checked as the CGI
response is; then the shutdown event, after which it must exit with 0. A
hung service is asked once for both: the second request answers at once.
After the scenarios, one FastCGI process answers a changing host request
after request, its open handles do not grow over hundreds of requests, the
streams given as none, a pipe made without overlapped I/O and a message
pipe (a message of no bytes, then one longer than any read) are accepted,
the hung-service rule is followed through (for 30 s after a call was given
up on no call is made, then calls resume), and the shutdown event during a
hung call gives the call up: the answer goes out and the process exits at
once. Started as IIS starts a CGI program (anonymous pipes as its three
streams, with and without a body), the badge answers as the CGI program.

The prefix runs with a time zone far from UTC, so that the local time of
the freshness rule and the UTC time of the clock digits are told apart.
"""
import argparse
import contextlib
import datetime
import io
import json
import os
import selectors
import shutil
import struct
import subprocess
import sys
import time
import zoneinfo

from PIL import Image

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import monitoring_peers  # noqa: E402
from wine_host import HEADER, KEY, VALUE, ZONE, Host, local_now, record_bytes  # noqa: E402,F401

PROTECTED, NOT_INSTALLED, UPDATE_NOW, NOT_RUNNING, NOT_ENABLED = 1, 2, 3, 4, 5
WARNING_TEXTS = {NOT_INSTALLED: "(Not installed here)", UPDATE_NOW: "Update now",
                 NOT_RUNNING: "(Not running here)", NOT_ENABLED: "(Not enabled here)"}
BADGE_KEYWORDS = {PROTECTED: "protected", NOT_INSTALLED: "not_installed",
                  UPDATE_NOW: "update_now", NOT_RUNNING: "not_running",
                  NOT_ENABLED: "not_enabled"}
PLAIN_TEXT = "text/plain; charset=utf-8"
JSON_TYPE = "application/json"
REFUSAL = "badge-status answers only requests made on this host itself: "
DOOR_CLOSED = "badge-status answers only while its door is open: "
# A hung service must not hold the request: the call gives up after 5 s.
LONGEST_REQUEST = 30.0


class FastcgiSession:
    """The badge started by tests/windows/fastcgi_host as IIS starts a
    FastCGI application; requests and the shutdown event on command."""

    def __init__(self, host, command_line=None, options=()):
        self.host = host
        program = host.windows_path(host.args.badge)
        line = "badge.exe" if command_line is None else command_line
        self.process = subprocess.Popen(["wine", host.args.fastcgi_host, program, line, *options],
                                        env=host.env, stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.selector = selectors.DefaultSelector()
        self.selector.register(self.process.stdout, selectors.EVENT_READ)
        self.pending = b""
        self.count = 0
        started = self.read_line(60)
        if started != "started":
            self.close()
            raise SystemExit(f"fastcgi_host did not start the badge: {started!r}")

    def read_line(self, timeout):
        deadline = time.monotonic() + timeout
        while b"\n" not in self.pending:
            left = deadline - time.monotonic()
            if left <= 0 or not self.selector.select(left):
                return None
            chunk = os.read(self.process.stdout.fileno(), 4096)
            if not chunk:
                return None
            self.pending += chunk
        line, _, self.pending = self.pending.partition(b"\n")
        return line.decode().strip()

    def command(self, text, timeout=60):
        self.process.stdin.write(text.encode() + b"\n")
        self.process.stdin.flush()
        return self.read_line(timeout)

    def request(self, keep, stop_during=False, as_messages=False):
        """(CompletedProcess with the answer, before, after, elapsed s, the
        host's line); the app status stands as the return code. as_messages:
        a message of no bytes, then the request with a long body as one
        message (a session with --message-pipe)."""
        self.count += 1
        path = os.path.join(self.host.work, f"fastcgi-{self.count}")
        before = datetime.datetime.now(datetime.timezone.utc)
        started = time.monotonic()
        text = (f"stop-during {path}" if stop_during else f"request-messages {path}" if as_messages
                else f"request {1 if keep else 0} {path}")
        line = self.command(text) or "no answer"
        elapsed = time.monotonic() - started
        after = datetime.datetime.now(datetime.timezone.utc)
        out = err = b""
        status = -1
        if line.startswith("answer "):
            status = int(line.split()[1])
            with open(path, "rb") as f:
                out = f.read()
            with open(path + ".err", "rb") as f:
                err = f.read()
        return subprocess.CompletedProcess([], status, out, err), before, after, elapsed, line

    def shutdown(self):
        """The exit status after the shutdown event, or None."""
        line = self.command("shutdown") or ""
        return int(line.split()[1]) if line.startswith("exited ") else None

    def close(self):
        with contextlib.suppress(OSError, ValueError):
            self.process.stdin.write(b"quit\n")
            self.process.stdin.close()
        try:
            self.process.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait(timeout=30)


def rendered(args, row, year, month, clock):
    result = subprocess.run([args.renderer, str(row), str(year), str(month), clock],
                            capture_output=True, check=True, timeout=60)
    return result.stdout


def check_response(args, name, result, row, stored, before, after):
    """The response is the header and a decodable 17-frame badge, identical
    to the native build's for the same answers and one of the seconds the
    run lasted."""
    failures = []
    out, err = result.stdout, result.stderr
    if result.returncode != 0:
        failures.append(f"exit status {result.returncode}")
    if err:
        failures.append(f"standard error {err!r}")
    if not out.startswith(HEADER):
        failures.append(f"no CGI header: {out[:40]!r}")
        return failures
    try:
        image = Image.open(io.BytesIO(out[len(HEADER):]))
        frames = 0
        for frames in range(1, 1000):
            image.load()
            try:
                image.seek(frames)
            except EOFError:
                break
        if frames != 17 or image.size != (111, 58):
            failures.append(f"{frames} frames of {image.size}")
    except Exception as error:  # Pillow's many ways of refusing a stream
        failures.append(f"Pillow cannot decode the badge: {error}")
    year, month = (stored.year, stored.month) if stored else (2026, 1)
    clocks = utc_clocks(before, after)
    if row != PROTECTED:
        clocks = clocks[:1]
    if not any(rendered(args, row, year, month, clock) == out for clock in clocks):
        failures.append(f"not the native build's badge {row} for {month:02d}/{year % 100:02d} "
                        f"at {clocks[0]}..{clocks[-1]} UTC")
    return failures


def utc_clocks(before, after):
    """The six clock digits of every second from before to after."""
    clocks = []
    moment = before.replace(microsecond=0)
    while moment <= after:
        clocks.append(moment.strftime("%H%M%S"))
        moment += datetime.timedelta(seconds=1)
    return clocks


def status_text_problem(row, stored, text, before, after):
    """Why text is not the badge's status text for row, or None."""
    if row != PROTECTED:
        return None if text == WARNING_TEXTS[row] else \
            f"status text {text!r}, the badge's is {WARNING_TEXTS[row]!r}"
    prefix = f"Updated: {stored.month:02d}/{stored.year % 100:02d} "
    if text.startswith(prefix) and text[len(prefix):] in utc_clocks(before, after):
        return None
    return f"status text {text!r}, not {prefix!r} and the UTC clock"


def check_status_report(row, stored, opens, outcome, value_type, report, json_run, lines,
                        lines_run):
    """badge-status's JSON report and its lines against the badge's row;
    json_run and lines_run are the (before, after) UTC times of each run;
    outcome is the scanner outcome it must name, value_type the registry
    value's type name (None: not checked)."""
    failures = []
    decision = report.get("decision") or {}
    want_badge = "protected" if row == PROTECTED else "warning"
    if decision.get("badge") != want_badge:
        failures.append(f"badge-status says {decision.get('badge')!r}, the badge is {want_badge}")
    problem = status_text_problem(row, stored, decision.get("statusText", ""), *json_run)
    if problem:
        failures.append(problem)
    if decision.get("resource") != ("#102" if row == PROTECTED else "#103"):
        failures.append(f"template resource {decision.get('resource')!r}")
    if (decision.get("templateFound"), decision.get("frames"), decision.get("loopCount")) != \
            (True, 17, 29285):
        failures.append(f"template: {decision!r}")
    scanner = report.get("scanner") or {}
    if scanner.get("asked") != (row in (PROTECTED, NOT_RUNNING, NOT_ENABLED)):
        failures.append(f"scanner asked: {scanner.get('asked')!r}")
    want_outcome = outcome or {PROTECTED: "enabled", NOT_INSTALLED: "notAsked",
                               UPDATE_NOW: "notAsked"}.get(row)
    if want_outcome and scanner.get("outcome") != want_outcome:
        failures.append(f"scanner outcome {scanner.get('outcome')!r}, expected {want_outcome!r}: "
                        f"{scanner.get('verdict')!r}")
    if value_type:
        query = report["registry"].get("query") or {}
        if query.get("typeName") != value_type:
            failures.append(f"value type {query.get('typeName')!r}, expected {value_type!r}")
    if want_outcome == "noDevice":
        error = ((scanner.get("device") or {}).get("openError") or {}).get("status")
        if not isinstance(error, int) or error == 0:
            failures.append(f"device open error {error!r}, not a Win32 error code")
    account = report.get("account")
    if not isinstance(account, str) or not account:
        failures.append(f"account {account!r}")
    if opens is not None:
        seen = [(o.get("view"), o.get("status")) for o in report["registry"]["opens"]]
        if seen != opens:
            failures.append(f"registry opens {seen}, expected {opens}")
    want_exit = 0 if row == PROTECTED else 1
    if report.get("exitStatus") != want_exit:
        failures.append(f"exitStatus {report.get('exitStatus')!r}")

    # The lines say the same.
    values = dict(line.split(": ", 1) for line in lines if ": " in line)
    if not lines or lines[0] != f"account: {account}":
        failures.append(f"first line {lines[:1]!r}, not the account {account!r}")
    if values.get("scanner") != scanner.get("verdict"):
        failures.append(f"line scanner: {values.get('scanner')!r}")
    if values.get("badge") != want_badge:
        failures.append(f"line badge: {values.get('badge')!r}")
    problem = status_text_problem(row, stored, values.get("status text", ""), *lines_run)
    if problem:
        failures.append("line " + problem)
    if not lines or lines[-1] != f"exit status: {want_exit}":
        failures.append(f"last line {lines[-1:]!r}")
    return failures


def check_line_problems(row, stored, report, recorded, before):
    """What Nagios recorded for badge-status.exe --check against the row
    and the JSON report: the state, the badge's status text, the reason
    starting with the definitions, the age in whole days as performance
    data (U where the report has no age)."""
    state, output, perfdata = recorded
    want_state = "OK" if row == PROTECTED else "WARNING"
    problems = []
    if state != want_state:
        problems.append(f"Nagios recorded {state}, the badge is {want_state}: {output!r}")
    if row == PROTECTED:
        head = "BADGE OK - protected ("
        text = output[len(head):output.find("), ")] if output.startswith(head) else ""
        problem = status_text_problem(row, stored, text, before,
                                      datetime.datetime.now(datetime.timezone.utc))
        if problem:
            problems.append(f"Nagios output {output!r}: {problem}")
    elif not output.startswith(f"BADGE WARNING - {WARNING_TEXTS[row]}: "):
        problems.append(f"Nagios output {output!r}, not the warning {WARNING_TEXTS[row]!r}")
    definitions = report.get("definitions") or {}
    age = definitions.get("age")
    if age is None:
        want_perfdata = "definitions_age_days=U;45;;0"
    else:
        want_perfdata = f"definitions_age_days={0 if age['ahead'] else age['days']};45;;0"
    if perfdata != want_perfdata:
        problems.append(f"Nagios performance data {perfdata!r}, expected {want_perfdata!r}")
    if age is not None and not age["ahead"] and \
            f" definitions {age['days']} day{'' if age['days'] == 1 else 's'} old" not in output:
        problems.append(f"Nagios output {output!r} does not give the age of {age['days']} days")
    if row in (NOT_RUNNING, NOT_ENABLED) and \
            (report.get("scanner") or {}).get("verdict", "").replace(";", ",") not in output:
        problems.append(f"Nagios output {output!r} does not give the scanner's verdict")
    if ";" in output or "|" in output:
        problems.append(f"Nagios output {output!r} holds a field separator")
    return problems


class Monitors:
    """Nagios 4 with one service, badge-status.exe --check through Wine,
    and node_exporter serving the folder --prometheus writes into."""

    def __init__(self, host, args, stack):
        self.host = host
        work = os.path.join(host.work, "monitoring")
        self.folder = os.path.join(work, "textfile")
        os.makedirs(self.folder, exist_ok=True)
        self.file = os.path.join(self.folder, "badge.prom")
        self.target = host.windows_path(self.file)
        wine = shutil.which("wine")
        environment = " ".join(f"{name}={host.env[name]}"
                               for name in ("WINEPREFIX", "WINEDEBUG", "TZ"))
        program = os.path.abspath(args.status)
        commands = {"badge": f"/usr/bin/env {environment} {wine} {program} --check",
                    "badge_unknown": f"/usr/bin/env {environment} {wine} {program} --check "
                                     f"{monitoring_peers.UNKNOWN_OPTION}"}
        self.version = monitoring_peers.program_version([wine, program], env=host.env)
        self.nagios = stack.enter_context(monitoring_peers.Nagios(os.path.join(work, "nagios"),
                                                                  commands))
        self.exporter = stack.enter_context(monitoring_peers.NodeExporter(self.folder))

    def metrics_problems(self, row, stored, report, before, after):
        """The file badge-status.exe wrote, through promtool and as
        node_exporter serves it, against the row, the stored local time
        (when given) and the JSON report."""
        problems = []
        code, said = monitoring_peers.promtool_check(self.file)
        if code != 0:
            problems.append(f"promtool check metrics: {said}")
        left = [name for name in os.listdir(self.folder) if name.endswith(".tmp")]
        if left:
            problems.append(f"left beside the metrics: {left}")
        scanner = report.get("scanner") or {}
        definitions = report.get("definitions") or {}
        samples = self.exporter.scrape()
        problems += monitoring_peers.badge_problems(samples, BADGE_KEYWORDS[row],
                                                    bool(scanner.get("asked")),
                                                    definitions.get("age") is not None,
                                                    self.version)
        if samples.get("badge_definitions_recorded") != ("1" if definitions.get("present") else "0"):
            problems.append(f"badge_definitions_recorded {samples.get('badge_definitions_recorded')}")
        if scanner.get("asked"):
            for name, want in (("badge_scanner_running", scanner.get("running")),
                               ("badge_scanner_enabled", scanner.get("enabled") != 0)):
                if samples.get(name) != ("1" if want else "0"):
                    problems.append(f"{name} {samples.get(name)}, the report says {want}")
        stamp = int(float(samples.get("badge_check_timestamp_seconds", "0")))
        if not int(before.timestamp()) <= stamp <= int(after.timestamp()) + 1:
            problems.append(f"badge_check_timestamp_seconds {stamp}, not within the run")
        # The stored local time of the host's zone (UTC+14) as a Unix time,
        # and the check's time less it the age the report gives.
        age = definitions.get("age")
        if age is not None:
            updated = int(float(samples.get("badge_definitions_updated_timestamp_seconds", "0")))
            if stored is not None and \
                    updated != int(stored.replace(tzinfo=zoneinfo.ZoneInfo(ZONE)).timestamp()):
                problems.append(f"badge_definitions_updated_timestamp_seconds {updated}, "
                                f"stored {stored} in {ZONE}")
            seconds = stamp - updated
            if abs(seconds) // 86400 != age["days"] or (seconds < 0) != age["ahead"]:
                problems.append(f"the check's time less the update's is {seconds} s, "
                                f"the report says {age}")
        return problems


class Scenarios:
    def __init__(self, host, args, monitors=None):
        self.host = host
        self.args = args
        self.monitors = monitors
        self.failures = []
        self.ran = 0

    def expect(self, name, row, stored=None, service=None, command_line=None,
               calls=None, opens=None, status_command_line=None, outcome=None,
               value_type=None):
        """Runs the badge once in the host as it is and checks the response;
        calls is the number of requests the service must have seen. Then
        runs badge-status the same way (status_command_line for the
        launcher) and checks that it agrees; opens, when given, are the
        registry views it must report as (view, status) pairs."""
        host = self.host
        host.forget_requests()
        if service:
            host.start_service(service)
        result, before, after, elapsed = host.run_badge(command_line)
        problems = check_response(self.args, name, result, row, stored, before, after)
        if elapsed > LONGEST_REQUEST:
            problems.append(f"the request took {elapsed:.1f} s")
        seen = host.requests()
        if calls is not None and len([r for r in seen if r.startswith("body")]) != calls:
            problems.append(f"the service saw {seen}, expected {calls} request(s)")
        host.stop_service()
        problems += self.expect_fastcgi(row, stored, service, command_line, calls)
        if command_line is not None and status_command_line is None:
            status_command_line = command_line
        problems += self.expect_status(row, stored, service, status_command_line, calls, opens,
                                       outcome, value_type)
        self.report(f"{name}: badge {row}", elapsed, problems)
        return seen

    def expect_fastcgi(self, row, stored, service, command_line, calls):
        """The same host answered by the badge as a FastCGI application: a
        request on a kept connection, one on a closing connection, each as
        the CGI response must be; exit status 0 after the shutdown event. A
        service that hangs is asked once: the second request answers at
        once by the hung-service rule; one that dies is asked once too."""
        host = self.host
        problems = []
        host.forget_requests()
        if service:
            host.start_service(service)
        session = FastcgiSession(host, command_line)
        try:
            for keep in (True, False):
                result, before, after, elapsed, line = session.request(keep)
                label = f"FastCGI request on a {'kept' if keep else 'closing'} connection"
                if not line.startswith("answer ") or (not keep and not line.endswith(" closed")):
                    problems.append(f"{label}: {line}")
                    continue
                problems += [f"{label}: {p}" for p in
                             check_response(self.args, "", result, row, stored, before, after)]
                if not keep and service == "hang" and elapsed > 2.0:
                    problems.append(f"{label}: {elapsed:.1f} s after a call was given up on")
            status = session.shutdown()
            if status != 0:
                problems.append(f"FastCGI: exit status {status} after the shutdown event")
        finally:
            session.close()
        seen = host.requests()
        host.stop_service()
        if calls is not None:
            want = calls if service in ("hang", "die") else 2 * calls
            if len([r for r in seen if r.startswith("body")]) != want:
                problems.append(f"FastCGI: the service saw {seen}, expected {want} request(s)")
        return problems

    def expect_status(self, row, stored, service, command_line, calls, opens, outcome,
                      value_type):
        """badge-status in the same host: --json, then its lines."""
        host = self.host
        problems = []
        outputs = {}
        for options in (("--json",), ()):
            host.forget_requests()
            if service:
                host.start_service(service)
            result, before, after, elapsed = host.run_badge(command_line, self.args.status,
                                                            options)
            seen = host.requests()
            host.stop_service()
            label = "badge-status " + " ".join(options)
            if result.returncode != (0 if row == PROTECTED else 1):
                problems.append(f"{label}: exit status {result.returncode}")
            if result.stderr:
                problems.append(f"{label}: standard error {result.stderr!r}")
            if calls is not None and len([r for r in seen if r.startswith("body")]) != calls:
                problems.append(f"{label}: the service saw {seen}, expected {calls} request(s)")
            if elapsed > LONGEST_REQUEST:
                problems.append(f"{label} took {elapsed:.1f} s")
            outputs[options] = (result.stdout.decode(errors="replace"), before, after)
        text, *json_run = outputs[("--json",)]
        try:
            report = json.loads(text)
        except ValueError as error:
            return problems + [f"badge-status --json is no JSON ({error}): {text!r}"]
        lines, *lines_run = outputs[()]
        problems += check_status_report(row, stored, opens, outcome, value_type, report,
                                        json_run, lines.splitlines(), lines_run)
        if self.monitors:
            problems += self.expect_monitoring(row, stored, service, command_line, report)
        return problems

    def run_with_service(self, service, run):
        """run() with the scanner service in its mode for the time of it."""
        if service:
            self.host.start_service(service)
        try:
            return run()
        finally:
            self.host.stop_service()

    def expect_monitoring(self, row, stored, service, command_line, report):
        """--prometheus and, through Nagios, --check on the same host: both
        name the badge's row and agree with the JSON report."""
        host, monitors = self.host, self.monitors
        problems = []
        result, before, after, _ = self.run_with_service(
            service, lambda: host.run_badge(command_line, self.args.status,
                                            ("--prometheus", monitors.target)))
        if result.returncode != (0 if row == PROTECTED else 1) or result.stdout or result.stderr:
            problems.append(f"--prometheus: exit status {result.returncode}, "
                            f"{(result.stdout + result.stderr)!r}")
        problems += monitors.metrics_problems(row, stored, report, before, after)
        # Nagios runs the .exe itself, by its path, with no launcher between.
        if command_line is None:
            recorded = self.run_with_service(service, lambda: monitors.nagios.check("badge"))
            problems += check_line_problems(row, stored, report, recorded, before)
        return problems

    def cgi(self, name, env, status, content_type, options=(), head=False, program=None,
            refusal=REFUSAL):
        """badge-status (program, else the build's) started as a CGI
        program on a host with nothing recorded: the answer's header, and
        the report or one line why not, starting with refusal for a 403;
        for a HEAD request (head) the header alone."""
        result, before, after, elapsed = self.host.run_badge(program=program or self.args.status,
                                                             options=options, extra_env=env)
        problems = []
        head_bytes, _, body = result.stdout.partition(b"\r\n\r\n")
        want_head = {200: b"", 403: b"Status: 403 Forbidden\r\n",
                     405: b"Status: 405 Method Not Allowed\r\nAllow: GET, HEAD\r\n"}[status] + \
            b"Content-Type: " + content_type.encode() + b"\r\nCache-Control: no-store"
        if head_bytes != want_head:
            problems.append(f"header {head_bytes!r}, expected {want_head!r}")
        text = body.decode(errors="replace")
        if status in (403, 405):
            if result.returncode != 5:
                problems.append(f"exit status {result.returncode}, expected 5")
            want = refusal if status == 403 else "badge-status answers only GET and HEAD requests: "
            if not text.startswith(want) or text.count("\n") != 1 or not text.endswith("\n"):
                problems.append(f"not one line why: {text!r}")
        elif head:
            if body or result.returncode != 0:
                problems.append(f"HEAD: exit status {result.returncode}, body {body!r}")
        elif content_type == JSON_TYPE:
            try:
                report = json.loads(text)
                if report["decision"]["statusText"] != WARNING_TEXTS[NOT_INSTALLED]:
                    problems.append(f"JSON decision {report['decision']!r}")
            except (ValueError, KeyError) as error:
                problems.append(f"no JSON report ({error}): {text!r}")
        else:
            lines = text.splitlines()
            if not lines or not lines[0].startswith("account: ") or \
                    lines[-1] != "exit status: 1" or "\r" in text:
                problems.append(f"not the report's lines: {text!r}")
        if status == 200 and not head and result.returncode != 1:
            problems.append(f"exit status {result.returncode}, expected 1")
        if result.stderr:
            problems.append(f"standard error {result.stderr!r}")
        self.report(f"badge-status as a CGI program, request {name}", elapsed, problems)

    def names_in_utf8(self, folder, account):
        """badge-status.exe copied into a folder whose name has letters
        outside ASCII, run as an account of such a name: its report, as
        lines and as JSON, names its module by that path in UTF-8, finds
        the templates in it by that name, and names the account; its
        --prometheus metrics land in that folder under their own name."""
        host = self.host
        directory = os.path.join(host.work, "names", folder)
        os.makedirs(directory, exist_ok=True)
        program = os.path.join(directory, "badge-status.exe")
        shutil.copy(self.args.status, program)
        path = host.windows_path(program)
        env = {"USER": account, "USERNAME": account}
        problems = []
        result, _, _, elapsed = host.run_badge(program=program, options=("--json",),
                                               extra_env=env)
        try:
            report = json.loads(result.stdout.decode())
            decision = report["decision"]
            if decision["module"] != path or decision["moduleFoundByName"] is not True or \
                    decision["templateFound"] is not True:
                problems.append(f"JSON module {decision['module']!r}, found by name "
                                f"{decision['moduleFoundByName']}, expected {path!r}")
            if report["account"] != account:
                problems.append(f"JSON account {report['account']!r}, expected {account!r}")
        except (ValueError, KeyError) as error:
            problems.append(f"no JSON report ({error}): {result.stdout!r}")
        result, _, _, _ = host.run_badge(program=program, extra_env=env)
        try:
            lines = result.stdout.decode().splitlines()
        except UnicodeDecodeError as error:
            lines = []
            problems.append(f"the lines are no UTF-8 ({error})")
        want = f'template module: "{path}", found by that name'
        if want not in lines:
            problems.append(f"no line {want!r} in {lines!r}")
        if f"account: {account}" not in lines:
            problems.append(f"no line 'account: {account}'")
        # --prometheus into that folder, the path given in UTF-8 as well.
        metrics = os.path.join(directory, "badge.prom")
        result, _, _, _ = host.run_badge(program=program,
                                         options=("--prometheus", host.windows_path(metrics)))
        try:
            with open(metrics) as f:
                written = f.read()
        except OSError as error:
            written = ""
            problems.append(f"--prometheus wrote no {metrics} ({error}; exit status "
                            f"{result.returncode}, {result.stderr!r})")
        if written and 'badge_state{badge="not_installed"} 1' not in written:
            problems.append(f"--prometheus wrote {written[:200]!r}")
        self.report(f"badge-status in the folder {folder!r} as {account!r}", elapsed, problems)

    def badge_ignores(self, options, env):
        """The badge with arguments and the CGI variables answers as ever."""
        self.host.clear()
        result, before, after, elapsed = self.host.run_badge(options=options, extra_env=env)
        problems = check_response(self.args, "", result, NOT_INSTALLED, None, before, after)
        self.report(f"badge with arguments {list(options)} and QUERY_STRING "
                    f"{env['QUERY_STRING']!r}", elapsed, problems)

    def report(self, name, elapsed, problems):
        """Counts one scenario and prints its line: ok, or what went wrong."""
        self.ran += 1
        status = "ok" if not problems else "FAILED: " + "; ".join(problems)
        print(f"{name}, {elapsed:.2f} s: {status}", flush=True)
        if problems:
            self.failures.append(name)

    def recorded(self, age, view=None, month=None, length=None):
        """Clears the host and records an update time age before local now."""
        self.host.clear()
        stored = local_now() - age
        data = record_bytes(stored, month)
        if length is not None:
            data = (data + bytes(length))[:length]
        self.host.record(data, view or self.args.native_view)
        return stored


def run(args):
    host = Host(args)
    host.make_prefix()
    stack = contextlib.ExitStack()
    try:
        s = Scenarios(host, args, Monitors(host, args, stack))
    except BaseException:
        stack.close()
        host.close()
        raise
    day = datetime.timedelta(days=1)
    fresh = datetime.timedelta(days=3)
    try:
        neither = [("native", 2), ("other", 2)]
        native = [("native", 0)]
        host.clear()
        s.expect("no value recorded", NOT_INSTALLED, service="reply=1", calls=0, opens=neither,
                 outcome="notAsked")

        s.recorded(47 * day)
        s.expect("47 days old", UPDATE_NOW, service="reply=1", calls=0)

        stored = s.recorded(46 * day - datetime.timedelta(minutes=1))
        s.expect("45 days 23:59 old", PROTECTED, stored, service="reply=1", calls=1)

        stored = s.recorded(fresh)
        seen = s.expect("scanner enabled", PROTECTED, stored, service="reply=1", calls=1,
                        opens=native, outcome="enabled", value_type="REG_BINARY")
        if seen != ["body 08000000080000000800000001000000", "packet 8 0800000001000000"]:
            print(f"the service saw {seen}: not the 8-byte packet in a 16-byte body")
            s.failures.append("request body")

        s.expect("fresh, no service", NOT_ENABLED, stored, outcome="notListening")
        outcomes = {"reply=0": "notEnabled", "reply=2": "notEnabled", "reply=-1": "notEnabled",
                    "fault=1726": "callFailed", "fault=5": "callFailed", "die": "callFailed",
                    "hang": "noAnswer"}
        for mode, outcome in outcomes.items():
            s.expect(f"service {mode}", NOT_ENABLED, stored, service=mode, calls=1,
                     outcome=outcome)

        s.recorded(fresh, length=20)
        s.expect("20-byte value", NOT_INSTALLED, service="reply=1", calls=0)
        s.recorded(fresh, length=6)
        s.expect("6-byte value (day 0)", UPDATE_NOW, service="reply=1", calls=0)
        s.recorded(fresh, month=13)
        s.expect("month 13", UPDATE_NOW, service="reply=1", calls=0)

        # A string where the record should be: its bytes are no date.
        host.clear()
        host.record("2026-12-22 10:00", args.native_view, kind="REG_SZ")
        s.expect("a string value of 17 bytes", NOT_INSTALLED, service="reply=1", calls=0,
                 value_type="REG_SZ")
        host.clear()
        host.record("Dec 22", args.native_view, kind="REG_SZ")
        s.expect("a string value of 7 bytes", UPDATE_NOW, service="reply=1", calls=0,
                 value_type="REG_SZ")

        for view in ("32", "64"):
            stored = s.recorded(fresh, view=view)
            opens = native if view == args.native_view else [("native", 2), ("other", 0)]
            s.expect(f"value only in the {view}-bit view", PROTECTED, stored, service="reply=1",
                     calls=1, opens=opens)

        stored = s.recorded(fresh)
        host.windows98()
        s.expect("Windows 98 mode, no scanner device", NOT_RUNNING, stored, service="reply=1",
                 calls=0, outcome="noDevice")

        host.clear()
        slashed = host.windows_path(args.badge).replace("\\", "/")
        status_slashed = host.windows_path(args.status).replace("\\", "/")
        for form in ("badge", "", slashed, "nothing.exe", "badge.exe"):
            s.expect(f"argv[0] {form!r} through a launcher", NOT_INSTALLED, command_line=form,
                     status_command_line=status_slashed if form == slashed else form)

        # argv[0] naming a DLL the process has loaded: badge-status searched
        # that module, not the program, and says so.
        result, _, _, _ = host.run_badge("kernel32.dll", args.status)
        said = result.stdout.decode(errors="replace").replace("\r\n", "\n")
        want = ('template missing: no resource #103 of type GIF in "kernel32.dll", the module '
                'found by that name, not the program; ')
        report(s, "badge-status with argv[0] 'kernel32.dll' through a launcher",
               [] if result.returncode == 2 and want in said else
               [f"exit status {result.returncode}, no line {want!r} in {said!r}"])

        # Started as IIS starts a CGI program: anonymous pipes as the three
        # streams (whose input end Wine reports as a pipe's server end), a
        # request body or none on standard input. It must answer as CGI,
        # not wait for a FastCGI connection.
        body_path = os.path.join(host.work, "body")
        for body in (b"", b"name=value&" * 200):
            with open(body_path, "wb") as f:
                f.write(body)
            before = datetime.datetime.now(datetime.timezone.utc)
            result = host.execute(["wine", args.launcher, host.windows_path(args.badge),
                                   "badge.exe", "--iis-cgi", host.windows_path(body_path)])
            after = datetime.datetime.now(datetime.timezone.utc)
            report(s, f"CGI started as IIS starts it (anonymous pipes, "
                      f"{len(body)} bytes of body)",
                   check_response(args, "", result, NOT_INSTALLED, None, before, after))

        # badge-status as a CGI program, with the variables a web server
        # sets; the badge started the same way answers as ever. Its door is
        # opened with --open, in a folder of its own, and the key it prints
        # goes with each request that must see the report.
        door = door_program(host, args)
        key = open_door(s, host, door)
        cgi = {"GATEWAY_INTERFACE": "CGI/1.1", "REQUEST_METHOD": "GET",
               "QUERY_STRING": f"key={key}", "HTTP_HOST": "localhost:8080"}
        local = dict(cgi, REMOTE_ADDR="127.0.0.1")
        s.cgi("from 127.0.0.1", local, 200, PLAIN_TEXT, program=door)
        s.cgi("from ::ffff:127.0.0.1 for ?json",
              dict(cgi, REMOTE_ADDR="::ffff:127.0.0.1", QUERY_STRING=f"key={key}&json"), 200,
              JSON_TYPE, program=door)
        s.cgi("HEAD from 127.0.0.1", dict(local, REQUEST_METHOD="HEAD"), 200, PLAIN_TEXT,
              head=True, program=door)
        s.cgi("from 192.0.2.7", dict(cgi, REMOTE_ADDR="192.0.2.7"), 403, PLAIN_TEXT, program=door)
        s.cgi("without REMOTE_ADDR", cgi, 403, PLAIN_TEXT, program=door)
        s.cgi("through a proxy", dict(cgi, REMOTE_ADDR="::1", HTTP_VIA="1.1 proxy"), 403,
              PLAIN_TEXT, program=door)
        s.cgi("through a proxy that sets X-Real-IP", dict(local, HTTP_X_REAL_IP="192.0.2.7"),
              403, PLAIN_TEXT, program=door)
        s.cgi("through a proxy that sets X-Forwarded-Proto",
              dict(local, HTTP_X_FORWARDED_PROTO="http"), 403, PLAIN_TEXT, program=door)
        s.cgi("through a proxy that sets X-ProxyUser-Ip",
              dict(local, HTTP_X_PROXYUSER_IP="192.0.2.7"), 403, PLAIN_TEXT, program=door)
        s.cgi("with Host evil.example", dict(local, HTTP_HOST="evil.example"), 403, PLAIN_TEXT,
              program=door)
        s.cgi("with Origin http://evil.example", dict(local, HTTP_ORIGIN="http://evil.example"),
              403, PLAIN_TEXT, program=door)
        # Fullwidth digits, which the ANSI code page turns into ASCII ones.
        s.cgi("from \uff11\uff12\uff17.0.0.1", dict(cgi, REMOTE_ADDR="\uff11\uff12\uff17.0.0.1"),
              403, PLAIN_TEXT, program=door)
        s.cgi("with Host \uff4c\uff4f\uff43\uff41\uff4c\uff48\uff4f\uff53\uff54",
              dict(local, HTTP_HOST="\uff4c\uff4f\uff43\uff41\uff4c\uff48\uff4f\uff53\uff54"),
              403, PLAIN_TEXT, program=door)
        for method in ("POST", "PUT", "DELETE", "OPTIONS"):
            s.cgi(f"{method} from 127.0.0.1",
                  dict(local, REQUEST_METHOD=method, CONTENT_LENGTH="0"), 405, PLAIN_TEXT,
                  program=door)
        # A web server that sets no GATEWAY_INTERFACE still sets the others.
        s.cgi("from 192.0.2.7 without GATEWAY_INTERFACE",
              {"REQUEST_METHOD": "GET", "REMOTE_ADDR": "192.0.2.7",
               "SERVER_SOFTWARE": "Microsoft-IIS/10.0", "SERVER_PROTOCOL": "HTTP/1.1"},
              403, PLAIN_TEXT, program=door)
        door_scenarios(s, host, door, key, local)
        for folder, account in (("Caf\u00e9 \u00e0 c\u00f4t\u00e9", "J\u00fcrgen"),
                                ("\u041e\u0442\u0447\u0451\u0442", "\u0410\u0434\u043c\u0438\u043d"),
                                ("\u5831\u544a", "\u7ba1\u7406\u8005")):
            s.names_in_utf8(folder, account)
        for options, query in (((), "json"), (("json",), "json"), (("a", "b"), "a+b")):
            s.badge_ignores(options, dict(cgi, REMOTE_ADDR="127.0.0.1", QUERY_STRING=query))

        # Standard output that takes nothing: the response is not a success,
        # and the report that did not get out has an exit status of its own.
        for program, want in ((args.badge, 1), (args.status, 4)):
            result = host.execute(["wine", program], preexec_fn=lambda: os.close(1))
            s.ran += 1
            name = os.path.basename(program)
            if result.returncode != want or result.stderr:
                print(f"{name}, standard output closed: exit status {result.returncode}, "
                      f"expected {want}; standard error {result.stderr!r}")
                s.failures.append(f"{name} stdout closed")
            else:
                print(f"{name}, standard output closed: exit status {want}: ok")
        monitoring_scenarios(s, host)
        fastcgi_scenarios(s, host, args)
    finally:
        stack.close()
        host.close()
    print(f"{s.ran} scenarios, {len(s.failures)} failed")
    return 1 if s.failures else 0


def monitoring_scenarios(s, host):
    """A check that cannot run is UNKNOWN in Nagios; metrics that cannot be
    written exit 4 and leave the file the collector serves as it was."""
    monitors = s.monitors
    recorded = monitors.nagios.check("badge_unknown")
    result, _, _, _ = host.run_badge(program=s.args.status,
                                     options=("--check", monitoring_peers.UNKNOWN_OPTION))
    # Standard output is in text mode here: the line ends in CR LF.
    report(s, "badge-status.exe --check --verbose: Nagios UNKNOWN, nothing on standard error",
           monitoring_peers.unknown_problems(recorded, result, line_end=b"\r\n"))

    problems = []
    with open(monitors.file, "rb") as f:
        served = f.read()
    missing = host.windows_path(os.path.join(host.work, "no such folder")) + "\\badge.prom"
    result, _, _, _ = host.run_badge(program=s.args.status, options=("--prometheus", missing))
    err = result.stderr.decode(errors="replace")
    if result.returncode != 4 or result.stdout or err.count("\n") != 1 or \
            not err.startswith("badge-status: could not create "):
        problems.append(f"exit status {result.returncode}, {result.stdout!r}, {err!r}")
    with open(monitors.file, "rb") as f:
        if f.read() != served:
            problems.append("the served file changed")
    report(s, "badge-status.exe --prometheus into a missing folder: exit status 4", problems)


def fastcgi_answer_problems(args, answer, row, stored, label):
    result, before, after, _, line = answer
    if not line.startswith("answer "):
        return [f"{label}: {line}"]
    return [f"{label}: {p}" for p in check_response(args, "", result, row, stored, before, after)]


def door_program(host, args):
    """badge-status.exe copied into a folder of its own, where its grant
    is written."""
    folder = os.path.join(host.work, "door")
    os.makedirs(folder, exist_ok=True)
    program = os.path.join(folder, "badge-status.exe")
    shutil.copy(args.status, program)
    return program


def open_door(s, host, program, minutes="10"):
    """badge-status.exe --open MINUTES: the key of the URL it prints, or
    "" (and a failure) when it printed none."""
    result, _, _, _ = host.run_badge(program=program, options=("--open", minutes))
    lines = result.stdout.decode(errors="replace").splitlines()
    url = lines[-1] if lines else ""
    prefix = "http://localhost/badge-status/badge-status.exe?key="
    key = url[len(prefix):] if url.startswith(prefix) else ""
    problems = []
    if result.returncode != 0 or result.stderr or len(lines) != 2 or len(key) != 64:
        problems.append(f"exit status {result.returncode}, {result.stdout!r}, {result.stderr!r}")
    grant = os.path.join(os.path.dirname(program), "badge-status.grant")
    if not os.path.isfile(grant):
        problems.append(f"no grant at {grant}")
    report(s, f"badge-status.exe --open {minutes}: a grant and the URL with its key", problems)
    return key


def door_scenarios(s, host, program, key, local):
    """The door under Wine: closed without the key or with another, a grant
    of another account, a damaged or expired grant (removed), and closed
    again by --close."""
    grant = os.path.join(os.path.dirname(program), "badge-status.grant")
    for name, query in (("without the key", ""), ("for ?json without the key", "json"),
                        ("with another key", "key=" + "0" * 64),
                        ("with the key cut short", f"key={key[:-1]}")):
        s.cgi(f"from 127.0.0.1 {name}", dict(local, QUERY_STRING=query), 403, PLAIN_TEXT,
              program=program, refusal=DOOR_CLOSED + "this request does not carry")
    with open(grant, "rb") as f:
        written = f.read()
    # A grant that another account owns: its owner is read as Windows
    # reads a file's owner (Wine maps the Unix owner).
    if os.geteuid() == 0:
        os.chown(grant, 65534, -1)
        s.cgi("with the key, the grant another account's", local, 403, PLAIN_TEXT,
              program=program, refusal=DOOR_CLOSED + "its grant file is not owned by an "
              "administrator")
        os.chown(grant, 0, -1)
    with open(grant, "wb") as f:
        f.write(written[:-5])
    s.cgi("with the key, the grant truncated", local, 403, PLAIN_TEXT, program=program,
          refusal=DOOR_CLOSED + "its grant file is not a grant")
    expired = written.replace(written.split(b"\n")[1], b"expires 1000000000")
    with open(grant, "wb") as f:
        f.write(expired)
    s.cgi("with the key, the grant expired", local, 403, PLAIN_TEXT, program=program,
          refusal=DOOR_CLOSED + "its last opening has expired")
    report(s, "badge-status.exe removed the expired grant",
           [f"{grant} is still there"] if os.path.exists(grant) else [])
    key = open_door(s, host, program, "1")
    s.cgi("from 127.0.0.1 with the new key", dict(local, QUERY_STRING=f"key={key}"), 200,
          PLAIN_TEXT, program=program)
    result, _, _, _ = host.run_badge(program=program, options=("--close",))
    problems = [] if result.returncode == 0 and not os.path.exists(grant) else \
        [f"exit status {result.returncode}, {result.stdout!r}, {result.stderr!r}"]
    report(s, "badge-status.exe --close removed the grant", problems)
    s.cgi("from 127.0.0.1 after --close", dict(local, QUERY_STRING=f"key={key}"), 403,
          PLAIN_TEXT, program=program, refusal=DOOR_CLOSED + "it is closed")


def report(s, name, problems):
    s.ran += 1
    print(f"{name}: {'ok' if not problems else 'FAILED: ' + '; '.join(problems)}", flush=True)
    if problems:
        s.failures.append(name)


def fastcgi_scenarios(s, host, args):
    """One FastCGI process for a changing host; other ways IIS may hand over
    the pipe and streams; the hung-service rule; a stop during an answer."""
    fresh = datetime.timedelta(days=3)

    # One process, the host changing between its requests.
    problems = []
    session = FastcgiSession(host)
    try:
        steps = [("reply=1", PROTECTED, fresh), ("reply=0", NOT_ENABLED, fresh),
                 (None, NOT_INSTALLED, None), ("reply=1", UPDATE_NOW, datetime.timedelta(days=60)),
                 ("reply=1", PROTECTED, fresh), (None, NOT_ENABLED, fresh),
                 ("reply=2", NOT_ENABLED, fresh), ("reply=1", PROTECTED, fresh)]
        for i, (service, row, age) in enumerate(steps):
            host.clear()
            stored = s.recorded(age) if age else None
            if service:
                host.start_service(service)
            else:
                host.stop_service()
            problems += fastcgi_answer_problems(args, session.request(True), row, stored,
                                                f"request {i + 1}")
        host.stop_service()
        if session.shutdown() != 0:
            problems.append("no exit status 0 after the shutdown event")
    finally:
        session.close()
    report(s, "FastCGI: one process, the host changing between requests", problems)

    # No handle growth: the application's open handles after a few hundred
    # more requests (each calling the service in a thread of its own) are
    # no more than after the first ones.
    problems = []
    stored = s.recorded(fresh)
    host.start_service("reply=1")
    session = FastcgiSession(host)
    try:
        counts = []
        for batch in (40, 300):
            for i in range(batch):
                answer = session.request(i % 2 == 0)
                if not answer[4].startswith("answer 0 "):
                    problems.append(f"request: {answer[4]}")
                    break
            line = session.command("handles") or ""
            counts.append(int(line.split()[1]) if line.startswith("handles ") else -1)
        problems += fastcgi_answer_problems(args, session.request(False), PROTECTED, stored,
                                            "the last request")
        if counts[0] <= 0:
            problems.append(f"the handle count could not be had ({counts})")
        elif counts[1] > counts[0]:
            problems.append(f"open handles grew from {counts[0]} to {counts[1]}")
        if session.shutdown() != 0:
            problems.append("no exit status 0 after the shutdown event")
    finally:
        session.close()
        host.stop_service()
    report(s, f"FastCGI: open handles after 40 and 340 requests {counts}", problems)

    # The streams given as none, a pipe made without overlapped I/O, and a
    # message pipe: a message of no bytes ends no connection, and one longer
    # than the application's read (ERROR_MORE_DATA) is read in pieces.
    stored = s.recorded(fresh)
    host.start_service("reply=1")
    for options in (("--null-streams",), ("--synchronous-pipe",), ("--message-pipe",)):
        session = FastcgiSession(host, options=options)
        try:
            answer = session.request(False, as_messages=options[0] == "--message-pipe")
            problems = fastcgi_answer_problems(args, answer, PROTECTED, stored, "request")
            if not answer[4].endswith(" closed"):
                problems.append(f"the connection: {answer[4]}")
            if session.shutdown() != 0:
                problems.append("no exit status 0 after the shutdown event")
        finally:
            session.close()
        report(s, f"FastCGI with {options[0]}", problems)
    host.stop_service()

    # The hung-service rule: a call given up on keeps the next requests from
    # calling for 30 s, and from calling at all while it is outstanding.
    problems = []
    host.forget_requests()
    host.start_service("hang")
    session = FastcgiSession(host)
    try:
        answer = session.request(True)
        given_up = time.monotonic()
        problems += fastcgi_answer_problems(args, answer, NOT_ENABLED, stored, "hung call")
        if answer[3] < 4.5:
            problems.append(f"the hung call was given up on after {answer[3]:.1f} s, not 5")
        for i in range(3):
            answer = session.request(True)
            problems += fastcgi_answer_problems(args, answer, NOT_ENABLED, stored, f"request {i + 2}")
            if answer[3] > 2.0:
                problems.append(f"request {i + 2} took {answer[3]:.1f} s")
        calls = [r for r in host.requests() if r.startswith("body")]
        if len(calls) != 1:
            problems.append(f"the hung service saw {len(calls)} calls, expected 1")
        # The service comes back: its hung call fails and its thread ends;
        # still, no call until 30 s after the give-up.
        host.stop_service()
        host.forget_requests()
        host.start_service("reply=1")
        answer = session.request(True)
        problems += fastcgi_answer_problems(args, answer, NOT_ENABLED, stored, "within 30 s")
        if host.requests():
            problems.append(f"the service was called within 30 s: {host.requests()}")
        time.sleep(max(0.0, 31.0 - (time.monotonic() - given_up)))
        answer = session.request(True)
        stored_now = stored
        problems += fastcgi_answer_problems(args, answer, PROTECTED, stored_now, "after 30 s")
        calls = [r for r in host.requests() if r.startswith("body")]
        if len(calls) != 1:
            problems.append(f"after 30 s the service saw {len(calls)} calls, expected 1")
        if session.shutdown() != 0:
            problems.append("no exit status 0 after the shutdown event")
    finally:
        session.close()
        host.stop_service()
    report(s, "FastCGI: the hung-service rule", problems)

    # The shutdown event during an answer that waits on a hung service (1 s
    # into its 5 s): the call is given up on at once, the answer is
    # finished, and the process exits well within the few seconds IIS
    # allows it (signalBeforeTerminateSeconds).
    problems = []
    host.start_service("hang")
    session = FastcgiSession(host)
    try:
        answer = session.request(False, stop_during=True)
        problems += fastcgi_answer_problems(args, answer, NOT_ENABLED, stored, "answer under way")
        if answer[3] > 3.5:
            problems.append(f"the answer took {answer[3]:.1f} s, not about 1 s: the hung call "
                            "was not given up on at the shutdown event")
        started = time.monotonic()
        line = session.read_line(40)
        if line != "exited 0" or time.monotonic() - started > 1.5:
            problems.append(f"after the answer: {line!r} after {time.monotonic() - started:.1f} s, "
                            "not exit status 0 at once")
    finally:
        session.close()
        host.stop_service()
    report(s, "FastCGI: the shutdown event during a hung call", problems)


def pe_machine(path):
    """The machine field of a Windows executable: 0x14c i386, 0x8664 x86-64."""
    with open(path, "rb") as f:
        head = f.read(4096)
    at = struct.unpack_from("<I", head, 0x3C)[0]
    if head[at:at + 4] != b"PE\0\0":
        raise SystemExit(f"{path} is not a Windows executable")
    return struct.unpack_from("<H", head, at + 4)[0]


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--badge", required=True)
    parser.add_argument("--status", required=True, help="badge-status.exe of the same build")
    parser.add_argument("--service", required=True)
    parser.add_argument("--launcher", required=True)
    parser.add_argument("--renderer", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--fastcgi-host", required=True,
                        help="tests/windows/fastcgi_host.exe of the same build")
    args = parser.parse_args()
    if not os.access(args.renderer, os.X_OK):
        raise SystemExit(f"the native renderer {args.renderer} is not built "
                         "(cmake --build --preset default first)")
    args.native_view = "64" if pe_machine(args.badge) == 0x8664 else "32"
    return run(args)


if __name__ == "__main__":
    sys.exit(main())
