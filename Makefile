# Convenience front door: installs what is missing, builds, runs.
#   make scan [DIR=/usr]   scan a folder from the command line
#   make test              build and run every test
BUILD ?= build
DIR ?= /usr
JOBS ?= $(shell nproc)

.PHONY: all deps build scan test clean

all: build

deps:
	@scripts/deps.sh

build: deps
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release >/dev/null
	@cmake --build $(BUILD) -j$(JOBS)

scan: build
	$(BUILD)/kestrune-scan -scan "$(DIR)"

test: build
	cd $(BUILD) && ctest --output-on-failure -j$(JOBS)

clean:
	rm -rf $(BUILD)
