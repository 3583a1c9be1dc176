# Two entry points: `make run` builds and starts Lumora, `make test` builds and runs every test suite.
BUILD ?= build
BUILD_TYPE ?= RelWithDebInfo
JOBS ?= $(shell nproc)
# Lets ccache reuse objects between checkouts in different folders (a fresh clone in CI).
export CCACHE_BASEDIR := $(CURDIR)

.PHONY: deps configure build run test bench install clean

deps:
	./scripts/install-deps

configure: deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

run: build
	./scripts/run-app $(BUILD)

test: build
	./scripts/run-tests $(BUILD)

bench: build
	./scripts/run-bench $(BUILD)

# Installs for this user's desktop (PREFIX=/usr/local or another to change).
PREFIX ?= $(HOME)/.local
install: build
	cmake --install $(BUILD) --prefix "$(PREFIX)"

clean:
	rm -rf $(BUILD)
