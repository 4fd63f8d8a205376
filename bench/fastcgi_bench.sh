#!/usr/bin/env bash
# The badge's answer through three web servers on 127.0.0.1, driven by wrk:
# nginx (4 workers), lighttpd and Apache (event MPM, mod_proxy_fcgi). For
# each server the same bytes from: the static file, the CGI program (nginx
# through fcgiwrap, lighttpd's mod_cgi, Apache's mod_cgid), the program as
# a FastCGI application with one process and with four (started as
# spawn-fcgi does, on one listening socket each; the servers open a new
# connection per request), and the same with the minimal FastCGI responder
# (bench/fastcgi_floor.cpp: fixed bytes, the protocol's ceiling); nginx
# also with fastcgi_keep_conn and an upstream keepalive 8 pool, for both
# programs with one and four processes. Every source must answer the static
# file's bytes. At 8 and at 32 connections, interleaved: every run goes
# through all servers, sources and connection counts once, RUNS times.
# Prints requests/s (median of the runs), the ratio to the same server's
# static file at the same connections (median of the runs' ratios), and
# for nginx the badge's ratio to the minimal responder in the same
# configuration (goal: at least 0.95 in every one).
# Then nginx's kept pool with 40 concurrent requests (all 200 within 1 s),
# the CPU per request of nginx's workers, of the FastCGI processes and of
# wrk through nginx (interleaved over the runs; the badge's 4 processes
# sharing a listener against its 1 process on new connections, goal at
# most 1.15x, beside the minimal responder's with and without
# EPOLLEXCLUSIVE), nginx's error log, Apache's pool while one client
# trickles a request body for 15 s (another request answered within 50 ms),
# the badge process's own CPU per request (fastcgi_cpu.py; goal at most
# 3 us on a kept connection) and its resident size over 100,000 requests
# (fastcgi_memory.py). With BASELINE=PROGRAM an earlier build is measured
# beside it in the CPU figures. BADGE_CLAMD_CONF, when set, is passed to
# the badge's processes (a path where there is no file: no ClamAV to ask).
# Usage: [BASELINE=PROGRAM] [BADGE_CLAMD_CONF=PATH] bench/fastcgi_bench.sh [BADGE_PROGRAM] [SECONDS] [RUNS]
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
for tool in wrk curl nginx lighttpd apache2 fcgiwrap python3 g++; do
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
env -i "$program" > "$work/answer"
tail -c +28 "$work/answer" > "$work/htdocs/badge.gif"
chmod 644 "$work/answer"
g++ -O2 -std=c++20 "$here/fastcgi_floor.cpp" -o "$work/fastcgi_floor"

# The FastCGI processes, the badge's and the minimal responder's, shared
# by the three servers (one server is driven at a time), and fcgiwrap for
# nginx's CGI.
start_pool() {  # SOCKET COUNT PROGRAM [ARGUMENT...]
  python3 "$here/fastcgi_pool.py" "$@" > "$1.pids" &
  pids+=($!)
  for _ in $(seq 100); do [ -s "$1.pids" ] && break; sleep 0.05; done
}
badge=(${BADGE_CLAMD_CONF:+"BADGE_CLAMD_CONF=$BADGE_CLAMD_CONF"} "$work/htdocs/cgi-bin/badge")
floor=("$work/fastcgi_floor" "$work/answer")
start_pool "$work/one.sock" 1 "${badge[@]}"
start_pool "$work/four.sock" 4 "${badge[@]}"
start_pool "$work/floor1.sock" 1 "${floor[@]}"
start_pool "$work/floor4.sock" 4 "${floor[@]}"
start_pool "$work/floor4all.sock" 4 "${floor[@]}" --all-wake
# Pools of their own for nginx's kept connections, which stay parked in them.
start_pool "$work/kept1.sock" 1 "${badge[@]}"
start_pool "$work/kept4.sock" 4 "${badge[@]}"
start_pool "$work/floorkept1.sock" 1 "${floor[@]}"
start_pool "$work/floorkept4.sock" 4 "${floor[@]}"
"$(sbin fcgiwrap)" -c 4 -s "unix:$work/cgi.sock" &
pids+=($!)
for _ in $(seq 100); do [ -S "$work/cgi.sock" ] && break; sleep 0.05; done
chmod 777 "$work/cgi.sock"

nginx_port=$(free_port)
# Every FastCGI source its own exact location, all passed alike.
locations=
for src in floor1 floor4 floor4all; do
  locations+="    location = /$src/badge { include /etc/nginx/fastcgi_params; fastcgi_pass unix:$work/$src.sock; }
"
done
for src in kept1 kept4 floorkept1 floorkept4; do
  locations+="    location = /$src/badge { include /etc/nginx/fastcgi_params; fastcgi_keep_conn on; fastcgi_pass $src; }
"
done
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
  upstream kept1 { server unix:$work/kept1.sock; keepalive 8; }
  upstream kept4 { server unix:$work/kept4.sock; keepalive 8; }
  upstream floorkept1 { server unix:$work/floorkept1.sock; keepalive 8; }
  upstream floorkept4 { server unix:$work/floorkept4.sock; keepalive 8; }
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
$locations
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
  "/fcgi4/badge" => (( "socket" => "$work/four.sock", "check-local" => "disable" )),
  "/floor1/badge" => (( "socket" => "$work/floor1.sock", "check-local" => "disable" )),
  "/floor4/badge" => (( "socket" => "$work/floor4.sock", "check-local" => "disable" ))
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
ProxyPass "/floor1/badge" "unix:$work/floor1.sock|fcgi://floor1/"
ProxyPass "/floor4/badge" "unix:$work/floor4.sock|fcgi://floor4/"
EOF
"$(sbin apache2)" -f "$work/apache.conf" -DFOREGROUND &
pids+=($!)

servers=(nginx lighttpd apache)
declare -A port=([nginx]=$nginx_port [lighttpd]=$lighttpd_port [apache]=$apache_port)
# What each server serves; nginx alone keeps FastCGI connections.
declare -A sources=(
  [nginx]="static cgi fastcgi1 fastcgi4 floor1 floor4 kept1 kept4 floorkept1 floorkept4"
  [lighttpd]="static cgi fastcgi1 fastcgi4 floor1 floor4"
  [apache]="static cgi fastcgi1 fastcgi4 floor1 floor4")
declare -A path=([static]=/badge.gif [cgi]=/cgi-bin/badge)
for src in fastcgi1 fastcgi4; do path[$src]=/fcgi${src#fastcgi}/badge; done
for src in floor1 floor4 floor4all kept1 kept4 floorkept1 floorkept4; do path[$src]=/$src/badge; done
for s in "${servers[@]}"; do
  for _ in $(seq 100); do curl -sf "http://127.0.0.1:${port[$s]}/badge.gif" -o /dev/null && break; sleep 0.05; done
  checked=${sources[$s]}
  [ "$s" = nginx ] && checked+=" floor4all"
  for src in $checked; do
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
      for src in ${sources[$s]}; do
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
served = {}
for line in open(sys.argv[1]):
    run, connections, server, source, value = line.split()
    rate[(int(run), int(connections), server, source)] = float(value)
    served.setdefault(server, [])
    if source not in served[server]:
        served[server].append(source)
runs = sorted({k[0] for k in rate})


def ratio(connections, server, source, to):
    """The median of the runs' ratios of source to to."""
    return statistics.median(rate[(r, connections, server, source)] /
                             rate[(r, connections, server, to)] for r in runs)


print(f"{'server':<9} {'conns':>5} {'source':<10} {'requests/s':>11} {'x static':>9}")
for connections in (8, 32):
    for server in ("nginx", "lighttpd", "apache"):
        for source in served[server]:
            rates = [rate[(r, connections, server, source)] for r in runs]
            print(f"{server:<9} {connections:>5} {source:<10} {statistics.median(rates):>11.0f} "
                  f"{ratio(connections, server, source, 'static'):>9.2f}")
print("the badge against the minimal responder through the same server (x floor):")
for server in ("nginx", "lighttpd", "apache"):
    for connections in (8, 32):
        for badge, floor, what in (("fastcgi1", "floor1", "1 process, new connections"),
                                   ("fastcgi4", "floor4", "4 processes, new connections"),
                                   ("kept1", "floorkept1", "1 process, kept connections"),
                                   ("kept4", "floorkept4", "4 processes, kept connections")):
            if badge not in served[server]:
                continue
            r = ratio(connections, server, badge, floor)
            verdict = f", goal at least 0.95: {'met' if r >= 0.95 else 'NOT met'}" \
                if server == "nginx" else ""
            print(f"{server:<9} {connections:>2} clients, {what}: {r:.2f}x{verdict}")
EOF

echo
echo "== nginx with fastcgi_keep_conn on and an upstream keepalive pool (4 processes)"
kept_ok=0
(python3 - "http://127.0.0.1:$nginx_port/kept4/badge" "$work/htdocs/badge.gif" <<'EOF'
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
echo "== where the time goes through nginx: CPU per request (us) of the nginx workers, the"
echo "   FastCGI processes and wrk, from /proc (utime+stime), ${seconds} s per source,"
echo "   sources and connection counts interleaved over ${runs} runs (medians)"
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
declare -A pool=([fastcgi1]=one [fastcgi4]=four)
measured=(static fastcgi1 fastcgi4 floor1 floor4 floor4all)
# Kept connections only when the processes serve them (several at once).
[ "$kept_ok" = 1 ] && measured+=(kept1 kept4 floorkept1 floorkept4)
cpu="$work/cpu"
: > "$cpu"
for run in $(seq "$runs"); do
  for connections in 8 32; do
    for src in "${measured[@]}"; do
      processes=
      [ "$src" != static ] && processes=$(cat "$work/${pool[$src]:-$src}.sock.pids")
      # shellcheck disable=SC2086
      n0=$(ticks $workers); b0=$(ticks $processes)
      wrk -t 4 -c "$connections" -d "${seconds}s" "http://127.0.0.1:$nginx_port${path[$src]}" \
        > "$work/wrk.out" &
      wrk_pid=$!
      sleep $((seconds - 1))
      w=$(ticks "$wrk_pid")
      wait "$wrk_pid"
      # shellcheck disable=SC2086
      n1=$(ticks $workers); b1=$(ticks $processes)
      awk -v n=$((n1 - n0)) -v b=$((b1 - b0)) -v w="$w" -v hz="$hz" -v s="$seconds" \
          -v tag="$run $connections $src" '
        / requests in / { c = $1 }
        /^Requests\/sec:/ { r = $2 }
        END { printf "%s %.0f %.2f %.2f %.2f\n", tag, r, n / hz / c * 1e6, b / hz / c * 1e6,
                     w / hz / (r * (s - 1)) * 1e6 }' "$work/wrk.out" >> "$cpu"
    done
  done
done
python3 - "$cpu" <<'EOF'
import statistics
import sys

rows = {}
for line in open(sys.argv[1]):
    run, connections, source, *figures = line.split()
    rows.setdefault((int(connections), source), []).append([float(f) for f in figures])
print(f"{'conns':>5} {'source':<11} {'requests/s':>11} {'nginx':>8} {'fastcgi':>8} {'wrk':>8}")
median = {}
for (connections, source), runs in sorted(rows.items(), key=lambda kv: kv[0][0]):
    figures = [statistics.median(r[k] for r in runs) for k in range(4)]
    median[(connections, source)] = figures
    print(f"{connections:>5} {source:<11} {figures[0]:>11.0f} {figures[1]:>8.1f} "
          f"{figures[2] if source != 'static' else 0:>8.1f} {figures[3]:>8.1f}")
print("FastCGI CPU per request, 4 processes sharing a listener / 1 process, new connections:")
for connections in (8, 32):
    one = median[(connections, "fastcgi1")][2]
    badge = median[(connections, "fastcgi4")][2] / one
    print(f"goal: badge, {connections} clients: at most 1.15x: {badge:.2f}x, "
          f"{'met' if badge <= 1.15 else 'NOT met'}")
    floor = median[(connections, "floor1")][2]
    print(f"      minimal responder, {connections} clients: {median[(connections, 'floor4')][2] / floor:.2f}x "
          f"with EPOLLEXCLUSIVE, {median[(connections, 'floor4all')][2] / floor:.2f}x without")
EOF

echo
errors=$(grep -c . "$work/nginx-error.log" || true)
echo "== nginx's error log after every run above: $errors lines"
# The most frequent kinds of line, without their times, ids and clients.
if [ "$errors" -gt 0 ]; then
  grep -o '\[[a-z]*\].*' "$work/nginx-error.log" |
    sed 's/^\(\[[a-z]*\] [0-9#]*: \*[0-9]* \)//; s/, client.*//' | sort | uniq -c | sort -rn | head -5 || true
fi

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
