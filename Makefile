# The README's commands. `make run` and `make test` install whatever Debian packages are
# missing (scripts/debian-packages.txt), configure, build, then run the program or the tests.
# SANITIZE=1: the same commands on an AddressSanitizer + UndefinedBehaviorSanitizer build, in a
# folder of its own; any finding fails the test it happens in.
ifeq ($(SANITIZE),1)
BUILD_DIR ?= build-sanitize
SANITIZE_FLAGS := -DVELOMAR_SANITIZE=ON
endif
BUILD_DIR ?= build
BUILD_TYPE ?= RelWithDebInfo
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
# `make run` starts the tray application (headless without a display); `make run
# ARGS=--snapshot` prints one snapshot, `ARGS=--headless` serves without a window.
ARGS ?=

.PHONY: all deps configure build run test test-agents bench screenshots format clean

all: build

deps:
	@./scripts/install-deps.sh

$(BUILD_DIR)/build.ninja: | deps
	cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) $(SANITIZE_FLAGS) $(CMAKE_FLAGS)

configure: deps $(BUILD_DIR)/build.ninja

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

# Builds the program and the relay script (not the tests and benchmarks) and keeps everything
# the installation and the build say on standard error, so that standard output is the
# program's own: `make run | jq`.
run:
	@./scripts/install-deps.sh >&2
	@test -f $(BUILD_DIR)/build.ninja || \
		cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) $(SANITIZE_FLAGS) $(CMAKE_FLAGS) >&2
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target velomar_program >&2
	@$(BUILD_DIR)/src/app/velomar $(ARGS)

# Starts what the DNS-SD test needs (a system bus and avahi-daemon) when it can, runs every
# test, then stops exactly what it started.
test: build
	./scripts/run-tests.sh $(BUILD_DIR)

# The real Claude Code, Codex, OpenCode and Gemini CLI from npm (hundreds of MB), run against a
# loopback stand-in for their model APIs: detected, and their records read. Skips without npm.
test-agents: build
	./scripts/test-agents.sh $(BUILD_DIR)

bench: build
	./scripts/run-bench.sh $(BUILD_DIR)

# PNGs of the panel, the account panel and the tray icon, in $(BUILD_DIR)/screenshots.
screenshots: build
	./scripts/screenshots.sh $(BUILD_DIR)

format:
	@git ls-files '*.cpp' '*.h' | xargs clang-format -i

clean:
	rm -rf $(BUILD_DIR)
