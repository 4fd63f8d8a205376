#!/usr/bin/env bash
# Makes sure the Debian packages the build and the tests need are present.
#   tools/deps.sh build   - compilers, CMake, GoogleTest
#   tools/deps.sh windows - the above plus the Windows build: mingw-w64,
#                           Wine for 64- and 32-bit programs, GoogleTest's
#                           sources
#   tools/deps.sh dist    - the Windows build plus what the release archive
#                           needs: Python, osslsigncode for signing, pefile
#                           for reading the programs in it
#   tools/deps.sh test    - all of the above plus the test peers (giflib,
#                           Pillow, ImageMagick, lighttpd, Chromium, Node.js,
#                           libfcgi's cgi-fcgi, nginx, Apache), the load
#                           generator wrk, iproute2 for the tests from a
#                           second network namespace, and the monitoring
#                           peers badge-status --check and --prometheus are
#                           read by (Nagios 4 with NRPE, Prometheus and
#                           promtool, node_exporter), ClamAV's daemon and
#                           sigtool with faketime (the tests start a private
#                           clamd on a database built at a chosen time),
#                           fcgiwrap (nginx running the CGI program),
#                           spawn-fcgi (starting the FastCGI program for
#                           Apache), and what the Debian package's test
#                           needs (dpkg-dev, lintian)
#   tools/deps.sh fuzz    - the build packages plus giflib, which the
#                           differential fuzz targets read with
#   tools/deps.sh deb     - the build packages plus dpkg-dev (the shared
#                           libraries' dependencies of the Debian package)
#   tools/deps.sh bench   - the test packages
# As root on Debian it installs what is missing with apt-get; otherwise it
# stops and prints the exact packages to install.
set -euo pipefail

build_packages=(cmake make g++ clang libclang-rt-14-dev libgtest-dev libgmock-dev)
test_packages=(libgif-dev libbenchmark-dev python3 python3-pil imagemagick lighttpd
               curl chromium nodejs npm valgrind libfcgi-bin wrk nginx apache2 iproute2
               nagios4-core nagios-nrpe-server nagios-nrpe-plugin prometheus
               prometheus-node-exporter clamav-daemon clamav faketime fcgiwrap spawn-fcgi
               dpkg-dev lintian)

# 32-bit Windows programs need the i386 Wine; without it they exit 0 under
# Wine with no output at all.
windows_packages=(g++-mingw-w64-x86-64 g++-mingw-w64-i686 mingw-w64-tools wine wine64
                  wine32:i386 googletest)
release_packages=(python3 python3-pefile osslsigncode openssl)
deb_packages=(dpkg-dev)

want=("${build_packages[@]}")
case "${1:-build}" in
  windows) want+=("${windows_packages[@]}") ;;
  dist) want+=("${windows_packages[@]}" "${release_packages[@]}") ;;
  test) want+=("${windows_packages[@]}" "${release_packages[@]}" "${test_packages[@]}") ;;
  fuzz) want+=(libgif-dev) ;;
  deb) want+=("${deb_packages[@]}") ;;
  bench) want+=("${windows_packages[@]}" "${release_packages[@]}" "${test_packages[@]}") ;;
esac

missing=()
for p in "${want[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    # nodejs/npm may come from outside Debian's packages; a working binary counts.
    case "$p" in
      nodejs) command -v node >/dev/null && continue ;;
      npm) command -v npm >/dev/null && continue ;;
    esac
    missing+=("$p")
  fi
done

[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null; then
  echo "deps: installing ${missing[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  case " ${missing[*]} " in
    *:i386*) dpkg --print-foreign-architectures | grep -qx i386 || dpkg --add-architecture i386 ;;
  esac
  apt-get update -qq || true
  # The tests start ClamAV's daemon themselves, on private sockets; the
  # packages' own daemon and freshclam (which would try to download
  # databases) are not started by the installation. Debian's invoke-rc.d
  # asks /usr/sbin/policy-rc.d; one is put there only when none exists,
  # and only for the time of the installation.
  policy=""
  if [ ! -e /usr/sbin/policy-rc.d ]; then
    policy=/usr/sbin/policy-rc.d
    printf '%s\n' '#!/bin/sh' '# Written by tools/deps.sh for the time of one installation.' \
      'for a; do case "$a" in clamav-daemon*|clamav-freshclam*|clamav-clamonacc*) exit 101 ;; esac; done' \
      'exit 0' > "$policy"
    chmod 755 "$policy"
    trap 'rm -f "$policy"' EXIT
  fi
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
else
  echo "deps: missing packages; install them with:" >&2
  case " ${missing[*]} " in
    *:i386*) echo "  sudo dpkg --add-architecture i386 && sudo apt-get update" >&2 ;;
  esac
  echo "  sudo apt-get install ${missing[*]}" >&2
  exit 1
fi
