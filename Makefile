# Convenience front door: installs what is missing, builds, runs.
#   make scan [DIR=/usr]   scan a folder from the command line
#   make test              build and run every test
#   make tsan              the tests again under ThreadSanitizer
#   make asan              the tests again under Address/UndefinedBehavior sanitizers
BUILD ?= build
DIR ?= /usr
JOBS ?= $(shell nproc)

.PHONY: all deps build scan test tsan asan clean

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

# Every test again, built with ThreadSanitizer (slower; not part of `make test`).
tsan: deps
	@cmake -S . -B $(BUILD)-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKS_SANITIZE=thread >/dev/null
	@cmake --build $(BUILD)-tsan -j$(JOBS)
	cd $(BUILD)-tsan && TSAN_OPTIONS="halt_on_error=1 suppressions=$(CURDIR)/tests/tsan.supp" ctest --output-on-failure -j$(JOBS)

# Every test again, built with AddressSanitizer and UndefinedBehaviorSanitizer.
asan: deps
	@cmake -S . -B $(BUILD)-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKS_SANITIZE=address,undefined >/dev/null
	@cmake --build $(BUILD)-asan -j$(JOBS)
	cd $(BUILD)-asan && UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 ctest --output-on-failure -j$(JOBS)

clean:
	rm -rf $(BUILD) $(BUILD)-tsan $(BUILD)-asan
