#!/usr/bin/env bash
# wine_prefix.sh PREFIX PROGRAM.exe
# Makes the Wine prefix the Windows tests run in, once, and checks that Wine
# really runs programs of this build's kind. The tests must fail, with a
# reason, when Wine cannot: a missing 32-bit Wine, for one, makes 32-bit
# programs exit 0 with no output at all.
set -euo pipefail
prefix=$1
program=$2
export WINEPREFIX=$prefix WINEDEBUG=-all

fail() {
  echo "wine_prefix: $*" >&2
  echo "wine_prefix: install Wine with tools/deps.sh windows (wine, wine64, wine32:i386)" >&2
  exit 1
}

command -v wine >/dev/null || fail "wine is not installed"
if [ ! -f "$prefix/system.reg" ]; then
  wineboot -i >/dev/null 2>&1 || fail "wineboot could not make the prefix $prefix"
fi
# The launcher run without arguments prints its usage line and exits 2.
set +e
usage=$(wine "$program" 2>&1 </dev/null)
status=$?
set -e
case "$usage" in
  *usage:*) ;;
  *) fail "Wine ran $program (exit $status) but it printed nothing: Wine cannot run this kind of program" ;;
esac
echo "wine_prefix: $prefix runs $(basename "$program")"
