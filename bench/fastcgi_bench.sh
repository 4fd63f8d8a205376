#!/usr/bin/env bash
# The badge's answer through three web servers on 127.0.0.1, driven by wrk:
# nginx (4 workers), lighttpd and Apache (event MPM, mod_proxy_fcgi). For
# each server four sources of the same bytes: the static file, the CGI
# program (nginx through fcgiwrap, lighttpd's mod_cgi, Apache's mod_cgid),
# and the program as a FastCGI application with one process and with four
# (started as spawn-fcgi does, on one listening socket each; the servers
# open a new connection per request). Every source must answer the static
# file's bytes. At 8 and at 32 connections, interleaved: every run goes
# through all servers, sources and connection counts once, RUNS times.
# Prints requests/s (median of the runs) and the ratio to the same server's
# static file at the same connections (median of the runs' ratios), against
# the goals: nginx FastCGI with 4 processes at least 0.8x the static file,
# with 1 process at least 0.5x.
# Then nginx with fastcgi_keep_conn and an upstream keepalive pool (40
# concurrent requests, all 200 within 1 s); the CPU per request of nginx's
# workers, of the badge processes and of wrk through nginx at 32
# connections (static, FastCGI, and kept connections when those are
# served), which shows what bounds the ratios; Apache's pool while one client
# trickles a request body for 15 s (another request answered within 50 ms),
# the badge process's own CPU per request (fastcgi_cpu.py; goal at most
# 12 us on a kept connection) and its resident size over 100,000 requests
# (fastcgi_memory.py). With BASELINE=PROGRAM an earlier build is measured
# beside it in the CPU figures.
# Usage: [BASELINE=PROGRAM] bench/fastcgi_bench.sh [BADGE_PROGRAM] [SECONDS] [RUNS]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
program=$(readlink -f "${1:-$root/build/default/badge/badge}")
seconds=${2:-5}
runs=${3:-3}
baseline=${BASELINE:-}
work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

sbin() { command -v "$1" || { [ -x "/usr/sbin/$1" ] && echo "/usr/sbin/$1"; } || true; }
for tool in wrk curl nginx lighttpd apache2 fcgiwrap python3; do
  [ -n "$(sbin "$tool")" ] || { echo "$tool is not installed (tools/deps.sh bench)" >&2; exit 1; }
done
free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# Apache's children run as www-data: everything they read or connect to is
# open to others.
chmod 755 "$work"
mkdir -p "$work/htdocs/cgi-bin" "$work/run" "$work/nginx"
cp "$program" "$work/htdocs/cgi-bin/badge"
env -i "$program" | tail -c +28 > "$work/htdocs/badge.gif"

# The FastCGI processes, shared by the three servers (one server is driven
# at a time), and fcgiwrap for nginx's CGI.
start_pool() {  # SOCKET COUNT
  python3 "$here/fastcgi_pool.py" "$1" "$2" "$work/htdocs/cgi-bin/badge" > "$1.pids" &
  pids+=($!)
  for _ in $(seq 100); do [ -s "$1.pids" ] && break; sleep 0.05; done
}
start_pool "$work/one.sock" 1
start_pool "$work/four.sock" 4
# Four more for nginx's kept connections, which may stay parked in them.
start_pool "$work/kept.sock" 4
"$(sbin fcgiwrap)" -c 4 -s "unix:$work/cgi.sock" &
pids+=($!)
for _ in $(seq 100); do [ -S "$work/cgi.sock" ] && break; sleep 0.05; done
chmod 777 "$work/cgi.sock"

nginx_port=$(free_port)
cat > "$work/nginx.conf" <<EOF
worker_processes 4;
daemon off;
user root;
pid $work/nginx.pid;
error_log $work/nginx-error.log;
events { worker_connections 1024; }
http {
  access_log off;
  client_body_temp_path $work/nginx/body;
  fastcgi_temp_path $work/nginx/fastcgi;
  proxy_temp_path $work/nginx/proxy;
  scgi_temp_path $work/nginx/scgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  types { image/gif gif; }
  upstream kept { server unix:$work/kept.sock; keepalive 8; }
  server {
    listen 127.0.0.1:$nginx_port;
    root $work/htdocs;
    location /cgi-bin/ {
      include /etc/nginx/fastcgi_params;
      fastcgi_param SCRIPT_FILENAME \$document_root\$fastcgi_script_name;
      fastcgi_pass unix:$work/cgi.sock;
    }
    location = /fcgi1/badge { include /etc/nginx/fastcgi_params; fastcgi_pass unix:$work/one.sock; }
    location = /fcgi4/badge { include /etc/nginx/fastcgi_params; fastcgi_pass unix:$work/four.sock; }
    location = /kept/badge {
      include /etc/nginx/fastcgi_params;
      fastcgi_keep_conn on;
      fastcgi_pass kept;
    }
  }
}
EOF
"$(sbin nginx)" -p "$work/nginx" -c "$work/nginx.conf" 2>>"$work/nginx-error.log" &
pids+=($!)

lighttpd_port=$(free_port)
cat > "$work/lighttpd.conf" <<EOF
server.modules = ("mod_cgi", "mod_fastcgi")
server.document-root = "$work/htdocs"
server.bind = "127.0.0.1"
server.port = $lighttpd_port
server.errorlog = "$work/lighttpd-error.log"
server.max-connections = 256
mimetype.assign = (".gif" => "image/gif")
\$HTTP["url"] =~ "^/cgi-bin/" { cgi.assign = ("" => "") }
fastcgi.server = (
  "/fcgi1/badge" => (( "socket" => "$work/one.sock", "check-local" => "disable" )),
  "/fcgi4/badge" => (( "socket" => "$work/four.sock", "check-local" => "disable" ))
)
EOF
"$(sbin lighttpd)" -D -f "$work/lighttpd.conf" &
pids+=($!)

apache_port=$(free_port)
modules=/usr/lib/apache2/modules
cat > "$work/apache.conf" <<EOF
ServerRoot "$work"
ServerName 127.0.0.1
Listen 127.0.0.1:$apache_port
PidFile $work/run/apache.pid
DefaultRuntimeDir $work/run
ErrorLog $work/apache-error.log
LogLevel warn
LoadModule mpm_event_module $modules/mod_mpm_event.so
LoadModule authz_core_module $modules/mod_authz_core.so
LoadModule mime_module $modules/mod_mime.so
LoadModule alias_module $modules/mod_alias.so
LoadModule cgid_module $modules/mod_cgid.so
LoadModule proxy_module $modules/mod_proxy.so
LoadModule proxy_fcgi_module $modules/mod_proxy_fcgi.so
User www-data
Group www-data
ScriptSock $work/run/cgid.sock
# wrk keeps its connections: no limit on requests per connection.
MaxKeepAliveRequests 0
TypesConfig /etc/mime.types
DocumentRoot "$work/htdocs"
<Directory "$work/htdocs">
  Require all granted
</Directory>
ScriptAlias /cgi-bin/ "$work/htdocs/cgi-bin/"
ProxyPass "/fcgi1/badge" "unix:$work/one.sock|fcgi://one/"
ProxyPass "/fcgi4/badge" "unix:$work/four.sock|fcgi://four/"
EOF
"$(sbin apache2)" -f "$work/apache.conf" -DFOREGROUND &
pids+=($!)

servers=(nginx lighttpd apache)
declare -A port=([nginx]=$nginx_port [lighttpd]=$lighttpd_port [apache]=$apache_port)
sources=(static cgi fastcgi1 fastcgi4)
declare -A path=([static]=/badge.gif [cgi]=/cgi-bin/badge [fastcgi1]=/fcgi1/badge
                 [fastcgi4]=/fcgi4/badge)
for s in "${servers[@]}"; do
  for _ in $(seq 100); do curl -sf "http://127.0.0.1:${port[$s]}/badge.gif" -o /dev/null && break; sleep 0.05; done
  for src in "${sources[@]}"; do
    curl -sf "http://127.0.0.1:${port[$s]}${path[$src]}" -o "$work/answer" ||
      { echo "$s $src: no answer" >&2; cat "$work"/*error.log >&2; exit 1; }
    cmp -s "$work/answer" "$work/htdocs/badge.gif" ||
      { echo "$s $src does not answer the badge's bytes" >&2; exit 1; }
  done
done

echo "== requests/s through each server, ${seconds} s per source, ${runs} interleaved runs (wrk -t 4)"
results="$work/results"
: > "$results"
for run in $(seq "$runs"); do
  for connections in 8 32; do
    for s in "${servers[@]}"; do
      for src in "${sources[@]}"; do
        out=$(wrk -t 4 -c "$connections" -d "${seconds}s" "http://127.0.0.1:${port[$s]}${path[$src]}")
        if grep -qE 'Non-2xx|Socket errors' <<<"$out"; then
          echo "$s $src at $connections connections: errors" >&2
          grep -E 'Non-2xx|Socket errors' <<<"$out" >&2
        fi
        echo "$run $connections $s $src $(awk '/^Requests\/sec:/ {print $2}' <<<"$out")" >> "$results"
      done
    done
  done
done
python3 - "$results" <<'EOF'
import statistics
import sys

rate = {}
for line in open(sys.argv[1]):
    run, connections, server, source, value = line.split()
    rate[(int(run), int(connections), server, source)] = float(value)
runs = sorted({k[0] for k in rate})
print(f"{'server':<9} {'conns':>5} {'source':<9} {'requests/s':>11} {'x static':>9}")
ratios = {}
for connections in (8, 32):
    for server in ("nginx", "lighttpd", "apache"):
        for source in ("static", "cgi", "fastcgi1", "fastcgi4"):
            rates = [rate[(r, connections, server, source)] for r in runs]
            ratio = statistics.median(rate[(r, connections, server, source)] /
                                      rate[(r, connections, server, "static")] for r in runs)
            ratios[(connections, server, source)] = ratio
            print(f"{server:<9} {connections:>5} {source:<9} {statistics.median(rates):>11.0f} "
                  f"{ratio:>9.2f}")
for connections in (8, 32):
    for source, goal in (("fastcgi4", 0.8), ("fastcgi1", 0.5)):
        r = ratios[(connections, "nginx", source)]
        print(f"goal: nginx {source} at {connections} connections at least {goal}x the static "
              f"file: {r:.2f}x, {'met' if r >= goal else 'NOT met'}")
EOF

echo
echo "== nginx with fastcgi_keep_conn on and an upstream keepalive pool (4 processes)"
kept_ok=0
(python3 - "http://127.0.0.1:$nginx_port/kept/badge" "$work/htdocs/badge.gif" <<'EOF'
import concurrent.futures
import sys
import time
import urllib.request

url, expected = sys.argv[1], open(sys.argv[2], "rb").read()


def one(_):
    started = time.monotonic()
    try:
        with urllib.request.urlopen(url, timeout=70) as r:
            ok = r.status == 200 and r.read() == expected
    except Exception:
        ok = False
    return ok, time.monotonic() - started


# Warm the pool first: nginx keeps the connections it opened.
with concurrent.futures.ThreadPoolExecutor(40) as pool:
    list(pool.map(one, range(40)))
    results = list(pool.map(one, range(40)))
good = sum(ok for ok, _ in results)
slowest = max(t for _, t in results)
print(f"40 concurrent requests after 40 to warm the pool: {good} answered 200 with the badge, "
      f"slowest {slowest:.3f} s; goal all 200 within 1 s: "
      f"{'met' if good == 40 and slowest <= 1 else 'NOT met'}")
sys.exit(0 if good == 40 and slowest <= 1 else 1)
EOF
) && kept_ok=1

echo
echo "== where the time goes through nginx at 32 connections: CPU per request (us) of the"
echo "   nginx workers, the badge processes and wrk, from /proc (utime+stime), one ${seconds} s run each"
ticks() {  # the CPU time of the given processes, in clock ticks
  local total=0 pid
  for pid in "$@"; do
    [ -r "/proc/$pid/stat" ] || continue
    total=$((total + $(awk '{sub(/.*\) /, ""); print $12 + $13}' "/proc/$pid/stat")))
  done
  echo "$total"
}
hz=$(getconf CLK_TCK)
workers=$(pgrep -P "$(cat "$work/nginx.pid")" | tr '\n' ' ')
badges="$(cat "$work/one.sock.pids") $(cat "$work/four.sock.pids") $(cat "$work/kept.sock.pids")"
printf '%-9s %11s %8s %8s %8s\n' source requests/s nginx badge wrk
path[kept]=/kept/badge
measured=(static fastcgi1 fastcgi4)
# Kept connections only when the processes serve them (several at once).
[ "$kept_ok" = 1 ] && measured+=(kept)
for src in "${measured[@]}"; do
  # shellcheck disable=SC2086
  n0=$(ticks $workers); b0=$(ticks $badges)
  wrk -t 4 -c 32 -d "${seconds}s" "http://127.0.0.1:$nginx_port${path[$src]}" > "$work/wrk.out" &
  wrk_pid=$!
  sleep $((seconds - 1))
  w=$(ticks "$wrk_pid")
  wait "$wrk_pid"
  # shellcheck disable=SC2086
  n1=$(ticks $workers); b1=$(ticks $badges)
  awk -v n=$((n1 - n0)) -v b=$((b1 - b0)) -v w="$w" -v hz="$hz" -v s="$seconds" -v src="$src" \
      '/^Requests\/sec:/ { r = $2; c = r * s;
        printf "%-9s %11.0f %8.1f %8.1f %8.1f\n", src, r, n / hz / c * 1e6, b / hz / c * 1e6,
               w / hz / (r * (s - 1)) * 1e6 }' "$work/wrk.out"
done

echo
echo "== Apache mod_proxy_fcgi, one process: one client trickles a body for 15 s"
python3 - "$apache_port" "$work/htdocs/badge.gif" <<'EOF'
import socket
import sys
import threading
import time
import urllib.request

port, expected = int(sys.argv[1]), open(sys.argv[2], "rb").read()
trickler = socket.create_connection(("127.0.0.1", port))
trickler.sendall(b"GET /fcgi1/badge HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 15\r\n\r\n")
stop = threading.Event()


def trickle():
    for _ in range(15):
        if stop.wait(1):
            return
        trickler.sendall(b"x")


thread = threading.Thread(target=trickle)
thread.start()
time.sleep(1.5)
started = time.monotonic()
try:
    with urllib.request.urlopen(f"http://127.0.0.1:{port}/fcgi1/badge", timeout=30) as r:
        ok = r.status == 200 and r.read() == expected
except Exception:
    ok = False
took = time.monotonic() - started
stop.set()
thread.join()
trickler.close()
print(f"another request while the body trickles: {'answered' if ok else 'NOT answered'} in "
      f"{took * 1000:.0f} ms; goal within 50 ms: {'met' if ok and took <= 0.05 else 'NOT met'}")
EOF

for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
pids=()

echo
echo "== the badge process's own CPU per request"
python3 "$here/fastcgi_cpu.py" "$program" ${baseline:+"$baseline"}

echo
echo "== resident size of one FastCGI process (kept connection)"
python3 "$here/fastcgi_memory.py" "$program"
