# The two commands of the README, and a few helpers. Each one installs the
# Debian packages it needs first (tools/deps.sh).
JOBS ?= $(shell nproc)
FUZZ_SECONDS ?= 60

# The date of every entry of the release archive: the last commit's time.
SOURCE_DATE_EPOCH ?= $(shell git log -1 --format=%ct 2>/dev/null)
# Optional Authenticode signing of the released programs.
SIGN_PKCS12 ?=
SIGN_PASSWORD_FILE ?=
# Optional RFC 3161 time-stamp authority for the signatures.
SIGN_TIMESTAMP_URL ?=
DIST_DIR ?= dist
# Where make deb builds the programs it packs.
DEB_BUILD_DIR ?= build/deb

.PHONY: run test build windows dist deb fuzz bench clean

# Build the CGI program and answer one request as a web server would.
run:
	bash tools/deps.sh build
	cmake --preset release >/dev/null
	cmake --build --preset release -j $(JOBS)
	bash tools/run_cgi.sh build/release/badge/badge

# Build everything (plain and sanitizer builds) and run every test.
test:
	bash tools/deps.sh test
	npm install --silent --no-audit --no-fund --prefix tests/browser
	cmake --preset default >/dev/null
	cmake --build --preset default -j $(JOBS)
	ctest --preset default -j 2
	cmake --preset portable >/dev/null
	cmake --build --preset portable -j $(JOBS)
	ctest --preset portable -j 2
	cmake --preset sanitize >/dev/null
	cmake --build --preset sanitize -j $(JOBS)
	ctest --preset sanitize -j 2
	$(MAKE) --no-print-directory windows
	ctest --preset mingw32 -j 2
	ctest --preset mingw -j 2

# The two Windows programs: build/mingw32/badge/badge.exe (i686, the one to
# install) and build/mingw/badge/badge.exe (x86_64), with their Wine tests
# and the native renderer those tests compare the responses with.
windows:
	bash tools/deps.sh windows
	cmake --preset default >/dev/null
	cmake --build --preset default -j $(JOBS) --target render_badge
	cmake --preset mingw32 >/dev/null
	cmake --build --preset mingw32 -j $(JOBS)
	cmake --preset mingw >/dev/null
	cmake --build --preset mingw -j $(JOBS)

# The release archive $(DIST_DIR)/badge-VERSION-windows.zip: both Windows builds'
# programs (release configuration), the administrator's documents, the
# licence and notices, and their checksums; signed when SIGN_PKCS12 and
# SIGN_PASSWORD_FILE are given (then badge-VERSION-windows-signed.zip), and
# the signatures time-stamped when SIGN_TIMESTAMP_URL is given too.
dist:
	bash tools/deps.sh dist
	cmake --preset mingw32 >/dev/null
	cmake --build --preset mingw32 -j $(JOBS) --target badge badge-status
	cmake --preset mingw >/dev/null
	cmake --build --preset mingw -j $(JOBS) --target badge badge-status
	/usr/bin/python3 tools/release/make_dist.py --x86 build/mingw32 --x64 build/mingw \
	  --source . --out $(DIST_DIR) --epoch "$(SOURCE_DATE_EPOCH)" \
	  --sign-pkcs12 "$(SIGN_PKCS12)" --sign-password-file "$(SIGN_PASSWORD_FILE)" \
	  --sign-timestamp-url "$(SIGN_TIMESTAMP_URL)"

# The Debian package $(DIST_DIR)/badge_VERSION_ARCH.deb for Linux hosts with
# ClamAV: the two native programs, built as the release preset with
# Debian's build flags (dpkg-buildflags, bindnow included) in
# $(DEB_BUILD_DIR), an Apache configuration and an nginx snippet, neither
# enabled (see docs/linux.md).
deb:
	bash tools/deps.sh deb
	eval "$$(DEB_BUILD_MAINT_OPTIONS=hardening=+bindnow dpkg-buildflags --export=sh)" && \
	  cmake --preset release -B $(DEB_BUILD_DIR) -DCMAKE_CXX_FLAGS="$$CPPFLAGS $$CXXFLAGS" \
	    -DCMAKE_EXE_LINKER_FLAGS="$$LDFLAGS" >/dev/null
	cmake --build $(DEB_BUILD_DIR) -j $(JOBS) --target badge badge-status
	/usr/bin/python3 tools/deb/make_deb.py --build $(DEB_BUILD_DIR) --source . --out $(DIST_DIR) \
	  --epoch "$(SOURCE_DATE_EPOCH)"

build:
	bash tools/deps.sh build
	cmake --preset default >/dev/null
	cmake --build --preset default -j $(JOBS)

# Run each fuzz target (GIF codec, FastCGI connection) for FUZZ_SECONDS;
# fuzz/run.sh names them.
fuzz:
	bash tools/deps.sh fuzz
	bash fuzz/run.sh $(FUZZ_SECONDS)

bench:
	bash tools/deps.sh bench
	cmake --preset default >/dev/null
	cmake --build --preset default -j $(JOBS)
	bash bench/run.sh

clean:
	rm -rf build dist badge.gif badge.response
