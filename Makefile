# Entry points: `make test` and `make run` set up a fresh Debian 12 machine, configure, build
# and then test or run. `make asan` runs the tests under ASan+UBSan, `make fuzz-smoke` a short
# fixed run of every fuzz target (both part of `make test`), `make bench` the benchmarks.

BUILD      ?= build
ASAN_BUILD ?= build-asan
FUZZ_BUILD ?= build-fuzz
JOBS       ?= $(shell nproc 2>/dev/null || echo 2)

DEBIAN_PACKAGES := cmake ninja-build g++ lld pkg-config ccache libsqlcipher-dev libssl-dev \
                   libgtest-dev libgmock-dev libbenchmark-dev liblua5.4-dev \
                   qt6-base-dev qt6-charts-dev libqt6svg6 pxlib-dev

.PHONY: all deps configure build test asan fuzz-smoke bench run clean

all: build

# Installs what is missing when root; otherwise prints the exact command and stops.
deps:
	@missing=""; for p in $(DEBIAN_PACKAGES); do \
	  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q "install ok installed" || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  if [ "$$(id -u)" = "0" ]; then \
	    echo "Installing:$$missing"; \
	    apt-get update && DEBIAN_FRONTEND=noninteractive apt-get install -y $$missing || exit 1; \
	  else \
	    echo "Missing Debian packages. Run:"; \
	    echo "  sudo apt-get update && sudo apt-get install -y$$missing"; \
	    exit 1; \
	  fi; \
	fi

$(BUILD)/build.ninja: | deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELTO_WERROR=ON

configure: deps $(BUILD)/build.ninja

build: configure
	cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)
	$(MAKE) asan
	$(MAKE) fuzz-smoke

$(ASAN_BUILD)/build.ninja: | deps
	cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVELTO_SANITIZE=ON -DVELTO_BENCH=OFF -DVELTO_WERROR=ON

asan: deps $(ASAN_BUILD)/build.ninja
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j $(JOBS)

# The fuzz smoke pass (fuzz/smoke.sh): every fuzz target over its seed corpus and then FUZZ_RUNS
# inputs of a fixed seed, two at a time; any finding fails it. Needs clang with libFuzzer; without
# it the pass is skipped with one line. Its build has no precompiled headers, so that a source of
# the Qt-free libraries that does not include what it uses fails there.
FUZZ_TARGETS := fuzz_flex fuzz_expr fuzz_dictionary fuzz_pick fuzz_filter fuzz_reg fuzz_patient_import
FUZZ_RUNS    ?= 2000
fuzz-smoke: deps
	@if ! command -v clang++ >/dev/null 2>&1; then \
	  echo "fuzz-smoke: skipped (clang++ not found)"; exit 0; \
	fi; \
	if ! printf 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }\n' | \
	     clang++ -fsanitize=fuzzer -x c++ - -o /dev/null >/dev/null 2>&1; then \
	  echo "fuzz-smoke: skipped (clang++ cannot build libFuzzer targets)"; exit 0; \
	fi; \
	set -e; \
	[ -f $(FUZZ_BUILD)/build.ninja ] || cmake -S . -B $(FUZZ_BUILD) -G Ninja -DVELTO_FUZZ=ON -DVELTO_TESTS=OFF -DVELTO_GUI=OFF \
	  -DVELTO_BENCH=OFF -DVELTO_PCH=OFF -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++; \
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target $(FUZZ_TARGETS); \
	sh fuzz/smoke.sh $(FUZZ_BUILD) $(FUZZ_RUNS) $(FUZZ_TARGETS)

bench: build
	@for b in $(BUILD)/bench/*/bench_*; do [ -x "$$b" ] && echo "== $$b" && "$$b" $(BENCH_ARGS); done; true

run: build
	$(BUILD)/app/velto

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD)
