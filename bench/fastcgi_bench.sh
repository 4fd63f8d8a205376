#!/usr/bin/env bash
# Requests per second and median latency through lighttpd on 127.0.0.1 at 8
# concurrent connections (wrk), in one run and one server: the badge's bytes
# as a static file, the CGI program, the program as a FastCGI application
# (mod_fastcgi's bin-path) with one process and with four. Every answer
# source must give the same bytes. Prints the ratios against the goals: one
# FastCGI process at least 1.5x the CGI program's requests/s, four at least
# 0.7x the static file's.
# Then the FastCGI process's resident size after 1,000 and after 100,000
# requests on one kept connection (goal: within 1 MB).
# Usage: bench/fastcgi_bench.sh [BADGE_PROGRAM] [SECONDS]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
program=$(readlink -f "${1:-$root/build/default/badge/badge}")
seconds=${2:-5}
work=$(mktemp -d)
server=""
cleanup() {
  [ -n "$server" ] && kill "$server" 2>/dev/null && wait "$server" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

for tool in wrk lighttpd curl; do
  command -v "$tool" >/dev/null || [ -x "/usr/sbin/$tool" ] ||
    { echo "$tool is not installed (tools/deps.sh test)" >&2; exit 1; }
done
lighttpd=$(command -v lighttpd || echo /usr/sbin/lighttpd)

mkdir -p "$work/htdocs/cgi-bin"
cp "$program" "$work/htdocs/cgi-bin/badge"
env -i "$program" | tail -c +28 > "$work/htdocs/badge.gif"
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
cat > "$work/lighttpd.conf" <<EOF
server.modules = ("mod_cgi", "mod_fastcgi")
server.document-root = "$work/htdocs"
server.bind = "127.0.0.1"
server.port = $port
server.errorlog = "$work/error.log"
server.max-connections = 256
mimetype.assign = (".gif" => "image/gif")
\$HTTP["url"] =~ "^/cgi-bin/" { cgi.assign = ("" => "") }
fastcgi.server = (
  "/fcgi1/badge" => (( "bin-path" => "$work/htdocs/cgi-bin/badge", "socket" => "$work/one.sock",
                       "max-procs" => 1, "check-local" => "disable" )),
  "/fcgi4/badge" => (( "bin-path" => "$work/htdocs/cgi-bin/badge", "socket" => "$work/four.sock",
                       "max-procs" => 4, "check-local" => "disable" ))
)
EOF
"$lighttpd" -D -f "$work/lighttpd.conf" &
server=$!
base="http://127.0.0.1:$port"
for _ in $(seq 100); do curl -sf "$base/badge.gif" -o /dev/null && break; sleep 0.05; done

names=(static cgi fastcgi1 fastcgi4)
paths=(/badge.gif /cgi-bin/badge /fcgi1/badge /fcgi4/badge)
for i in 0 1 2 3; do
  curl -sf "$base${paths[$i]}" -o "$work/answer"
  cmp -s "$work/answer" "$work/htdocs/badge.gif" ||
    { echo "${names[$i]} does not answer the badge's bytes" >&2; exit 1; }
done

declare -A rate median
echo "== through lighttpd, 8 connections, ${seconds} s each (wrk)"
printf '%-10s %12s %12s\n' source requests/s median
for i in 0 1 2 3; do
  out=$(wrk -t 2 -c 8 -d "${seconds}s" --latency "$base${paths[$i]}")
  rate[${names[$i]}]=$(awk '/^Requests\/sec:/ {print $2}' <<<"$out")
  median[${names[$i]}]=$(awk '$1 == "50%" {print $2}' <<<"$out")
  if grep -q 'Non-2xx' <<<"$out"; then echo "${names[$i]}: answers other than 200" >&2; exit 1; fi
  printf '%-10s %12s %12s\n' "${names[$i]}" "${rate[${names[$i]}]}" "${median[${names[$i]}]}"
done
awk -v c="${rate[cgi]}" -v f1="${rate[fastcgi1]}" -v f4="${rate[fastcgi4]}" -v s="${rate[static]}" 'BEGIN {
  printf "fastcgi1 / cgi    = %.2f (goal >= 1.5): %s\n", f1 / c, f1 / c >= 1.5 ? "met" : "NOT met"
  printf "fastcgi4 / static = %.2f (goal >= 0.7): %s\n", f4 / s, f4 / s >= 0.7 ? "met" : "NOT met"
}'
kill "$server"; wait "$server" 2>/dev/null || true
server=""

echo
echo "== resident size of one FastCGI process (kept connection)"
python3 "$here/fastcgi_memory.py" "$program"
