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

# Every test runner has an outer limit in seconds, far above its time on a busy two-core
# machine, so a test that hangs stops the run instead of holding it: past its limit the runner
# and everything it started are ended, and the run fails naming it.
LIMIT_CTEST ?= 3600
LIMIT_E2E ?= 2400
LIMIT_FRONTEND_UNIT ?= 1200
LIMIT_FRONTEND_BROWSER ?= 2700
# $(call limited,NAME,SECONDS,COMMAND)
limited = status=0; start=$$(date +%s); timeout -k 30 $(2) $(3) || status=$$?; \
  if [ $$status -ne 0 ] && [ $$(( $$(date +%s) - start )) -ge $(2) ]; then \
    echo "make test: $(1) ran past the limit of $(2) s and were stopped" >&2; fi; \
  exit $$status

test: programs build
	@$(call limited,the C++ tests (ctest),$(LIMIT_CTEST),ctest --preset $(PRESET) -j $(JOBS))
	@$(if $(filter debug,$(PRESET)),true,$(call limited,the end-to-end tests (e2e/run.sh),$(LIMIT_E2E),./e2e/run.sh $(BUILD_DIR)))
	@$(if $(filter debug,$(PRESET)),true,cd frontend && $(call limited,the front-end unit tests (npm run test:unit),$(LIMIT_FRONTEND_UNIT),npm run --silent test:unit))
	@$(if $(filter debug,$(PRESET)),true,cd frontend && $(call limited,the front-end browser tests (npm run test:e2e),$(LIMIT_FRONTEND_BROWSER),npm run --silent test:e2e))

# Only the C++ tests (ctest), built in build-debug with AddressSanitizer and
# UndefinedBehaviorSanitizer; the end-to-end and front-end tests run in `make test`.
test-debug:
	@$(MAKE) --no-print-directory test PRESET=debug
	@echo "make test-debug: ran ctest under the sanitizers; the end-to-end and front-end tests run in make test"

# What the demo starts: the launcher and the tools that pack, install and play its game; the
# tests and benchmarks are not built.
RUN_TARGETS := TarvoLauncher tarvo-pack tarvo-headless tarvo-fakegame

# It installs and checks only the build and demo groups of scripts/programs.txt and frontend/'s
# packages; the tests' programs and e2e/'s packages are left to `make test`.
run:
	@./scripts/install-deps.sh run
	@./scripts/check-programs.sh build demo
	@cmake --preset $(PRESET) >/dev/null
	@cmake --build --preset $(PRESET) -j $(JOBS) --target $(RUN_TARGETS)
	@./scripts/run-demo.sh $(BUILD_DIR)

# Every benchmark of bench/ and frontend/bench (bench/run-all.sh lists them); each prints its
# figures and asserts nothing. BENCH_SIZE: the generated game's size (default 2GiB).
bench:
	@./scripts/install-deps.sh bench
	@./scripts/check-programs.sh build test demo bench
	@cmake --preset default >/dev/null
	@cmake --build --preset default -j $(JOBS) --target all benchmarks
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
