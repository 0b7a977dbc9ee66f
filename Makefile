# Morvex: the two commands a new user needs.
#   make run   build the program and run it on its demo disk
#   make test  build and pass every test (normal and sanitizer builds)
#   make dos   build the DOS program build-dos/MORVEX.COM

JOBS ?= $(shell nproc)
BUILD := build
ASAN_BUILD := build-asan
TYPES_BUILD := build-types
# What a step needs it installs first (scripts/install-deps.sh: as root from
# Debian's packages, naming each as it goes; otherwise it names what is
# missing and how to get it). BUILD_DEPS builds the program and runs the
# demo; TEST_DEPS adds every tool the tests use: git lists the files the
# format check reads, llvm's symbolizer names the functions in a sanitizer's
# report.
BUILD_DEPS := cmake g++ make
TEST_DEPS ?= googletest libgtest-dev git llvm \
  fdisk dosfstools mtools qemu-utils qemu-system-x86 busybox-static syslinux-common man-db clang libclang-rt-14-dev dosbox lintian bash strace \
  gdisk exfatprogs ntfs-3g e2fsprogs xfsprogs cryptsetup-bin xorriso isolinux parted util-linux diffutils \
  genisoimage isomd5sum udftools xz-utils python3 \
  clang-format binutils

PREFIX ?= /usr/local

.PHONY: all build build-deps run test deps install uninstall package clean dos

# The sub-makes of the cmake build say nothing of the directories they enter.
MAKEFLAGS += --no-print-directory

# make test installs every tool its tests need, so a test skipped for a
# missing tool is a failure there (the tests and scripts read this).
test fuzz-smoke: export MORVEX_NO_SKIP := 1

all: build

deps:
	@scripts/install-deps.sh $(BUILD_DEPS) $(TEST_DEPS)
	@scripts/test-users.sh

build-deps:
	@scripts/install-deps.sh $(BUILD_DEPS)

build: build-deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	cmake --build $(BUILD) -j $(JOBS) --target morvex morvex_lang morvex_man mkimage

run: build
	@tools/demo.sh $(BUILD)

# The normal build is made and tested under umask 002, as a user with a
# private group may work: the files it makes may then be group-writable,
# and everything must still be trusted. The sanitizer build keeps 022.
test: deps
	$(MAKE) dos
	umask 002 && cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	umask 002 && cmake --build $(BUILD) -j $(JOBS)
	umask 002 && cd $(BUILD) && ctest --output-on-failure -j $(JOBS)
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DMORVEX_SANITIZE=ON >/dev/null
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && ASAN_OPTIONS=abort_on_error=0:halt_on_error=1 \
	  UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 ctest --output-on-failure -j $(JOBS)
	$(MAKE) build-types
	$(MAKE) fuzz-smoke

# The program in the build types the tests above do not use (Release, plain
# Debug, MinSizeRel), built side by side: each must compile with -Werror.
.PHONY: build-types
build-types:
	@scripts/check-build-types.sh $(TYPES_BUILD) $$(( ($(JOBS) + 2) / 3 ))

# The program stripped, as a package installs it. make uninstall with a
# PREFIX removes, of what make install puts under that PREFIX, what is there
# (or says that nothing is); a file of the user's own in those directories
# stays, and so does the directory then (scripts/uninstall.sh).
# An empty PREFIX (make install PREFIX=) would reach cmake as no directory.
ifneq ($(filter install uninstall,$(MAKECMDGOALS)),)
ifeq ($(strip $(PREFIX)),)
$(error PREFIX is empty: name the directory, e.g. make $(filter install uninstall,$(MAKECMDGOALS)) PREFIX=$$HOME/.local)
endif
endif

install: build
	cmake --install $(BUILD) --prefix $(PREFIX) --strip

uninstall:
	@scripts/uninstall.sh $(BUILD) $(PREFIX)

# A Debian package of the installed files (build/morvex_*.deb).
package: build
	cd $(BUILD) && cpack -G DEB

# Every build directory: the two test builds, the other build types, the DOS
# program, the fuzz targets.
clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(TYPES_BUILD) $(DOS_BUILD) $(FUZZ_BUILD)

# The DOS program: the core and src/platform/dos compiled as 16-bit 386 code
# and linked into a .COM file (code at 100h, data in a segment of their own).
# The objects hold the compiler's intermediate code (-flto) and the link
# compiles them as one unit: calls into the DOS platform layer that answer a
# constant fold away, and code that only the POSIX host reaches is dropped.
# MORVEX_DOS leaves out the data that only the POSIX host uses (the built-in
# texts of its own messages), which no folding can drop.
DOS_BUILD := build-dos
DOS_CXX ?= g++
WARNINGS := $(shell grep '^-' cmake/warnings.txt)
DOS_CXXFLAGS := -std=c++20 -m16 -march=i386 -ffreestanding -nostdinc++ -fno-exceptions -fno-rtti \
  -fno-threadsafe-statics -fno-pic -fno-stack-protector -fno-asynchronous-unwind-tables \
  -fno-tree-loop-distribute-patterns -Oz -fomit-frame-pointer -mregparm=3 \
  -mpreferred-stack-boundary=2 -ffunction-sections -fdata-sections -flto \
  $(WARNINGS) -Werror -Isrc -DMORVEX_DOS
DOS_LDFLAGS := -flto-partition=one -nostdlib -static -no-pie -Wl,--build-id=none \
  -Wl,--gc-sections -Wl,--no-check-sections
DOS_CORE_DIRS := support nls run disk store driver platform/dos
DOS_SOURCES := $(filter-out %_test.cpp,$(foreach d,$(DOS_CORE_DIRS),$(wildcard src/$(d)/*.cpp)))
DOS_OBJECTS := $(DOS_BUILD)/obj/platform/dos/start.o \
  $(patsubst src/%.cpp,$(DOS_BUILD)/obj/%.o,$(DOS_SOURCES))
DOS_LDSCRIPT := src/platform/dos/morvex.ld
# The most MORVEX.COM may be; make dos fails above it.
DOS_MAX_BYTES := 61440

dos: $(DOS_BUILD)/MORVEX.COM

$(DOS_BUILD)/MORVEX.COM: $(DOS_OBJECTS) $(DOS_LDSCRIPT) $(wildcard lang/*.NLS)
	@echo "linking $@"
	@$(DOS_CXX) $(DOS_CXXFLAGS) $(DOS_LDFLAGS) -T $(DOS_LDSCRIPT) -Wl,-Map,$(DOS_BUILD)/morvex.map \
	  -o $(DOS_BUILD)/morvex.elf $(DOS_OBJECTS)
	@objcopy -O binary $(DOS_BUILD)/morvex.elf $@
	@cp lang/*.NLS $(DOS_BUILD)/
	@size=$$(stat -c %s $@); echo "$@: $$size bytes"; \
	if [ $$size -gt $(DOS_MAX_BYTES) ]; then \
	  echo "error: $@ is $$size bytes, more than the $(DOS_MAX_BYTES) it may have" >&2; \
	  rm -f $@; exit 1; \
	fi

# The flags are in this file: a change to it compiles the objects again.
# Each object is named as it is compiled; the flags are those above.
$(DOS_BUILD)/obj/%.o: src/%.cpp Makefile | build-deps
	@mkdir -p $(dir $@)
	@echo "compiling for DOS: $<"
	@$(DOS_CXX) $(DOS_CXXFLAGS) -MMD -MP -c $< -o $@

$(DOS_BUILD)/obj/%.o: src/%.S | build-deps
	@mkdir -p $(dir $@)
	@echo "assembling for DOS: $<"
	@$(DOS_CXX) -m16 -c $< -o $@

-include $(DOS_OBJECTS:.o=.d)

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
	cmake --build $(BUILD) -j $(JOBS) --target end_to_end_test in_process_test
	cd $(BUILD) && ./in_process_test --gtest_filter='FaultInjection*:BitRot*'
	cd $(BUILD) && MORVEX_POWER_CUTS=1000 MORVEX_CONCURRENT_ROUNDS=300 ./end_to_end_test \
	  --gtest_filter='PowerCut*:ConcurrentRuns*'

# make bench: what a run costs, side by side with fw_setenv / fw_printenv
# storing and reading the same values (interleaved runs), with qemu-io doing
# the same I/O on a qcow2 image, with dd doing the same sector reads and
# writes, and with /bin/true, the cost of starting a process; strace counts
# the flushes and system calls, callgrind the instructions, and one summary
# table ends it (bench/run.sh; BENCH_RUNS=n sets the timed runs of each
# command).
.PHONY: bench

bench:
	@scripts/install-deps.sh $(BUILD_DEPS) hyperfine valgrind time strace libubootenv-tool qemu-utils binutils
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	cmake --build $(BUILD) -j $(JOBS) --target morvex morvex_lang mkimage
	bench/run.sh $(BUILD)
