# Top-level driver. `make` builds what ships (build/ship, for Windows XP SP3
# and later) and the Windows tests that run it (build/win32), `make test`
# builds and runs every test, `make demo` runs the example model, `make dist`
# makes the release zip. Each installs what is missing first.
BUILD   ?= build
JOBS    ?= $(shell nproc)
NATIVE  := $(BUILD)/native
WIN32   := $(BUILD)/win32
SHIP    := $(BUILD)/ship
DIST    := $(BUILD)/dist
PREFIX  := $(abspath $(WIN32))/wineprefix
WINEENV := WINEPREFIX=$(PREFIX) WINEARCH=win32
# The settings tests' own prefix (they plant registry values that would fail
# other programs' loads of the module).
SETTINGSENV := WINEPREFIX=$(abspath $(WIN32))/wineprefix-settings WINEARCH=win32
FUZZ    := $(BUILD)/fuzz
TSAN    := $(BUILD)/tsan
FUZZ_SECONDS ?= 60
# Fuzz targets run side by side, each on one core.
FUZZ_AT_ONCE ?= 1

.PHONY: all deps configure native win32 test test-native test-win32 demo clean
.PHONY: bench
.PHONY: fuzz-build fuzz test-fuzz lint tsan-build test-tsan
.PHONY: demo-plc bench-plc
.PHONY: ship dist test-dist

all: win32

deps:
	@sh scripts/install-deps.sh

native: deps
	cmake -S . -B $(NATIVE) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(NATIVE) -j $(JOBS)

# What ships, for Windows XP SP3 and later (the win32 thread model's compiler).
ship: deps
	@mkdir -p $(BUILD)
	sh scripts/build-ship.sh $(SHIP) $(JOBS)

# The Windows tests (posix thread model, which GoogleTest needs), run against
# copies of the shipped binaries from $(SHIP).
win32: ship
	cmake -S . -B $(WIN32) -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake \
	  -DOSTREL_SHIPPED_DIR=$(abspath $(SHIP))
	cmake --build $(WIN32) -j $(JOBS)

# The release: $(DIST)/OstrelIn-<VERSION>-win32.zip and its .sha256.
dist: ship
	python3 scripts/make-dist.py $(SHIP) $(DIST)

test: test-native test-win32 test-fuzz test-tsan test-dist

# The zip as a user gets it: unpacked, run under a fresh Wine prefix, its
# binaries' imports checked, and built twice more from clean to compare.
test-dist: dist native
	sh tests/dist/test-dist.sh $(DIST) $(NATIVE) $(BUILD)/dist-test $(JOBS)

test-native: native
	cd $(NATIVE) && ctest --output-on-failure -j $(JOBS)

# All Wine processes of a run share one X server: a wineserver started
# without a display would make every later window creation fail.
test-win32: win32
	$(WINEENV) /usr/lib/wine/wineserver -k 2>/dev/null || true
	$(SETTINGSENV) /usr/lib/wine/wineserver -k 2>/dev/null || true
	cd $(WIN32) && xvfb-run -a -s "-screen 0 1280x1024x24" \
	  ctest --output-on-failure -j $(JOBS); rc=$$?; \
	  $(WINEENV) /usr/lib/wine/wineserver -k 2>/dev/null; \
	  $(SETTINGSENV) /usr/lib/wine/wineserver -k 2>/dev/null; exit $$rc

# The fuzz targets: a third build, with clang, since libFuzzer comes with it.
# `make test` runs each for about 10 s on its seeds; `make fuzz` for
# FUZZ_SECONDS each, FUZZ_AT_ONCE of them side by side, and records the
# figures in $(FUZZ)/last-run.txt.
fuzz-build: deps
	CC=clang-14 CXX=clang++-14 cmake -S tests/fuzz -B $(FUZZ)
	cmake --build $(FUZZ) -j $(JOBS)

test-fuzz: fuzz-build
	cd $(FUZZ) && ctest --output-on-failure -j $(JOBS)

fuzz: fuzz-build
	sh scripts/run-fuzz.sh $(FUZZ) $(FUZZ_SECONDS) $(FUZZ_AT_ONCE)

# The poll thread's image handoff under ThreadSanitizer: a fourth build, with
# clang, since TSan and the native tree's ASan cannot share one.
tsan-build: deps
	CC=clang-14 CXX=clang++-14 cmake -S tests/tsan -B $(TSAN)
	cmake --build $(TSAN) -j $(JOBS)

test-tsan: tsan-build
	cd $(TSAN) && ctest --output-on-failure -j $(JOBS)

# Static analysis of the project's own sources (not the build trees).
lint: deps
	sh scripts/lint.sh

# Benchmarks (not part of `make test`): the step natively without sanitizers,
# and SimulateDLL through the real DLL under Wine. Figures in bench/README.md.
bench: native win32
	sh bench/run-bench.sh $(NATIVE) $(WIN32); rc=$$?; \
	  $(WINEENV) /usr/lib/wine/wineserver -k 2>/dev/null; exit $$rc

# The committed example model through blockhost for ten steps, the table on
# standard output (under Xvfb when there is one, so the block gets a real host window).
demo: win32
	@sh scripts/demo.sh $(WIN32)

# The block reading a soft PLC through the Modbus bridge (docs/development.md: "A real PLC
# behind the block"): the soft PLC comes from the native build.
demo-plc: native win32
	@sh scripts/demo-plc.sh $(NATIVE) $(WIN32)

# The bridge's figures (bench/README.md): the parser and a refresh
# natively, steps per second under Wine against the soft PLC, then against
# node-snap7's S7 server, then against node-opcua's OPC UA server.
bench-plc: native win32
	sh bench/run-bridge-bench.sh $(NATIVE) $(WIN32) && sh bench/run-s7-bench.sh $(WIN32) && \
	  sh bench/run-opcua-bench.sh $(WIN32); rc=$$?; \
	  $(WINEENV) /usr/lib/wine/wineserver -k 2>/dev/null; exit $$rc

clean:
	rm -rf $(BUILD)
