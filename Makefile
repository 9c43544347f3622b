# Kestrune: the two commands of the README, and a few helpers around them.
#
#   make run     install missing packages, build, compile the assets, start the game
#   make test    the same set-up, then the whole suite (normal build, then the unit
#                tests again under AddressSanitizer + UndefinedBehaviorSanitizer, and
#                the voice tests under ThreadSanitizer)
#   make test-tsan  only the voice tests (and what they need), under ThreadSanitizer
#   make fuzz    build the fuzz targets with clang's libFuzzer and run each briefly
#   make bench   build and run the benchmarks
#   make soak    the server under load: 25 bots for 10 minutes through a relay
#                losing 5 % of the datagrams, then the SIGKILL faults; prints
#                the report (SOAK_ARGS="--bots 8 --seconds 60" for less)
#   make startup-time  build, then time the start-up to the first title frame (warm)
#   make package the release archive of the asset tree and its manifest.json in
#                build/package, ready for any HTTPS host (ASSET_BASE_URL=https://...
#                names the archive by a full URL instead of its bare name)
#   make deb     the Debian packages kestrune and kestrune-server in build/packages
#                (the build is configured for /usr), then their checks: lintian,
#                their contents, the unpacked game started under Xvfb and the
#                unpacked server started (ctest -L package; make test leaves them out)

JOBS        ?= $(shell nproc 2>/dev/null || echo 2)
BUILD       ?= build
BUILD_ASAN  ?= build-asan
BUILD_TSAN  ?= build-tsan
BUILD_FUZZ  ?= build-fuzz
CMAKE_FLAGS ?=
RUN_ARGS    ?= --windowed
FUZZ_SECONDS ?= 60
ASSET_BASE_URL ?=

.PHONY: all deps fuzz-deps deb-deps configure build run test test-fast test-asan test-tsan fuzz bench soak startup-time package deb clean

all: build

deps:
	@sh scripts/install-deps.sh

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKTR_WERROR=ON $(CMAKE_FLAGS)

configure: deps $(BUILD)/CMakeCache.txt

build: configure
	cmake --build $(BUILD) -j $(JOBS)

run: build
	@if [ -z "$${DISPLAY:-}" ]; then \
	    echo "make run: no DISPLAY is set; start the game from a graphical session" >&2; exit 1; fi
	cd $(BUILD) && ./kestrune $(RUN_ARGS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) -LE package
	$(MAKE) --no-print-directory test-asan
	$(MAKE) --no-print-directory test-tsan

test-fast: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) -L unit

$(BUILD_ASAN)/CMakeCache.txt:
	cmake -S . -B $(BUILD_ASAN) -DCMAKE_BUILD_TYPE=Debug -DKTR_SANITIZE=ON -DKTR_WERROR=ON \
	    -DKTR_BUILD_BENCH=OFF $(CMAKE_FLAGS)

test-asan: deps $(BUILD_ASAN)/CMakeCache.txt
	cmake --build $(BUILD_ASAN) -j $(JOBS)
	cd $(BUILD_ASAN) && ctest --output-on-failure -j $(JOBS) -L unit

$(BUILD_TSAN)/CMakeCache.txt:
	cmake -S . -B $(BUILD_TSAN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKTR_TSAN=ON -DKTR_WERROR=ON \
	    -DKTR_BUILD_BENCH=OFF $(CMAKE_FLAGS)

# The voice tests are the threaded ones: their program and its peer only.
test-tsan: deps $(BUILD_TSAN)/CMakeCache.txt
	cmake --build $(BUILD_TSAN) -j $(JOBS) --target test_voice
	cd $(BUILD_TSAN) && TSAN_OPTIONS="suppressions=$(CURDIR)/tests/voice/tsan.supp second_deadlock_stack=1" \
	    ctest --output-on-failure -j $(JOBS) -L voice

$(BUILD_FUZZ)/CMakeCache.txt:
	CC=clang CXX=clang++ cmake -S . -B $(BUILD_FUZZ) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	    -DKTR_FUZZ_LIBFUZZER=ON -DKTR_BUILD_CLIENT=OFF -DKTR_BUILD_BENCH=OFF $(CMAKE_FLAGS)

fuzz-deps:
	@sh scripts/install-deps.sh fuzz

fuzz: fuzz-deps $(BUILD_FUZZ)/CMakeCache.txt
	cmake --build $(BUILD_FUZZ) -j $(JOBS) --target fuzz_all
	sh scripts/run-fuzzers.sh $(BUILD_FUZZ) $(FUZZ_SECONDS)

bench: build
	sh scripts/run-benchmarks.sh $(BUILD)

SOAK_ARGS ?=
soak: build
	python3 scripts/soak.py --build $(BUILD) $(SOAK_ARGS)

startup-time: build
	sh scripts/startup-time.sh $(BUILD)

package: build
	sh scripts/package-assets.sh $(BUILD)/assets $(BUILD)/package $(ASSET_BASE_URL)

deb-deps:
	@sh scripts/install-deps.sh deb

deb: deps deb-deps $(BUILD)/CMakeCache.txt
	cmake -S . -B $(BUILD) -DCMAKE_INSTALL_PREFIX=/usr
	cmake --build $(BUILD) -j $(JOBS)
	cd $(BUILD) && ctest --output-on-failure -L package

clean:
	rm -rf $(BUILD) $(BUILD_ASAN) $(BUILD_TSAN) $(BUILD_FUZZ)
