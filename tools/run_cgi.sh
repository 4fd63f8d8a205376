#!/usr/bin/env bash
# Answers one request with the CGI program as a web server would start it:
# a clean CGI environment, the program's path as argv[0], the response on
# standard output. Leaves the whole response in badge.response and the GIF
# alone in badge.gif, and says which badge it was.
set -euo pipefail
program=${1:-build/release/badge/badge}
build_dir=$(dirname "$(dirname "$program")")
identify="$build_dir/tools/identify_badge/identify_badge"

set +e
env -i PATH=/usr/bin:/bin GATEWAY_INTERFACE=CGI/1.1 SERVER_SOFTWARE=run_cgi.sh \
    SERVER_PROTOCOL=HTTP/1.1 REQUEST_METHOD=GET SCRIPT_NAME=/cgi-bin/badge QUERY_STRING= \
    SERVER_NAME=localhost SERVER_PORT=80 REMOTE_ADDR=127.0.0.1 \
    "$program" > badge.response 2> badge.stderr
status=$?
set -e
if [ "$status" -ne 0 ]; then
  echo "the program failed (exit status $status): $(cat badge.stderr)" >&2
  exit 1
fi
rm -f badge.stderr

header=$(head -c 27 badge.response | od -An -c | tr -d '\n' | tr -s ' ')
tail -c +28 badge.response > badge.gif
echo "response: $(stat -c %s badge.response) bytes in badge.response; header:$header"
echo "GIF: $(stat -c %s badge.gif) bytes in badge.gif"
"$identify" badge.gif
