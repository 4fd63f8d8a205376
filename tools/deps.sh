#!/usr/bin/env bash
# Makes sure the Debian packages the build and the tests need are present.
#   tools/deps.sh build   - compilers, CMake, GoogleTest
#   tools/deps.sh test    - the above plus the test peers (giflib, Pillow,
#                           ImageMagick, lighttpd, Chromium, Node.js)
# As root on Debian it installs what is missing with apt-get; otherwise it
# stops and prints the exact packages to install.
set -euo pipefail

build_packages=(cmake make g++ clang libclang-rt-14-dev libgtest-dev libgmock-dev)
test_packages=(libgif-dev libbenchmark-dev python3 python3-pil imagemagick lighttpd
               curl chromium nodejs npm valgrind)

want=("${build_packages[@]}")
if [ "${1:-build}" = test ]; then
  want+=("${test_packages[@]}")
fi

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
  apt-get update -qq || true
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
else
  echo "deps: missing packages; install them with:" >&2
  echo "  sudo apt-get install ${missing[*]}" >&2
  exit 1
fi
