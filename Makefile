# Entry points: run, test, bench, soak, fuzz, devservice. See README.md.
SHELL := /bin/bash
MAKEFLAGS += --no-print-directory
BUILD ?= build
JOBS ?= $(shell nproc)

# Build settings; unset ones keep the defaults in CMakeLists.txt.
CMAKE_SETTINGS := $(if $(ORVEX_API_BASE_URL),-DORVEX_API_BASE_URL=$(ORVEX_API_BASE_URL)) \
                  $(if $(ORVEX_UPDATE_ENDPOINT),-DORVEX_UPDATE_ENDPOINT=$(ORVEX_UPDATE_ENDPOINT)) \
                  $(if $(ORVEX_UPDATE_PUBKEY),-DORVEX_UPDATE_PUBKEY=$(ORVEX_UPDATE_PUBKEY)) \
                  $(if $(ORVEX_INSTALLER_MAX_BYTES),-DORVEX_INSTALLER_MAX_BYTES=$(ORVEX_INSTALLER_MAX_BYTES))

.PHONY: all setup build run test bench soak fuzz devservice clean

all: build

setup:
	@scripts/setup.sh

build: setup
	@cmake -S . -B $(BUILD) $(CMAKE_SETTINGS) >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

run: build
	@scripts/run.sh $(BUILD)

test: build
	@scripts/test.sh $(BUILD)

bench: build
	@scripts/bench.sh $(BUILD)

# A long session in the program (SOAK_MINUTES, default 30); not part of bench or test.
soak: build
	@bench/soak/run.sh $(BUILD)

fuzz: setup
	@FUZZ_SECONDS=$${FUZZ_SECONDS:-300} scripts/fuzz.sh

devservice: setup
	@npm --prefix devservice start -- --host 127.0.0.1 --port 3000

clean:
	rm -rf $(BUILD) ui/dist .stamps
