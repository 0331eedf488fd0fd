# The whole set-up: `make run` and `make test`.
BUILD ?= build
JOBS  ?= $(shell nproc)
# `make fuzz`: seconds each target runs, and the targets (all when empty).
FUZZ_SECONDS ?= 60
FUZZ_TARGETS ?=

.PHONY: all deps configure build run test bench fuzz clean

all: build

deps:
	@scripts/install-deps

$(BUILD)/build.ninja: CMakeLists.txt
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo

configure: deps $(BUILD)/build.ninja

build: configure
	cmake --build $(BUILD) -j $(JOBS)

# Only the window and what it links: the test and bench programs wait for `make build`, `make test`, `make bench`.
run: configure
	cmake --build $(BUILD) -j $(JOBS) --target kestrune-console
	@scripts/run-app $(BUILD)

test: build
	@scripts/run-tests $(BUILD)

bench: build
	@scripts/run-bench $(BUILD)

fuzz: deps
	@JOBS=$(JOBS) scripts/fuzz run $(BUILD) $(FUZZ_SECONDS) $(FUZZ_TARGETS)

clean:
	rm -rf $(BUILD)
