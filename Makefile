# Two entry points: `make run` builds and starts Lumora, `make test` builds and runs every test suite.
BUILD ?= build
# The fuzz build (clang, sanitizers) beside the main one; `make fuzz` runs each harness FUZZ_SECONDS,
# FUZZ_JOBS at a time.
FUZZ_BUILD ?= $(BUILD)-fuzz
FUZZ_SECONDS ?= 60
FUZZ_JOBS ?= 2
# What `make test` runs of each harness.
FUZZ_RUNS ?= 20000
BUILD_TYPE ?= RelWithDebInfo
JOBS ?= $(shell nproc)
# Lets ccache reuse objects between checkouts in different folders (a fresh clone in CI).
export CCACHE_BASEDIR := $(CURDIR)
# Debug builds would otherwise hash the build folder's absolute path and never hit from another checkout.
export CCACHE_NOHASHDIR := true

.PHONY: deps configure build run test bench install clean fuzz-build fuzz

deps:
	./scripts/install-deps

CONFIGURE = cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE)
COMPILE = cmake --build $(BUILD) -j $(JOBS)
FUZZ_CONFIGURE = env CC=clang CXX=clang++ cmake -S fuzz -B $(FUZZ_BUILD) -G Ninja -DCMAKE_C_COMPILER=clang \
	-DCMAKE_CXX_COMPILER=clang++
FUZZ_COMPILE = cmake --build $(FUZZ_BUILD) -j $(JOBS)
# `make test` times each of its steps into this file; run-tests prints the summary at the end.
TIMINGS = $(abspath $(BUILD))/test-logs/timings.tsv
TIMED = ./scripts/timed $(TIMINGS)

configure: deps
	$(CONFIGURE)

build: configure
	$(COMPILE)

run: build
	./scripts/run-app $(BUILD)

test: deps
	rm -f $(TIMINGS)
	$(TIMED) configure $(CONFIGURE)
	$(TIMED) "main build" $(COMPILE)
	$(TIMED) "fuzz build" sh -c '$(FUZZ_CONFIGURE) && $(FUZZ_COMPILE)'
	LUMORA_TIMINGS=$(TIMINGS) ./scripts/run-tests $(BUILD) $(FUZZ_BUILD) $(FUZZ_RUNS)

fuzz-build: deps
	$(FUZZ_CONFIGURE)
	$(FUZZ_COMPILE)

fuzz: fuzz-build
	./scripts/run-fuzz --seconds $(FUZZ_SECONDS) -j $(FUZZ_JOBS) $(FUZZ_BUILD)

bench: build
	./scripts/run-bench $(BUILD)

# Installs for this user's desktop (PREFIX=/usr/local or another to change).
PREFIX ?= $(HOME)/.local
install: build
	cmake --install $(BUILD) --prefix "$(PREFIX)"

clean:
	rm -rf $(BUILD) $(FUZZ_BUILD)
