# Morvex: the two commands a new user needs.
#   make run   build the program and run it on its demo disk
#   make test  build and pass every test (normal and sanitizer builds)

JOBS ?= $(shell nproc)
BUILD := build
ASAN_BUILD := build-asan
TEST_DEPS ?= fdisk dosfstools mtools qemu-utils syslinux-common man-db clang libclang-rt-14-dev

PREFIX ?= /usr/local

.PHONY: all build run test deps install clean

all: build

deps:
	@scripts/install-deps.sh $(TEST_DEPS)

build:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	cmake --build $(BUILD) -j $(JOBS) --target morvex morvex_lang mkimage

run: build
	@tools/demo.sh $(BUILD)

test: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	cmake --build $(BUILD) -j $(JOBS)
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DMORVEX_SANITIZE=ON >/dev/null
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && ASAN_OPTIONS=abort_on_error=0:halt_on_error=1 \
	  UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 ctest --output-on-failure -j $(JOBS)
	$(MAKE) fuzz-smoke

install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD)

# Reliability: the fuzz targets (clang's libFuzzer) and the long runs of the
# power-cut and concurrency tests.
#   make fuzz          every fuzz target for FUZZ_SECONDS seconds, all at once
#   make fuzz-smoke    every fuzz target for a few seconds on its corpus (in make test)
#   make reliability   1000 power cuts, 8 processes x 300 rounds, faults and bit flips
FUZZ_BUILD := build-fuzz
FUZZ_SECONDS ?= 600
FUZZ_SMOKE_SECONDS ?= 5

.PHONY: fuzz fuzz-smoke reliability

fuzz:
	fuzz/run.sh $(FUZZ_BUILD) $(FUZZ_SECONDS)

fuzz-smoke:
	fuzz/run.sh $(FUZZ_BUILD) $(FUZZ_SMOKE_SECONDS)

reliability: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	cmake --build $(BUILD) -j $(JOBS) --target end_to_end_test
	cd $(BUILD) && MORVEX_POWER_CUTS=1000 MORVEX_CONCURRENT_ROUNDS=300 ./end_to_end_test \
	  --gtest_filter='FaultInjection*:BitRot*:PowerCut*:ConcurrentRuns*'

# make bench: what a run costs, side by side with dd doing the same sector
# reads and writes and with /bin/true, the cost of starting a process
# (bench/run.sh; BENCH_RUNS=n sets the timed runs of each command).
.PHONY: bench

bench:
	@scripts/install-deps.sh hyperfine valgrind time
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	cmake --build $(BUILD) -j $(JOBS) --target morvex morvex_lang mkimage
	bench/run.sh $(BUILD)
