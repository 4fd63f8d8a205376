"""The web servers a Linux host runs the badge behind, each started by the
test on 127.0.0.1 with a configuration of its own in a private folder and
stopped after: the CGI program through lighttpd (mod_cgi), nginx
(fcgiwrap) and Apache (mod_cgid), and the FastCGI program through lighttpd
(mod_fastcgi's bin-path), nginx (a process started as spawn-fcgi starts
one) and Apache (mod_proxy_fcgi, to a process spawn-fcgi starts). Each
passes the environment given to the program the way an administrator sets
it: lighttpd's setenv.add-environment and bin-environment, nginx's
fastcgi_param (fcgiwrap makes the parameters the CGI program's
environment), Apache's SetEnv; a FastCGI process started apart gets it in
its own environment.

    with web_servers.SERVERS["nginx_cgi"](program, {"BADGE_CLAMD_CONF": path}) as url:
        ...
"""
import contextlib
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import time

import fastcgi_client
from monitoring_peers import free_port, stop

APACHE_MODULES = "/usr/lib/apache2/modules"


def binary(name, package):
    for path in (shutil.which(name), f"/usr/sbin/{name}"):
        if path and os.access(path, os.X_OK):
            return path
    raise SystemExit(f"{name} is not installed (Debian package {package})")


def quoted(value):
    """value inside double quotes, as all three servers' files take it."""
    if any(c in value for c in '"\\\n$;{}'):
        raise SystemExit(f"not usable in a server's configuration: {value!r}")
    return f'"{value}"'


@contextlib.contextmanager
def private_folder(prefix):
    """A folder the servers' accounts can read (Apache's children run as
    nobody when the test is root); the program is copied into it."""
    root = tempfile.mkdtemp(prefix=prefix, dir="/tmp")
    os.chmod(root, 0o755)
    try:
        yield root
    finally:
        shutil.rmtree(root, ignore_errors=True)


def install_program(root, program):
    folder = os.path.join(root, "cgi-bin")
    os.makedirs(folder, exist_ok=True)
    target = os.path.join(folder, "badge")
    shutil.copy(program, target)
    os.chmod(target, 0o755)
    return target


def wait_for_port(port, process, root, seconds=20):
    deadline = time.monotonic() + seconds
    while True:
        with contextlib.suppress(OSError), socket.create_connection(("127.0.0.1", port), 0.2):
            return
        if process.poll() is not None or time.monotonic() > deadline:
            raise SystemExit(f"the web server did not start ({process.poll()}):\n" + logs(root))
        time.sleep(0.05)


def logs(root):
    text = ""
    for name in sorted(os.listdir(root)):
        if name.endswith(".log") or name.endswith(".out"):
            with open(os.path.join(root, name), errors="replace") as f:
                text += f"--- {name} ---\n" + "".join(f.readlines()[-15:])
    return text


@contextlib.contextmanager
def running(command, port, root, env=None):
    with open(os.path.join(root, "server.out"), "wb") as out:
        process = subprocess.Popen(command, stdout=out, stderr=subprocess.STDOUT,
                                   stdin=subprocess.DEVNULL, env=env)
    try:
        wait_for_port(port, process, root)
        yield process
    finally:
        stop(process)


def stop_group(process):
    """Ends the process group that process leads (started with
    start_new_session), then waits for process."""
    with contextlib.suppress(ProcessLookupError):
        os.killpg(process.pid, signal.SIGTERM)
    stop(process)
    with contextlib.suppress(ProcessLookupError):
        os.killpg(process.pid, signal.SIGKILL)


def lighttpd_environment(environment):
    return ", ".join(f"{quoted(k)} => {quoted(v)}" for k, v in environment.items())


@contextlib.contextmanager
def lighttpd(program, environment, fastcgi):
    with private_folder("badge-lighttpd-") as root:
        target = install_program(root, program)
        port = free_port()
        pairs = lighttpd_environment(environment)
        if fastcgi:
            handler = f"""
server.modules += ("mod_fastcgi")
fastcgi.server = ("/badge" => ((
    "bin-path" => "{target}",
    "socket" => "{root}/badge.sock",
    "max-procs" => 1,
    "bin-environment" => ({pairs}),
    "check-local" => "disable"
)))
"""
        else:
            handler = f"""
server.modules += ("mod_cgi", "mod_alias", "mod_setenv")
alias.url = ("/badge" => "{target}")
$HTTP["url"] =~ "^/badge" {{ cgi.assign = ("" => "") }}
setenv.add-environment = ({pairs})
"""
        with open(os.path.join(root, "lighttpd.conf"), "w") as f:
            f.write(f"""
server.modules = ()
server.document-root = "{root}"
server.bind = "127.0.0.1"
server.port = {port}
server.errorlog = "{root}/error.log"
{handler}""")
        with running([binary("lighttpd", "lighttpd"), "-D", "-f", f"{root}/lighttpd.conf"],
                     port, root):
            yield f"http://127.0.0.1:{port}/badge"


def nginx_config(root, port, upstream, params):
    user = "user root root;" if os.geteuid() == 0 else ""
    temps = "".join(f"    {kind}_temp_path {root}/{kind};\n"
                    for kind in ("client_body", "fastcgi", "proxy", "uwsgi", "scgi"))
    lines = "".join(f"            fastcgi_param {k} {quoted(v)};\n" for k, v in params.items())
    with open(os.path.join(root, "nginx.conf"), "w") as f:
        f.write(f"""
{user}
worker_processes 1;
daemon off;
pid {root}/nginx.pid;
error_log {root}/error.log;
events {{ worker_connections 64; }}
http {{
    access_log off;
{temps}
    server {{
        listen 127.0.0.1:{port};
        location = /badge {{
            fastcgi_pass {upstream};
            fastcgi_param REQUEST_METHOD $request_method;
            fastcgi_param SCRIPT_NAME $fastcgi_script_name;
            fastcgi_param QUERY_STRING $query_string;
            fastcgi_param SERVER_PROTOCOL $server_protocol;
            fastcgi_param REMOTE_ADDR $remote_addr;
            fastcgi_param GATEWAY_INTERFACE CGI/1.1;
{lines}        }}
    }}
}}
""")
    return [binary("nginx", "nginx"), "-p", root, "-e", f"{root}/error.log",
            "-c", f"{root}/nginx.conf"]


@contextlib.contextmanager
def nginx_cgi(program, environment):
    """nginx passing the request to fcgiwrap, which runs the CGI program
    with the request's parameters as its environment."""
    with private_folder("badge-nginx-") as root:
        target = install_program(root, program)
        wrapper_socket = os.path.join(root, "fcgiwrap.sock")
        # Its own process group: the children it forks outlive a parent
        # that is ended alone, so the whole group is ended.
        with open(os.path.join(root, "fcgiwrap.out"), "wb") as out:
            wrapper = subprocess.Popen([binary("fcgiwrap", "fcgiwrap"), "-c", "2", "-s",
                                        f"unix:{wrapper_socket}"], stdout=out,
                                       stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                                       env={"PATH": "/usr/bin:/bin"}, start_new_session=True)
        try:
            deadline = time.monotonic() + 20
            while not os.path.exists(wrapper_socket):
                if wrapper.poll() is not None or time.monotonic() > deadline:
                    raise SystemExit("fcgiwrap did not start:\n" + logs(root))
                time.sleep(0.05)
            port = free_port()
            command = nginx_config(root, port, f"unix:{wrapper_socket}",
                                   {"SCRIPT_FILENAME": target, **environment})
            with running(command, port, root):
                yield f"http://127.0.0.1:{port}/badge"
        finally:
            stop_group(wrapper)


@contextlib.contextmanager
def nginx_fastcgi(program, environment):
    """nginx in front of one FastCGI process that the test starts with the
    environment, as spawn-fcgi or a service manager starts one."""
    with private_folder("badge-nginx-") as root:
        target = install_program(root, program)
        with fastcgi_client.badge_process(target, env=environment, tcp=True) as (_, address, _s):
            port = free_port()
            command = nginx_config(root, port, f"{address[0]}:{address[1]}", {})
            with running(command, port, root):
                yield f"http://127.0.0.1:{port}/badge"


def apache_conf(root, port, modules, body):
    """Writes root/httpd.conf for Apache on 127.0.0.1:port with its pid,
    run-time folder and error log in root, the modules named (mpm_event and
    so on), the children as nobody when the test is root, then body; returns
    the command that runs it in the foreground."""
    user = "User nobody\nGroup nogroup" if os.geteuid() == 0 else ""
    loads = "".join(f"LoadModule {name}_module {APACHE_MODULES}/mod_{name}.so\n"
                    for name in modules)
    with open(os.path.join(root, "httpd.conf"), "w") as f:
        f.write(f"""
ServerRoot {root}
ServerName 127.0.0.1
Listen 127.0.0.1:{port}
PidFile {root}/httpd.pid
DefaultRuntimeDir {root}
ErrorLog {root}/error.log
LogLevel warn
{user}
{loads}{body}""")
    return [binary("apache2", "apache2"), "-f", f"{root}/httpd.conf", "-DFOREGROUND"]


@contextlib.contextmanager
def apache_cgi(program, environment):
    """Apache (event MPM, mod_cgid) with the program under ScriptAlias and
    the environment set with SetEnv; its children run as nobody when the
    test is root."""
    with private_folder("badge-apache-") as root:
        target = install_program(root, program)
        port = free_port()
        settings = "".join(f"SetEnv {k} {quoted(v)}\n" for k, v in environment.items())
        command = apache_conf(root, port, ("mpm_event", "authz_core", "alias", "cgid", "env"),
                              f"""ScriptSock {root}/cgid.sock
ScriptAlias "/badge" "{target}"
<Directory "{root}/cgi-bin">
    Require all granted
</Directory>
{settings}""")
        with running(command, port, root):
            yield f"http://127.0.0.1:{port}/badge"


@contextlib.contextmanager
def apache_fastcgi(program, environment):
    """Apache's mod_proxy_fcgi in front of one FastCGI process on a Unix
    socket, started by spawn-fcgi (in the foreground, -n) with the
    environment, as docs/linux.md shows it."""
    with private_folder("badge-apache-") as root:
        target = install_program(root, program)
        badge_socket = os.path.join(root, "badge.sock")
        settings = [f"{k}={v}" for k, v in environment.items()]
        with open(os.path.join(root, "spawn-fcgi.out"), "wb") as out:
            spawner = subprocess.Popen(
                [binary("spawn-fcgi", "spawn-fcgi"), "-n", "-s", badge_socket, "-M", "0666",
                 "--", "/usr/bin/env", *settings, target],
                stdout=out, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL, env={})
        try:
            deadline = time.monotonic() + 20
            while not os.path.exists(badge_socket):
                if spawner.poll() is not None or time.monotonic() > deadline:
                    raise SystemExit("spawn-fcgi made no socket:\n" + logs(root))
                time.sleep(0.05)
            port = free_port()
            command = apache_conf(root, port, ("mpm_event", "authz_core", "proxy", "proxy_fcgi"),
                                  f'ProxyPass "/badge" "unix:{badge_socket}|fcgi://localhost/"\n')
            with running(command, port, root):
                yield f"http://127.0.0.1:{port}/badge"
        finally:
            stop(spawner)


SERVERS = {
    "lighttpd_cgi": lambda program, environment: lighttpd(program, environment, fastcgi=False),
    "nginx_cgi": nginx_cgi,
    "apache_cgi": apache_cgi,
    "lighttpd_fastcgi": lambda program, environment: lighttpd(program, environment, fastcgi=True),
    "nginx_fastcgi": nginx_fastcgi,
    "apache_fastcgi": apache_fastcgi,
}
