# Two entry points for newcomers and CI: `make run` and `make test`.
# Both set up what they need first (Debian packages, configure, build).

PRESET ?= default
BUILD_DIR := $(if $(filter debug,$(PRESET)),build-debug,build)
JOBS ?= $(shell nproc)

.PHONY: all deps programs configure build test test-debug run bench fuzz clean

all: build

deps:
	@./scripts/install-deps.sh

# Every program the build, the tests and the demo start resolves (scripts/programs.txt), or this
# stops here naming it and its package.
programs: deps
	@./scripts/check-programs.sh

configure: deps
	@cmake --preset $(PRESET) >/dev/null

build: configure
	@cmake --build --preset $(PRESET) -j $(JOBS)

test: programs build
	@ctest --preset $(PRESET) -j $(JOBS)
	@$(if $(filter debug,$(PRESET)),true,./e2e/run.sh $(BUILD_DIR))
	@$(if $(filter debug,$(PRESET)),true,cd frontend && npm test --silent)

# Only the C++ tests (ctest), built in build-debug with AddressSanitizer and
# UndefinedBehaviorSanitizer; the end-to-end and front-end tests run in `make test`.
test-debug:
	@$(MAKE) --no-print-directory test PRESET=debug
	@echo "make test-debug: ran ctest under the sanitizers; the end-to-end and front-end tests run in make test"

# What the demo starts: the launcher and the tools that pack, install and play its game; the
# tests and benchmarks are not built.
RUN_TARGETS := TarvoLauncher tarvo-pack tarvo-headless tarvo-fakegame

run: programs configure
	@cmake --build --preset $(PRESET) -j $(JOBS) --target $(RUN_TARGETS)
	@./scripts/run-demo.sh $(BUILD_DIR)

# Every benchmark of bench/ and frontend/bench (bench/run-all.sh lists them); each prints its
# figures and asserts nothing. BENCH_SIZE: the generated game's size (default 2GiB).
bench:
	@./scripts/install-deps.sh bench
	@./scripts/check-programs.sh build test demo bench
	@cmake --preset default >/dev/null
	@cmake --build --preset default -j $(JOBS)
	@BENCH_SIZE=$(BENCH_SIZE) ./bench/run-all.sh build

# Coverage-guided fuzzing of every reader of outside input: FUZZ_SECONDS per target, all targets
# at once (`make fuzz FUZZ_SECONDS=600`).
FUZZ_SECONDS ?= 60
fuzz:
	@./scripts/install-deps.sh fuzz
	@./scripts/check-programs.sh build fuzz
	@./fuzz/run.sh $(FUZZ_SECONDS)

clean:
	rm -rf build build-debug build-fuzz
